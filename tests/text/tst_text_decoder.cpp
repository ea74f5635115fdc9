// The character count of a page body: which encoding is chosen, what counts as
// one character, the text kept, and that any split of the body changes nothing.
#include "text/AsciiText.h"
#include "text/TextDecoder.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

struct Decoded {
    std::int64_t characters = 0;
    QString text;
    QByteArray encoding;

    bool operator==(const Decoded&) const = default;
};

std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Feeds body in pieces ending at the given offsets, then the rest.
Decoded Decode(const QByteArray& contentType, const QByteArray& body, std::size_t keep,
               const std::vector<qsizetype>& cuts) {
    text::TextDecoder decoder(View(contentType), keep);
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        decoder.Feed(View(body.mid(from, cut - from)));
        from = cut;
    }
    decoder.Feed(View(body.mid(from)));
    decoder.Finish();
    return {decoder.Characters(), decoder.Text(), QByteArray::fromStdString(decoder.Encoding())};
}

QByteArray Describe(const Decoded& decoded) {
    return QByteArray::number(decoded.characters) + " characters in " + decoded.encoding + ", \"" +
           decoded.text.left(40).toUtf8() + "\"";
}

// Decodes body in one piece, byte by byte and in random pieces (some of them
// empty); warns and gives nothing unless every way agrees.
std::optional<Decoded> DecodeEveryWay(const QByteArray& contentType, const QByteArray& body,
                                      std::size_t keep) {
    const Decoded whole = Decode(contentType, body, keep, {});

    std::vector<std::pair<QByteArray, std::vector<qsizetype>>> splits;
    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < body.size(); ++i)
        everyByte.push_back(i);
    splits.emplace_back("byte by byte", std::move(everyByte));
    QRandomGenerator random(20240601);
    for (int round = 0; round < 4; ++round) {
        std::vector<qsizetype> cuts;
        const int longest = static_cast<int>(body.size() / 6) + 3;
        for (qsizetype at = random.bounded(longest); at < body.size();
             at += random.bounded(longest)) {
            cuts.push_back(at);
        }
        splits.emplace_back("random pieces " + QByteArray::number(round), std::move(cuts));
    }

    for (const auto& [name, cuts] : splits) {
        const Decoded split = Decode(contentType, body, keep, cuts);
        if (!(split == whole)) {
            qWarning("%s: %s; in one piece: %s", name.constData(), Describe(split).constData(),
                     Describe(whole).constData());
            return std::nullopt;
        }
    }
    return whole;
}

// Enough for every text in the tables below.
constexpr std::size_t kKeepAll = 8192;

const QByteArray kSjisNihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語 in Shift_JIS
const QByteArray kEucNihon = "\xC6\xFC\xCB\xDC";             // 日本 in EUC-JP
const QByteArray kMetaEucJp = "<meta charset=\"euc-jp\">";

// The meta tag placed so that it ends at the given offset of the body.
QByteArray MetaEndingAt(qsizetype end) {
    return QByteArray(end - kMetaEucJp.size(), ' ') + kMetaEucJp;
}

}  // namespace

class TestTextDecoder : public QObject {
    Q_OBJECT

private slots:
    void encoding_is_chosen_in_order_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encoding");

