// The text cache's reading of its own files, which live in the user's cache
// folder where anything may have changed them, and its writes over whatever
// it read.
//
// Input: a flag byte, the text to store, 0x1F, then the bytes of the page's
// file. Flag bit 0: the bytes are closed with their right checksum, so that
// inputs reach the fields behind it; bit 1: the stored text is adopted as the
// accepted one when none is known; bit 2: it is marked cut.
#include "FuzzSupport.h"

#include "changes/TextCache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace {

const QString kAddress = QStringLiteral("http://page.test/");

// Strict UTF-8 by Qt's own decoder, a second opinion to the cache's.
bool IsUtf8(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded =
        decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

void CheckText(const std::optional<changes::PageText>& text) {
    if (!text) return;
    FUZZ_CHECK(text->text.size() <= changes::kMaxTextBytes);
    FUZZ_CHECK(IsUtf8(text->text));
}

changes::TextCache& Cache() {
    static QTemporaryDir root;
    static changes::TextCache cache(root.path(), QStringLiteral("/fuzz/program"));
    // The folder and its name file, made as the first store makes them.
    static const bool made = cache.Accept(QStringLiteral("http://made.test/"), {"made", false});
    FUZZ_CHECK(made);
    return cache;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    fuzz::Fields fields(data + 1, size - 1);
    // What a probe hands the cache is always UTF-8.
    const std::string_view raw = fields.Next();
    const std::string text =
        QString::fromUtf8(raw.data(), qsizetype(raw.size())).toUtf8().toStdString();
    const std::string_view rest = fields.Rest();
    QByteArray bytes(rest.data(), qsizetype(rest.size()));
    if (flags & 1) bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);

    changes::TextCache& cache = Cache();
    WriteFile(cache.FileOf(kAddress), bytes);

    const changes::StoredTexts before = cache.Read(kAddress);
    CheckText(before.accepted);
    CheckText(before.latest);
    FUZZ_CHECK(cache.Read(kAddress) == before);

    // Storing over whatever was read: the new latest, the accepted text kept.
    const changes::PageText latest{text, (flags & 4) != 0};
    const changes::Adopt adopt = flags & 2 ? changes::Adopt::IfNoneAccepted : changes::Adopt::No;
    changes::StoredTexts stored;
    const auto seen = [&stored](const changes::TextView* acceptedNow,
                                const changes::TextView& latestNow) {
        if (acceptedNow) stored.accepted = {std::string(acceptedNow->text), acceptedNow->cut};
        stored.latest = {std::string(latestNow.text), latestNow.cut};
    };
    FUZZ_CHECK(cache.StoreLatest(kAddress, latest, adopt, seen));
    const changes::StoredTexts after = cache.Read(kAddress);
    FUZZ_CHECK(after == stored);
    FUZZ_CHECK(after.latest == latest);
    const std::optional<changes::PageText> accepted = before.accepted ? before.accepted
                                                      : adopt == changes::Adopt::IfNoneAccepted
                                                          ? std::optional(latest)
                                                          : std::nullopt;
    FUZZ_CHECK(after.accepted == accepted);

    // Forgetting the latest keeps the accepted text; accepting makes the two one.
    FUZZ_CHECK(cache.ForgetLatest(kAddress));
    FUZZ_CHECK(cache.Read(kAddress) == (changes::StoredTexts{accepted, std::nullopt}));
    FUZZ_CHECK(cache.StoreLatest(kAddress, latest));
    FUZZ_CHECK(cache.AcceptLatest(kAddress));
    FUZZ_CHECK(cache.Read(kAddress) == (changes::StoredTexts{latest, latest}));
    return 0;
}
