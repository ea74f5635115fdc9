#include "TextCache.h"

#include "platform/files/StagedFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cstdint>
#include <exception>

namespace changes {
namespace {

constexpr char kMagic[] = "PGLTEXT1";
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
constexpr qsizetype kChecksumSize = 32;
constexpr std::uint32_t kMaxAddressBytes = 1u << 20;
const QString kNameFile = QStringLiteral("program-folder");
const QString kSuffix = QStringLiteral(".text");

QString Hash(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

std::string FolderBytes(const QString& folder) {
    return QFile::encodeName(folder).toStdString();
}

void PutNumber(QByteArray& out, std::uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(n >> shift & 0xFF);
}

QByteArray Serialize(const QByteArray& address, const StoredTexts& texts) {
    QByteArray out(kMagic, kMagicSize);
    PutNumber(out, static_cast<std::uint32_t>(address.size()));
    out += address;
    for (const std::optional<PageText>* text : {&texts.accepted, &texts.latest}) {
        out += static_cast<char>(text->has_value());
        out += static_cast<char>(*text && (*text)->cut);
        const std::string& bytes = *text ? (*text)->text : std::string();
        PutNumber(out, static_cast<std::uint32_t>(bytes.size()));
        out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return out + QCryptographicHash::hash(out, QCryptographicHash::Sha256);
}

bool IsUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder(bytes);
    return !decoder.hasError();
}

// Reads what Serialize wrote; nothing when the bytes are not such a file of this address.
std::optional<StoredTexts> Parse(const QByteArray& file, const QByteArray& address) {
    if (file.size() < kMagicSize + kChecksumSize || !file.startsWith(kMagic)) return std::nullopt;
    const QByteArrayView body(file.constData(), file.size() - kChecksumSize);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != file.right(kChecksumSize)) {
        return std::nullopt;
    }
    qsizetype at = kMagicSize;
    const auto take = [&](qsizetype n) -> std::optional<QByteArrayView> {
        if (n < 0 || n > body.size() - at) return std::nullopt;
        const QByteArrayView piece = body.sliced(at, n);
        at += n;
        return piece;
    };
    const auto number = [&]() -> std::optional<std::uint32_t> {
        const std::optional<QByteArrayView> bytes = take(4);
        if (!bytes) return std::nullopt;
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = n << 8 | static_cast<unsigned char>((*bytes)[i]);
        return n;
    };
    const std::optional<std::uint32_t> addressSize = number();
    if (!addressSize || *addressSize > kMaxAddressBytes) return std::nullopt;
    const std::optional<QByteArrayView> stored = take(*addressSize);
    if (!stored || *stored != address) return std::nullopt;
    StoredTexts texts;
    for (std::optional<PageText>* text : {&texts.accepted, &texts.latest}) {
        const std::optional<QByteArrayView> flags = take(2);
        const std::optional<std::uint32_t> size = number();
        if (!flags || !size || *size > kMaxTextBytes || (*flags)[0] > 1 || (*flags)[1] > 1) {
            return std::nullopt;
        }
        const std::optional<QByteArrayView> bytes = take(*size);
        if (!bytes || !IsUtf8(*bytes)) return std::nullopt;
        if ((*flags)[0] == 1)
            *text = PageText{std::string(bytes->data(), bytes->size()), (*flags)[1] == 1};
    }
    if (at != body.size()) return std::nullopt;
    return texts;
}

bool WriteWhole(const QString& folder, const QString& name, const QByteArray& bytes) {
    std::optional<platform::StagedFile> file =
        platform::StagedFile::Create(FolderBytes(folder), QFile::encodeName(name).toStdString());
    return file && file->Write(std::string_view(bytes.constData(), std::size_t(bytes.size()))) &&
           file->Publish();
}

}  // namespace

TextCache::TextCache(QString root, const QString& programFolder)
    : programFolder_(QFile::encodeName(programFolder)) {
    folder_ = QDir::cleanPath(root) + QLatin1Char('/') + Hash(programFolder_);
}

QString TextCache::FileOf(const QString& address) const {
    return folder_ + QLatin1Char('/') + Hash(address.toUtf8()) + kSuffix;
}

bool TextCache::Ours() const {
    if (ours_) return true;
    QFile name(folder_ + QLatin1Char('/') + kNameFile);
    if (!name.open(QIODevice::ReadOnly)) return false;
    ours_ = name.read(programFolder_.size() + 2) == programFolder_ + '\n';
    return ours_;
}

bool TextCache::MakeFolder() {
    if (Ours()) return true;
    // Private: the texts are of the pages the user watches.
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString root = QFileInfo(folder_).path();
    QDir().mkpath(QFileInfo(root).path());
    QDir().mkdir(root, owner);
    QDir().mkdir(folder_, owner);
    // A name file of another folder (never written but by hand) keeps this one out.
    if (QFile::exists(folder_ + QLatin1Char('/') + kNameFile)) return Ours();
    return WriteWhole(folder_, kNameFile, programFolder_ + '\n') && Ours();
}

StoredTexts TextCache::Read(const QString& address) const {
    try {
        if (!Ours()) return {};
        QFile file(FileOf(address));
        constexpr qint64 kMost =
            kMagicSize + 4 + kMaxAddressBytes + 2 * (6 + qint64(kMaxTextBytes)) + kChecksumSize;
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMost) return {};
        return Parse(file.readAll(), address.toUtf8()).value_or(StoredTexts{});
    } catch (const std::exception&) {
        return {};
    }
}