        // The header
        QTest::newRow("header charset, browser alias") << QByteArray("text/html; charset=Shift_JIS")
                                                       << QByteArray("abc") << QByteArray("CP932");
        QTest::newRow("header charset quoted, other case")
            << QByteArray("text/html; CHARSET=\"Utf-8\"") << kSjisNihongo << QByteArray("UTF-8");
        QTest::newRow("header charset after other parameters")
            << QByteArray("text/plain;format=flowed;charset=euc-jp") << kEucNihon
            << QByteArray("EUC-JP");
        QTest::newRow("latin1 read as windows-1252")
            << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("caf\xE9")
            << QByteArray("WINDOWS-1252");
        QTest::newRow("unknown header charset falls to the meta")
            << QByteArray("text/html; charset=x-no-such") << kMetaEucJp << QByteArray("EUC-JP");
        QTest::newRow("unknown header charset falls to guessing")
            << QByteArray("text/html; charset=x-no-such") << kSjisNihongo << QByteArray("CP932");
        QTest::newRow("iconv options in the name are refused")
            << QByteArray("text/html; charset=utf-8//IGNORE") << kSjisNihongo
            << QByteArray("CP932");
        QTest::newRow("utf-7 is refused") << QByteArray("text/html; charset=utf-7")
                                          << QByteArray("+ZeVnLIqe-") << QByteArray("UTF-8");
        QTest::newRow("empty header charset")
            << QByteArray("text/html; charset=") << QByteArray("abc") << QByteArray("UTF-8");
        QTest::newRow("header beats meta")
            << QByteArray("text/html; charset=utf-8") << kMetaEucJp << QByteArray("UTF-8");
        QTest::newRow("header beats byte-order mark") << QByteArray("text/html; charset=euc-jp")
                                                      << QByteArray(
                                                             "\xEF\xBB\xBF"
                                                             "abc")
                                                      << QByteArray("EUC-JP");

        // A meta tag in the first 1024 bytes
        QTest::newRow("meta charset")
            << QByteArray() << "<html><head>" + kMetaEucJp << QByteArray("EUC-JP");
        QTest::newRow("meta charset unquoted, blanks, other case")
            << QByteArray() << QByteArray("<META CharSet = shift_jis >") << QByteArray("CP932");
        QTest::newRow("meta charset single-quoted")
            << QByteArray() << QByteArray("<meta charset='euc-jp'/>") << QByteArray("EUC-JP");
        QTest::newRow("meta http-equiv")
            << QByteArray()
            << QByteArray(
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">")
            << QByteArray("EUC-JP");
        QTest::newRow("meta http-equiv unquoted, other case")
            << QByteArray()
            << QByteArray("<META HTTP-EQUIV=content-type CONTENT='text/html;charset=Shift_JIS'>")
            << QByteArray("CP932");
        QTest::newRow("meta content without http-equiv is ignored")
            << QByteArray() << QByteArray("<meta content=\"text/html; charset=euc-jp\">")
            << QByteArray("UTF-8");
        QTest::newRow("unknown meta charset, then a known one")
            << QByteArray() << "<meta charset=\"x-no-such\">" + kMetaEucJp << QByteArray("EUC-JP");
        QTest::newRow("meta in a comment is ignored")
            << QByteArray() << "<!-- " + kMetaEucJp + " -->" << QByteArray("UTF-8");
        QTest::newRow("meta inside another tag is ignored")
            << QByteArray() << "<div title='" + kMetaEucJp + "'>" << QByteArray("UTF-8");
        QTest::newRow("meta utf-16 is read as utf-8")
            << QByteArray() << "<meta charset=\"utf-16\">" + kSjisNihongo << QByteArray("UTF-8");
        QTest::newRow("meta beats byte-order mark")
            << QByteArray() << "\xEF\xBB\xBF" + kMetaEucJp << QByteArray("EUC-JP");
        QTest::newRow("meta ending at byte 1024")
            << QByteArray() << MetaEndingAt(1024) << QByteArray("EUC-JP");
        QTest::newRow("meta cut off by byte 1024")
            << QByteArray() << MetaEndingAt(1025) << QByteArray("UTF-8");
        QTest::newRow("meta after byte 1024")
            << QByteArray() << MetaEndingAt(1200) << QByteArray("UTF-8");

        // A byte-order mark
        QTest::newRow("utf-8 mark, invalid after it")
            << QByteArray() << "\xEF\xBB\xBF" + kSjisNihongo << QByteArray("UTF-8");
        QTest::newRow("utf-16le mark")
            << QByteArray() << QByteArray::fromHex("fffe4100") << QByteArray("UTF-16LE");
        QTest::newRow("utf-16be mark")
            << QByteArray() << QByteArray::fromHex("feff0041") << QByteArray("UTF-16BE");

