// What a measured page's row says of itself: the size stored before, the size
// now, and what its transfer gave, in words.
#include "patrol/TransferWords.h"
#include "results/RowDescription.h"

#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;
using platform::HttpOutcome;
using End = HttpOutcome::End;
using Failure = HttpOutcome::Failure;

Q_DECLARE_METATYPE(HttpOutcome)
Q_DECLARE_METATYPE(std::optional<HttpOutcome>)

namespace {

HttpOutcome Outcome(End end, Failure failure, long status = 0, std::string reason = {}) {
    HttpOutcome outcome;
    outcome.end = end;
    outcome.failure = failure;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

}  // namespace

class TestRowDescription : public QObject {
    Q_OBJECT

private slots:
    void the_sizes_come_first_then_the_transfer() {
        patrol::ResultEntry entry{u"A"_s, u"http://a.example/"_s, 1, u"2"_s, 0, 3, 7};
        entry.storedSize = 1234;
        entry.transfer = Outcome(End::Failed, Failure::ConnectionRefused);
        QCOMPARE(results::RowDescription(entry).split(u'\n'),
                 (QStringList{u"記録されていたサイズ：1234"_s, u"今回のサイズ：0"_s,
                              u"転送：接続を拒否されました"_s}));
    }

    // The changed lines follow the reasons, as the patrol summed them up.
    void what_changed_follows_the_reasons() {
        patrol::ResultEntry entry{u"A"_s, u"http://a.example/"_s, 1, u"2"_s, 12, 3, 7};
        entry.storedSize = 10;
        HttpOutcome ok = Outcome(End::Complete, Failure::None, 200, "OK");
        entry.transfer = ok;
        entry.change = u"削除：two\n追加：three <b>x</b>"_s;
        QCOMPARE(results::RowDescription(entry).split(u'\n'),
                 (QStringList{u"記録されていたサイズ：10"_s, u"今回のサイズ：12"_s,
                              u"転送：HTTP 200 OK"_s, u"削除：two"_s, u"追加：three <b>x</b>"_s}));
    }

    void what_the_transfer_gave_data() {
        QTest::addColumn<std::optional<HttpOutcome>>("transfer");
        QTest::addColumn<QString>("words");
        QTest::newRow("complete") << std::optional(Outcome(End::Complete, Failure::None, 200, "OK"))
                                  << u"HTTP 200 OK"_s;
        QTest::newRow("error status")
            << std::optional(Outcome(End::ErrorStatus, Failure::None, 404, "Not Found"))
            << u"HTTP 404 Not Found"_s;
        QTest::newRow("error status without a reason phrase (HTTP/2)")
            << std::optional(Outcome(End::ErrorStatus, Failure::None, 404)) << u"HTTP 404"_s;
        QTest::newRow("broken after the status")
            << std::optional(Outcome(End::Failed, Failure::Broken, 200, "OK"))
            << u"接続が途中で切れました（HTTP 200 OK）"_s;
        QTest::newRow("too large")
            << std::optional(Outcome(End::TooLarge, Failure::TooLarge, 200, "OK"))
            << u"ページが大きすぎます（HTTP 200 OK）"_s;
        QTest::newRow("name not found")
            << std::optional(Outcome(End::Failed, Failure::NameNotResolved))
            << u"ホスト名が見つかりません"_s;
        QTest::newRow("certificate not verified")
            << std::optional(Outcome(End::Failed, Failure::CertificateNotVerified))
            << u"証明書を検証できませんでした"_s;
        QTest::newRow("no answer in time") << std::optional(Outcome(End::Failed, Failure::TimedOut))
                                           << u"制限時間内に応答がありませんでした"_s;
        QTest::newRow("address not measured")
            << std::optional<HttpOutcome>() << u"測定対象外のアドレスです（取得していません）"_s;
    }

    void what_the_transfer_gave() {
        QFETCH(std::optional<HttpOutcome>, transfer);
        QFETCH(QString, words);
        QCOMPARE(patrol::TransferInWords(transfer), words);
    }

    // A kind left without words of its own would read as another kind.
    void every_kind_of_failure_has_words_of_its_own() {
        QSet<QString> seen;
        for (int kind = static_cast<int>(Failure::NameNotResolved);
             kind <= static_cast<int>(Failure::Other); ++kind) {
            const QString words =
                patrol::TransferInWords(Outcome(End::Failed, static_cast<Failure>(kind)));
            QVERIFY2(!seen.contains(words), qPrintable(words));
            seen.insert(words);
        }
    }
};

QTEST_GUILESS_MAIN(TestRowDescription)
#include "tst_row_description.moc"
