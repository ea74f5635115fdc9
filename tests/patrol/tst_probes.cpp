// The three page size probes against servers of the test's own, over http and https.
#include "patrol/Probes.h"
#include "support/Codings.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"
#include "text/StatedLength.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::Certificate;
using testing::LoopbackServer;
using testing::Route;
using testing::Tls;

Q_DECLARE_METATYPE(Certificate)
Q_DECLARE_METATYPE(Tls::Handshake)

class TestProbes : public QObject {
    Q_OBJECT

private slots:
    void init() {
        server_ = std::make_unique<LoopbackServer>();
        folder_ = std::make_unique<QTemporaryDir>();
        programFolder_ = std::make_unique<testing::FixedProgramFolder>(folder_->path());
        http_ = std::make_unique<platform::CurlHttp>(
            "Pagolin/test", platform::HttpTimeouts{2000ms, 1000ms, 3000ms});
        probes_ = std::make_unique<patrol::PageProbes>(*http_, *programFolder_);
    }

    void only_addresses_beginning_with_http_colon_are_fetched_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("capitals") << "HTTP";
        QTest::newRow("https in capitals") << "HTTPS";
        QTest::newRow("https, first letter capital") << "Https";
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("file") << "file";
        QTest::newRow("no scheme") << "";
    }

    void only_addresses_beginning_with_http_colon_are_fetched() {
        QFETCH(QString, scheme);
        server_->SetRoute("/page", Route{.body = "hello"});
        QString url = QString::fromStdString(server_->Url("/page"));
        url.replace(0, 4, scheme);
        if (scheme.isEmpty()) url = url.mid(3);
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, url).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, url).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, url).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, u"htt"_s).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, u"https"_s).size, 0);
        QCOMPARE(server_->TotalRequests(), std::size_t{0});
    }

    // https is measured as http is, verified against the test's authority, by
    // HTTP/1.1 or by HTTP/2, whose header names come in lower case.
    void https_pages_are_measured_in_every_mode_data() {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/1.1") << false;
        QTest::newRow("HTTP/2") << true;
    }
    void https_pages_are_measured_in_every_mode() {
        QFETCH(bool, http2);
        LoopbackServer server(
            Tls{.identity = authority_.Identity(Certificate::Good), .http2 = http2});
        const std::string body = u"<title>更新</title>"_s.toStdString();  // 17 characters, 21 bytes
        server.SetRoute("/page", Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                       .body = body});
        patrol::PageProbes probes(TrustingHttp(), *programFolder_);
        const QString url = QString::fromStdString(server.Url("/page"));
        QCOMPARE(probes.MeasureInMode(patrol::kByFile, url).size, 21);
        QCOMPARE(QFileInfo(Download()).size(), 21);
        QCOMPARE(probes.MeasureInMode(patrol::kByText, url).size, 17);
        QCOMPARE(probes.MeasureInMode(patrol::kByHeader, url).size, 21);
        QCOMPARE(server.Version("/page"), std::string(http2 ? "HTTP/2" : "HTTP/1.1"));
        QCOMPARE(probes
                     .MeasureInMode(patrol::kByText,
                                    QString::fromStdString(server.Url("/page", "localhost")))
                     .size,
                 17);
    }

    // Redirects cross between http and https both ways; the page at the end is measured.
    void a_redirect_from_http_to_https_and_back_is_followed() {
        LoopbackServer tls(Tls{.identity = authority_.Identity(Certificate::Good), .http2 = true});
        server_->SetRoute("/start", Route{.redirectTo = tls.Url("/middle")});
        tls.SetRoute("/middle", Route{.status = 301, .redirectTo = server_->Url("/end")});
        server_->SetRoute("/end", Route{.body = "the end"});
        patrol::PageProbes probes(TrustingHttp(), *programFolder_);
        QCOMPARE(probes.MeasureInMode(patrol::kByText, Url("/start")).size, 7);
        QCOMPARE(probes.MeasureInMode(patrol::kByHeader, Url("/start")).size, 7);
        QCOMPARE(tls.Requests("/middle"), std::size_t{2});
        QCOMPARE(server_->Requests("/end"), std::size_t{2});
    }

    // A page whose server cannot be verified, or whose handshake never completes,
    // measures 0 in every mode; no request reaches it and no download is left.
    void an_https_page_that_cannot_be_verified_measures_0_data() {
        QTest::addColumn<Certificate>("certificate");
        QTest::addColumn<Tls::Handshake>("handshake");
        QTest::addColumn<bool>("trusted");  // false: the client trusts only the system's store
        const auto complete = Tls::Handshake::Complete;
        QTest::newRow("expired") << Certificate::Expired << complete << true;
        QTest::newRow("not yet valid") << Certificate::NotYetValid << complete << true;
        QTest::newRow("wrong host name") << Certificate::WrongHost << complete << true;
        QTest::newRow("self-signed") << Certificate::SelfSigned << complete << true;
        QTest::newRow("an authority the system does not know")
            << Certificate::Good << complete << false;
        QTest::newRow("stops mid-handshake")
            << Certificate::Good << Tls::Handshake::StallAfterHello << true;
        QTest::newRow("closes mid-handshake")
            << Certificate::Good << Tls::Handshake::CloseAfterHello << true;
        QTest::newRow("answers the handshake with junk")
            << Certificate::Good << Tls::Handshake::JunkAfterHello << true;
    }
    void an_https_page_that_cannot_be_verified_measures_0() {
        QFETCH(Certificate, certificate);
        QFETCH(Tls::Handshake, handshake);
        QFETCH(bool, trusted);
        for (const bool http2 : {false, true}) {
            LoopbackServer server(Tls{handshake, authority_.Identity(certificate), http2});
            server.SetRoute("/page", Route{.body = "hello"});
            platform::CurlHttp http("Pagolin/test", platform::HttpTimeouts{1000ms, 1000ms, 3000ms},
                                    trusted ? Trusting() : SystemStore());
            patrol::PageProbes probes(http, *programFolder_);
            const QString url = QString::fromStdString(server.Url("/page"));
            QCOMPARE(probes.MeasureInMode(patrol::kByFile, url).size, 0);
            QCOMPARE(probes.MeasureInMode(patrol::kByText, url).size, 0);
            QCOMPARE(probes.MeasureInMode(patrol::kByHeader, url).size, 0);
            QCOMPARE(server.Handshakes(), std::size_t{3});
            QCOMPARE(server.TotalRequests(), std::size_t{0});
            QVERIFY(!QFile::exists(Download()));
        }
    }

    void by_file_measures_the_download_and_leaves_it_as_temp_dat() {
        server_->SetRoute("/page", Route{.body = std::string(12345, 'p')});
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/page")).size, 12345);
        QCOMPARE(QFileInfo(Download()).size(), 12345);
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Temp.dat"});
    }

    void by_file_gives_0_for_a_failed_download_whatever_an_earlier_one_left() {
        server_->SetRoute("/page", Route{.body = "earlier page"});
        server_->SetRoute("/missing", Route{.status = 404, .body = "gone"});
        server_->SetRoute("/reset", Route{.body = std::string(50000, 'r'), .resetAfter = 1000});
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/page")).size, 12);
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/missing")).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/reset")).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, u"http://127.0.0.1:1/"_s).size, 0);
        QCOMPARE(QFileInfo(Download()).size(), 12);  // still the complete earlier download
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Temp.dat"});
    }

    void by_file_of_an_unreachable_host_with_no_download_is_0() {
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, u"http://127.0.0.1:1/"_s).size, 0);
        QVERIFY(!QFile::exists(Download()));
    }

    void by_text_counts_characters_not_bytes() {
        const QByteArray japanese = u"更新されたページ"_s.toUtf8();
        server_->SetRoute("/utf8", Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                         .body = japanese.toStdString()});
        server_->SetRoute("/sjis",
                          Route{.headers = {{"Content-Type", "text/html; charset=Shift_JIS"}},
                                .body = "\x83\x79\x81\x5b\x83\x57"});
        server_->SetRoute("/chunked", Route{.body = "abc", .length = Route::Length::Chunked});
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, Url("/utf8")).size, 8);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, Url("/sjis")).size, 3);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, Url("/chunked")).size, 3);
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, u"http://127.0.0.1:1/"_s).size, 0);
    }

    // A body the server compressed unasked is read as a browser reads it by
    // text; by file it counts as it came, and "Temp.dat" holds those bytes; by
    // header the length stated, of the bytes sent.
    void a_body_compressed_unasked_is_read_as_a_browser_reads_it_data() {
        QTest::addColumn<int>("coding");  // a testing::Coding
        QTest::newRow("gzip") << static_cast<int>(testing::Coding::Gzip);
        QTest::newRow("deflate") << static_cast<int>(testing::Coding::Deflate);
        QTest::newRow("br") << static_cast<int>(testing::Coding::Brotli);
        QTest::newRow("zstd") << static_cast<int>(testing::Coding::Zstd);
    }
    void a_body_compressed_unasked_is_read_as_a_browser_reads_it() {
        QFETCH(int, coding);
        const std::string name = QTest::currentDataTag();
        QString text;
        for (int i = 0; text.size() < 20'000; ++i)
            text += u"町内会 お知らせ %1\n"_s.arg(i);
        const std::string coded =
            testing::Encoded(static_cast<testing::Coding>(coding), text.toStdString());
        server_->SetRoute("/coded", Route{.headers = {{"Content-Type", "text/html; charset=utf-8"},
                                                      {"Content-Encoding", name}},
                                          .body = coded});
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, Url("/coded")).size, text.size());
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/coded")).size,
                 static_cast<int>(coded.size()));
        QFile download(Download());
        QVERIFY(download.open(QIODevice::ReadOnly));
        QVERIFY(download.readAll().toStdString() == coded);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/coded")).size,
                 static_cast<int>(coded.size()));
    }

    void by_header_takes_the_stated_length() {
        server_->SetRoute("/page", Route{.body = std::string(321, 'x')});
        server_->SetRoute("/chunked", Route{.body = "abc", .length = Route::Length::Chunked});
        server_->SetRoute("/beyond", Route{.body = "x", .declaredLength = 5'000'000'000ull});
        server_->SetRoute("/redirect", Route{.redirectTo = "/page"});
        server_->SetRoute("/500", Route{.status = 500, .body = "oops"});
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/page")).size, 321);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/redirect")).size, 321);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/chunked")).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/beyond")).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, Url("/500")).size, 0);
        QCOMPARE(probes_->MeasureInMode(patrol::kByHeader, u"http://127.0.0.1:1/"_s).size, 0);
    }

    void stated_length_reads_the_number_the_value_begins_with_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("fits");
        QTest::newRow("digits") << QByteArray("321") << 321 << true;
        QTest::newRow("blanks first") << QByteArray("  42") << 42 << true;
        QTest::newRow("followed by text") << QByteArray("12 bytes") << 12 << true;
        QTest::newRow("a half rounds to even") << QByteArray("12.5") << 12 << true;
        QTest::newRow("and up") << QByteArray("13.5") << 14 << true;
        QTest::newRow("no number") << QByteArray("abc") << 0 << true;
        QTest::newRow("empty") << QByteArray("") << 0 << true;
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647 << true;
        QTest::newRow("beyond 32 bits") << QByteArray("2147483648") << 0 << false;
        QTest::newRow("negative") << QByteArray("-5") << -5 << true;
    }

    void stated_length_reads_the_number_the_value_begins_with() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QFETCH(bool, fits);
        const auto length = text::StatedLength(value.toStdString());
        QCOMPARE(length.has_value(), fits);
        if (fits) QCOMPARE(*length, expected);
    }

    // A folder whose name came from bytes that are no UTF-8 names another folder: the
    // download goes nowhere, as into a folder that takes no file.
    void a_folder_whose_name_is_no_text_keeps_no_download() {
        server_->SetRoute("/page", Route{.body = "hello"});
        programFolder_->exact = false;
        QCOMPARE(probes_->MeasureInMode(patrol::kByFile, Url("/page")).size, 0);
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(probes_->MeasureInMode(patrol::kByText, Url("/page")).size, 5);
    }

    // Only the three numbers name a mode; a number of a hand-edited file that would wrap
    // to one of them as an int names none.
    void a_mode_is_named_by_the_number_its_text_begins_with_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");  // 0: none
        QTest::newRow("by file") << u"1"_s << 1;
        QTest::newRow("by text, blanks and text around") << u" 2x"_s << 2;
        QTest::newRow("by header") << u"3"_s << 3;
        QTest::newRow("none yet") << u"0"_s << 0;
        QTest::newRow("a failed test's mark") << u"×"_s << 0;
        QTest::newRow("beyond the modes") << u"4"_s << 0;
        QTest::newRow("wraps to 1 in 32 bits") << u"4294967297"_s << 0;
        QTest::newRow("negative") << u"-1"_s << 0;
    }

    void a_mode_is_named_by_the_number_its_text_begins_with() {
        QFETCH(QString, text);
        QFETCH(int, mode);
        const std::optional<patrol::SizeMode> named = patrol::ModeNamed(text);
        QCOMPARE(named.has_value() ? static_cast<int>(*named) : 0, mode);
    }

    void addresses_with_blanks_and_japanese_are_sent_encoded() {
        QCOMPARE(patrol::TransferAddress(u"http://x.example/a b/ページ"_s),
                 std::string("http://x.example/a%20b/%E3%83%9A%E3%83%BC%E3%82%B8"));
        QCOMPARE(patrol::TransferAddress(u"http://x.example/?q=%41&r=1"_s),
                 std::string("http://x.example/?q=%41&r=1"));
    }

    // The text is the body decoded as by text, then made readable: the same for
    // both modes that read the body, none for the header's mode or a failure.
    void by_file_and_by_text_keep_the_readable_text_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("text");  // null: none kept
        QTest::newRow("file") << 1 << "/cp932" << QByteArray("見出し\n本文 & more");
        QTest::newRow("text") << 2 << "/cp932" << QByteArray("見出し\n本文 & more");
        QTest::newRow("text, redirected") << 2 << "/moved" << QByteArray("見出し\n本文 & more");
        QTest::newRow("header") << 3 << "/cp932" << QByteArray();
        QTest::newRow("file, 404") << 1 << "/missing" << QByteArray();
        QTest::newRow("text, reset") << 2 << "/reset" << QByteArray();
        QTest::newRow("file, binary: no text") << 1 << "/binary" << QByteArray();
        QTest::newRow("file, in gzip") << 1 << "/gzip" << QByteArray("見出し\n本文 & more");
        QTest::newRow("text, in gzip") << 2 << "/gzip" << QByteArray("見出し\n本文 & more");
        // The download is whole, its text lost: the change is unknown, not wrong.
        QTest::newRow("file, in no coding it names") << 1 << "/not-gzip" << QByteArray();
        QTest::newRow("text, in no coding it names") << 2 << "/not-gzip" << QByteArray();
    }
    void by_file_and_by_text_keep_the_readable_text() {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QByteArray, text);
        const QByteArray html = testing::Cp932(
            u"<html><head><title>t</title><script>x()</script></head><body><h1>見出し</h1>"
            u"<p>本文 &amp; more</p></body></html>"_s);
        server_->SetRoute("/cp932", Route{.headers = {{"Content-Type", "text/html"}},
                                          .body = html.toStdString()});
        server_->SetRoute("/moved",
                          Route{.body = "elsewhere", .redirectTo = Url("/cp932").toStdString()});
        server_->SetRoute("/missing", Route{.status = 404, .body = "<p>gone</p>"});
        server_->SetRoute("/reset", Route{.body = std::string(50000, 'r'), .resetAfter = 1000});
        server_->SetRoute("/binary", Route{.body = std::string("\x89PNG\r\n\x1a\n\0\0", 10)});
        server_->SetRoute(
            "/gzip", Route{.headers = {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
                           .body = testing::Encoded(testing::Coding::Gzip, html.toStdString())});
        server_->SetRoute("/not-gzip", Route{.headers = {{"Content-Type", "text/html"},
                                                         {"Content-Encoding", "gzip"}},
                                             .body = html.toStdString()});
        const patrol::Measurement measured = probes_->MeasureInMode(
            static_cast<patrol::SizeMode>(mode), Url(path.toLatin1().constData()), 0, true);
        QCOMPARE(measured.pageText.has_value(), !text.isNull());
        if (measured.pageText) QCOMPARE(QByteArray::fromStdString(measured.pageText->text), text);
        // Not asked for, none is built.
        QVERIFY(!probes_
                     ->MeasureInMode(static_cast<patrol::SizeMode>(mode),
                                     Url(path.toLatin1().constData()))
                     .pageText);
    }

private:
    QString Url(const char* path) const { return QString::fromStdString(server_->Url(path)); }
    platform::TrustStore Trusting() const { return {authority_.CaFile(), {}}; }
    // Whatever the environment running the tests says, the system's own store.
    static platform::TrustStore SystemStore() {
        return {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"};
    }
    platform::CurlHttp& TrustingHttp() {
        trustingHttp_ = std::make_unique<platform::CurlHttp>(
            "Pagolin/test", platform::HttpTimeouts{2000ms, 1000ms, 3000ms}, Trusting());
        return *trustingHttp_;
    }
    QString Download() const { return folder_->filePath(u"Temp.dat"_s); }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<testing::FixedProgramFolder> programFolder_;
    std::unique_ptr<platform::CurlHttp> http_;
    std::unique_ptr<patrol::PageProbes> probes_;
    std::unique_ptr<platform::CurlHttp> trustingHttp_;
    const testing::TestAuthority authority_;
};

QTEST_GUILESS_MAIN(TestProbes)
#include "tst_probes.moc"