        // The whole body
        QTest::newRow("plain ascii")
            << QByteArray() << QByteArray("<p>hello</p>") << QByteArray("UTF-8");
        QTest::newRow("empty body") << QByteArray() << QByteArray() << QByteArray("UTF-8");
        QTest::newRow("valid utf-8") << QByteArray() << QByteArray("日本語") << QByteArray("UTF-8");
        QTest::newRow("shift_jis") << QByteArray() << kSjisNihongo << QByteArray("CP932");
        QTest::newRow("overlong utf-8")
            << QByteArray() << QByteArray("a\xC0\xAF") << QByteArray("CP932");
        QTest::newRow("utf-8 surrogate")
            << QByteArray() << QByteArray("\xED\xA0\x80") << QByteArray("CP932");
        QTest::newRow("utf-8 beyond U+10FFFF")
            << QByteArray() << QByteArray("\xF4\x90\x80\x80") << QByteArray("CP932");
        QTest::newRow("utf-8 cut off at the end")
            << QByteArray() << QByteArray("日本\xE8\xAA") << QByteArray("CP932");
        QTest::newRow("invalid byte after the first 1024")
            << QByteArray() << QByteArray(3000, 'a') + "\xFF" << QByteArray("CP932");
    }

    void encoding_is_chosen_in_order() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encoding);
        const std::optional<Decoded> decoded = DecodeEveryWay(contentType, body, 0);
        QVERIFY(decoded);
        QCOMPARE(decoded->encoding, encoding);
    }

    void characters_are_counted_and_decoded_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("characters");
        QTest::addColumn<QString>("text");

        const QByteArray utf8("text/plain; charset=utf-8");
        const QByteArray utf16le("text/plain; charset=utf-16le");
        const QByteArray eucJp("text/plain; charset=euc-jp");

        // Characters, not bytes
        QTest::newRow("ascii") << QByteArray() << QByteArray("hello") << qint64(5)
                               << QStringLiteral("hello");
        QTest::newRow("japanese utf-8")
            << QByteArray() << QByteArray("日本語") << qint64(3) << QStringLiteral("日本語");
        QTest::newRow("emoji is one")
            << QByteArray() << QByteArray("a😀") << qint64(2) << QStringLiteral("a😀");
        QTest::newRow("shift_jis guessed")
            << QByteArray() << kSjisNihongo << qint64(3) << QStringLiteral("日本語");
        QTest::newRow("shift_jis declared") << QByteArray("text/html; charset=sjis") << kSjisNihongo
                                            << qint64(3) << QStringLiteral("日本語");
        QTest::newRow("half-width katakana")
            << QByteArray() << QByteArray("\xB1\xB2") << qint64(2) << QStringLiteral("ｱｲ");
        QTest::newRow("euc-jp") << eucJp << kEucNihon << qint64(2) << QStringLiteral("日本");
        QTest::newRow("iso-2022-jp shifts")
            << QByteArray("text/plain; charset=iso-2022-jp") << QByteArray("\x1B$BF|\x1B(Ba")
            << qint64(2) << QStringLiteral("日a");
        QTest::newRow("windows-1252")
            << QByteArray("text/plain; charset=latin1") << QByteArray("caf\xE9") << qint64(4)
            << QStringLiteral("café");
        QTest::newRow("empty") << QByteArray() << QByteArray() << qint64(0) << QString();

        // Byte-order marks are not text
        QTest::newRow("utf-8 mark") << QByteArray()
                                    << QByteArray(
                                           "\xEF\xBB\xBF"
                                           "abc")
                                    << qint64(3) << QStringLiteral("abc");
        QTest::newRow("utf-8 mark, utf-8 declared") << utf8
                                                    << QByteArray(
                                                           "\xEF\xBB\xBF"
                                                           "abc")
                                                    << qint64(3) << QStringLiteral("abc");
        QTest::newRow("utf-16le mark, emoji")
            << QByteArray() << QByteArray::fromHex("fffe41003dd800de") << qint64(2)
            << QStringLiteral("A😀");
        QTest::newRow("utf-16be mark")
            << QByteArray() << QByteArray::fromHex("feff65e5") << qint64(1) << QStringLiteral("日");
        QTest::newRow("utf-16le mark, utf-16le declared")
            << utf16le << QByteArray::fromHex("fffe4100") << qint64(1) << QStringLiteral("A");

        // Invalid UTF-8 in a UTF-8 body: one character per byte rejected
        QTest::newRow("utf-8 sequence broken by ascii")
            << utf8
            << QByteArray(
                   "a\xE3\x81"
                   "b")
            << qint64(4) << QStringLiteral("a\uFFFD\uFFFDb");
        QTest::newRow("utf-8 cut off at the end counts one")
            << utf8 << QByteArray("a\xE3\x81") << qint64(2) << QStringLiteral("a\uFFFD");
        QTest::newRow("utf-8 overlong")
            << utf8 << QByteArray("\xC0\xAF") << qint64(2) << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("utf-8 surrogate") << utf8 << QByteArray("\xED\xA0\x80") << qint64(3)
                                         << QStringLiteral("\uFFFD\uFFFD\uFFFD");
        QTest::newRow("utf-8 lone continuation, marked") << QByteArray()
                                                         << QByteArray(
                                                                "\xEF\xBB\xBF"
                                                                "a\x80")
                                                         << qint64(2) << QStringLiteral("a\uFFFD");

        // Invalid CP932
        QTest::newRow("lead byte without a trail byte")
            << QByteArray() << QByteArray("\x81 a") << qint64(3) << QStringLiteral("\uFFFD a");
        QTest::newRow("lead byte at the end")
            << QByteArray() << QByteArray("a\x81") << qint64(2) << QStringLiteral("a\uFFFD");
        QTest::newRow("unassigned pair is one")
            << QByteArray() << QByteArray("\x85\x40") << qint64(1) << QStringLiteral("\uFFFD");
        QTest::newRow("bytes that stand alone")
            << QByteArray() << QByteArray("\x80\xA0\xFD\xFE\xFF") << qint64(5)
            << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");

        // Invalid input in other charsets
        QTest::newRow("euc-jp invalid byte") << eucJp
                                             << QByteArray(
                                                    "a\xFF"
                                                    "b")
                                             << qint64(3) << QStringLiteral("a\uFFFDb");
        QTest::newRow("euc-jp cut off at the end")
            << eucJp << QByteArray("a\xC6") << qint64(2) << QStringLiteral("a\uFFFD");
        QTest::newRow("utf-16 lone surrogate skips its whole unit")
            << utf16le << QByteArray::fromHex("00d84100") << qint64(2) << QStringLiteral("\uFFFDA");
        QTest::newRow("utf-16 odd byte at the end")
            << utf16le << QByteArray::fromHex("410042") << qint64(2) << QStringLiteral("A\uFFFD");

        // Beyond the first 1024 bytes, where the guess is streamed
        QTest::newRow("long utf-8") << QByteArray() << QByteArray("日本語😀").repeated(300)
                                    << qint64(1200) << QStringLiteral("日本語😀").repeated(300);
        QTest::newRow("long shift_jis") << QByteArray() << kSjisNihongo.repeated(300) << qint64(900)
                                        << QStringLiteral("日本語").repeated(300);
        QTest::newRow("utf-8 across byte 1024")
            << QByteArray() << QByteArray(1022, 'x') + "日😀\xC3\xA9" << qint64(1025)
            << QString(1022, u'x') + QStringLiteral("日😀é");
        QTest::newRow("cp932 oddities across byte 1024")
            << QByteArray() << QByteArray(1023, 'x') + "\x93\xFA\x81 \xB1\x80\xFF\x85\x40\x81"
            << qint64(1031)
            << QString(1023, u'x') + QStringLiteral("日\uFFFD ｱ\uFFFD\uFFFD\uFFFD\uFFFD");
    }

    void characters_are_counted_and_decoded() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(qint64, characters);
        QFETCH(QString, text);
        const std::optional<Decoded> decoded = DecodeEveryWay(contentType, body, kKeepAll);
        QVERIFY(decoded);
        QCOMPARE(decoded->characters, characters);
        QCOMPARE(decoded->text, text);
    }

    void text_keeps_the_first_characters_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<quint64>("keep");
        QTest::addColumn<QString>("text");

        QTest::newRow("none kept") << QByteArray() << QByteArray("日本") << quint64(0) << QString();
        QTest::newRow("fewer than asked")
            << QByteArray() << QByteArray("日本") << quint64(10) << QStringLiteral("日本");
        QTest::newRow("ascii") << QByteArray() << QByteArray("hello world ").repeated(200)
                               << quint64(4) << QStringLiteral("hell");
        QTest::newRow("utf-8 guessed") << QByteArray() << QByteArray("日本語テキスト").repeated(200)
                                       << quint64(3) << QStringLiteral("日本語");
        QTest::newRow("emoji kept as one each") << QByteArray() << QByteArray("😀").repeated(1000)
                                                << quint64(3) << QStringLiteral("😀😀😀");
        QTest::newRow("cp932 guessed") << QByteArray() << kSjisNihongo.repeated(500) << quint64(5)
                                       << QStringLiteral("日本語日本");
        QTest::newRow("cp932 guessed, invalid")
            << QByteArray() << QByteArray("\x81 ").repeated(1000) << quint64(3)
            << QStringLiteral("\uFFFD \uFFFD");
        QTest::newRow("cp932 declared") << QByteArray("text/html; charset=windows-31j")
                                        << kSjisNihongo << quint64(2) << QStringLiteral("日本");
        QTest::newRow("utf-8 declared, invalid") << QByteArray("text/html; charset=utf-8")
                                                 << QByteArray(
                                                        "a\xFF"
                                                        "bcdef")
                                                 << quint64(3) << QStringLiteral("a\uFFFDb");
        QTest::newRow("euc-jp") << QByteArray("text/html; charset=euc-jp") << kEucNihon
                                << quint64(1) << QStringLiteral("日");
        QTest::newRow("utf-16le, mark not kept")
            << QByteArray() << QByteArray::fromHex("fffe410042004300") << quint64(2)
            << QStringLiteral("AB");
        QTest::newRow("more than memory could hold")
            << QByteArray() << QByteArray("abc") << quint64(std::numeric_limits<std::size_t>::max())
            << QStringLiteral("abc");
    }

    // The run ends exactly at the first byte beyond ASCII, wherever that falls
    // among the blocks the run is looked at in.
    void ascii_runs_end_at_the_first_other_byte() {
        for (std::size_t size = 0; size <= 160; ++size) {
            for (std::size_t other = 0; other <= size; ++other) {
                std::string bytes(size, 'a');
                if (other < size) bytes[other] = '\x80';
                QCOMPARE(text::ascii::AsciiRun(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size()),
                         other);
            }
        }
    }

    void text_keeps_the_first_characters() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(quint64, keep);
        QFETCH(QString, text);
        const std::optional<Decoded> decoded =
            DecodeEveryWay(contentType, body, static_cast<std::size_t>(keep));
        QVERIFY(decoded);
        QCOMPARE(decoded->text, text);
    }
};

QTEST_GUILESS_MAIN(TestTextDecoder)
#include "tst_text_decoder.moc"
