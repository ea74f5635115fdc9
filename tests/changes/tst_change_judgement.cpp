// The judgement whether a page changed: the text rule with its normalization,
// the size rule where the texts cannot tell, failures apart, and the lines a
// user taught it to pass over.
#include "changes/ChangeJudgement.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using changes::IgnoreRules;
using changes::TextView;
using changes::Verdict;

Q_DECLARE_METATYPE(changes::Verdict)

namespace {

// "none" stands for no text at all.
std::optional<TextView> TextOf(const char* text) {
    if (std::string_view(text) == "none") return std::nullopt;
    return TextView{text, false};
}

}  // namespace

class TestChangeJudgement : public QObject {
    Q_OBJECT

private slots:
    void lines_are_normalized_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("blanks") << u"  a \t b  "_s << u"a b"_s;
        QTest::newRow("full-width digits and letters")
            << u"１，９８０円 ＡＢＣ"_s << u"1,980円 ABC"_s;
        QTest::newRow("ideographic and no-break blanks")
            << u"在庫\u3000\u00A0あり "_s << u"在庫 あり"_s;
        QTest::newRow("half-width kana") << u"ｶﾞｲﾄﾞ"_s << u"ガイド"_s;
        QTest::newRow("blank only") << u" \u3000 "_s << QString();
    }
    void lines_are_normalized() {
        QFETCH(QString, line);
        QFETCH(QString, normalized);
        QCOMPARE(QString::fromStdString(changes::NormalizedLine(line.toStdString())), normalized);
    }

    void the_judgement_data() {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QByteArray>("accepted");
        QTest::addColumn<QByteArray>("latest");
        QTest::addColumn<Verdict>("verdict");
        // The texts decide, whatever the size says.
        QTest::newRow("same text, same size")
            << false << 10 << 10 << QByteArray("a\nb") << QByteArray("a\nb") << Verdict::Unchanged;
        QTest::newRow("same text, size moved")
            << false << 12 << 10 << QByteArray("a\nb") << QByteArray("a\nb") << Verdict::SameText;
        QTest::newRow("text changed, same size") << false << 10 << 10 << QByteArray("1,980円")
                                                 << QByteArray("1,780円") << Verdict::Changed;
        QTest::newRow("a line added")
            << false << 10 << 10 << QByteArray("a") << QByteArray("a\nb") << Verdict::Changed;
        QTest::newRow("blanks and empty lines only")
            << false << 14 << 10 << QByteArray("a b\nc") << QByteArray("\n  a   b \n\n\tc\n")
            << Verdict::SameText;
        QTest::newRow("full-width digits")
            << false << 10 << 10 << QByteArray("１２３") << QByteArray("123") << Verdict::Unchanged;
        QTest::newRow("lines split otherwise")
            << false << 10 << 10 << QByteArray("a b") << QByteArray("a\nb") << Verdict::Changed;
        // Where the texts cannot tell, the size does.
        QTest::newRow("no accepted text, size moved")
            << false << 12 << 10 << QByteArray("none") << QByteArray("a") << Verdict::Changed;
        QTest::newRow("no accepted text, same size")
            << false << 10 << 10 << QByteArray("none") << QByteArray("a") << Verdict::Unchanged;
        QTest::newRow("a body of no text, size moved")
            << false << 12 << 10 << QByteArray("a") << QByteArray("none") << Verdict::Changed;
        QTest::newRow("a body of no text, same size")
            << false << 10 << 10 << QByteArray("a") << QByteArray("none") << Verdict::Unchanged;
        QTest::newRow("texts without a line, size moved")
            << false << 12 << 10 << QByteArray("") << QByteArray(" \n") << Verdict::Changed;
        QTest::newRow("texts without a line, same size")
            << false << 10 << 10 << QByteArray("") << QByteArray("") << Verdict::Unchanged;
        QTest::newRow("a text that went away")
            << false << 10 << 10 << QByteArray("a") << QByteArray("") << Verdict::Changed;
        // A failure is no change, whatever it measured.
        QTest::newRow("failed") << true << 0 << 10 << QByteArray("a") << QByteArray("none")
                                << Verdict::Failed;
        QTest::newRow("failed at the stored size")
            << true << 0 << 0 << QByteArray("none") << QByteArray("none") << Verdict::Failed;
    }
    void the_judgement() {
        QFETCH(bool, failed);
        QFETCH(int, size);
        QFETCH(int, stored);
        QFETCH(QByteArray, accepted);
        QFETCH(QByteArray, latest);
        QFETCH(Verdict, verdict);
        const std::optional<TextView> before = TextOf(accepted.constData());
        const std::optional<TextView> after = TextOf(latest.constData());
        QCOMPARE(changes::JudgeChange({failed, size, after ? &*after : nullptr}, stored,
                                      before ? &*before : nullptr, IgnoreRules()),
                 verdict);
    }

    // Texts cut at their limit are equal only as far as both were kept: beyond
    // that the size decides; a cut that appears or goes away is a change.
    void cut_texts() {
        const TextView cut{"a", true};
        const TextView whole{"a", false};
        const IgnoreRules none;
        QCOMPARE(changes::JudgeChange({false, 12, &cut}, 10, &cut, none), Verdict::Changed);
        QCOMPARE(changes::JudgeChange({false, 10, &cut}, 10, &cut, none), Verdict::Unchanged);
        QCOMPARE(changes::JudgeChange({false, 10, &cut}, 10, &whole, none), Verdict::Changed);
    }

    // A rule matches lines equal to it but in their runs of digits, any digits
    // of any length, full-width ones too; nothing else, and never as a pattern.
    void ignore_rules_match_lines_but_their_digits_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("other digits") << u"更新 10:15:03"_s << u"更新 10:20:47"_s << true;
        QTest::newRow("more digits") << u"残り 9 件"_s << u"残り 1234 件"_s << true;
        QTest::newRow("full-width digits") << u"残り 9 件"_s << u"残り ２０ 件"_s << true;
        QTest::newRow("blanks") << u"残り 9 件"_s << u" 残り   9  件"_s << true;
        QTest::newRow("no digits where the rule has some")
            << u"残り 9 件"_s << u"残り  件"_s << false;
        QTest::newRow("digits where the rule has none")
            << u"残り 9 件"_s << u"残り 9 9 件"_s << false;
        QTest::newRow("another word") << u"残り 9 件"_s << u"残り 9 個"_s << false;
        QTest::newRow("pattern characters are plain") << u"a.*[0]"_s << u"abc[7]"_s << false;
        QTest::newRow("pattern characters match themselves") << u"a.*[0]"_s << u"a.*[42]"_s << true;
    }
    void ignore_rules_match_lines_but_their_digits() {
        QFETCH(QString, rule);
        QFETCH(QString, line);
        QFETCH(bool, ignored);
        IgnoreRules rules;
        QVERIFY(rules.Add(rule.toStdString()));
        QCOMPARE(rules.Ignores(changes::NormalizedLine(line.toStdString())), ignored);
    }

    // Ignored lines are left out of both texts: a change of them alone is none,
    // any other change still is one.
    void ignored_lines_are_left_out_of_the_comparison() {
        IgnoreRules rules;
        QVERIFY(rules.Add("更新 10:15:03"));
        QVERIFY(!rules.Add("更新 10:20:47"));  // the same rule
        QVERIFY(!rules.Add("  "));
        QCOMPARE(rules.Count(), 1);
        const TextView accepted{"価格\n更新 10:15:03\n在庫あり", false};
        const TextView onlyTime{"価格\n更新 11:00:00\n在庫あり", false};
        const TextView noTime{"価格\n在庫あり", false};
        const TextView stock{"価格\n更新 11:00:00\n在庫なし", false};
        QCOMPARE(changes::JudgeChange({false, 10, &onlyTime}, 10, &accepted, rules),
                 Verdict::Unchanged);
        QCOMPARE(changes::JudgeChange({false, 10, &noTime}, 10, &accepted, rules),
                 Verdict::Unchanged);
        QCOMPARE(changes::JudgeChange({false, 10, &stock}, 10, &accepted, rules), Verdict::Changed);
        QCOMPARE(changes::JudgeChange({false, 10, &onlyTime}, 10, &accepted, IgnoreRules()),
                 Verdict::Changed);
        // Kept and read back, the rules are the same rules.
        QCOMPARE(IgnoreRules(rules.Rules()).Rules(), QStringList{u"更新 10:15:03"_s});
    }
};

QTEST_GUILESS_MAIN(TestChangeJudgement)
#include "tst_change_judgement.moc"