bool TextCache::Write(const QString& address, const StoredTexts& texts) {
    const QByteArray bytes = address.toUtf8();
    if (bytes.size() > qsizetype(kMaxAddressBytes) || !MakeFolder()) return false;
    StoredTexts kept = texts;
    for (std::optional<PageText>* text : {&kept.accepted, &kept.latest}) {
        if (*text) CutToLimit(**text);
    }
    if (WriteWhole(folder_, QFileInfo(FileOf(address)).fileName(), Serialize(bytes, kept))) {
        return true;
    }
    // What was stored is not what is true now: better unknown than stale.
    QFile::remove(FileOf(address));
    return false;
}

bool TextCache::StoreLatest(const QString& address, const PageText& text, Adopt adopt) {
    try {
        StoredTexts texts = Read(address);
        texts.latest = text;
        if (adopt == Adopt::IfNoneAccepted && !texts.accepted) texts.accepted = text;
        return Write(address, texts);
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::ForgetLatest(const QString& address) {
    try {
        StoredTexts texts = Read(address);
        if (!texts.latest) return true;
        texts.latest.reset();
        if (texts.accepted) return Write(address, texts);
        return QFile::remove(FileOf(address));
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::AcceptLatest(const QString& address) {
    try {
        StoredTexts texts = Read(address);
        if (!texts.latest) return false;
        texts.accepted = texts.latest;
        return Write(address, texts);
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::Accept(const QString& address, const PageText& text) {
    try {
        return Write(address, StoredTexts{text, text});
    } catch (const std::exception&) {
        return false;
    }
}

void TextCache::RemoveAllBut(const QStringList& addresses) {
    try {
        if (!Ours()) return;
        QSet<QString> keep;
        for (const QString& address : addresses)
            keep.insert(QFileInfo(FileOf(address)).fileName());
        QDir folder(folder_);
        const QStringList names =
            folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        for (const QString& name : names) {
            // Stagings a killed run left are hidden files ending in ".tmp".
            const bool staged = name.startsWith(QLatin1Char('.')) && name.endsWith(".tmp");
            const bool text = name.endsWith(kSuffix) && name.size() == 32 + kSuffix.size();
            if (staged || (text && !keep.contains(name))) folder.remove(name);
        }
    } catch (const std::exception&) {
        // what could not be removed stays for the next close
    }
}

}  // namespace changes
