#include "TextCache.h"

#include "platform/files/BoundedRead.h"
#include "platform/files/StagedFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>

namespace changes {
namespace {

// Files of the first layout say nothing of when their texts were taken.
constexpr char kMagic[] = "PGLTEXT2";
constexpr char kFirstMagic[] = "PGLTEXT1";
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
static_assert(sizeof kFirstMagic == sizeof kMagic);
constexpr qsizetype kTimesSize = 16;
constexpr qsizetype kChecksumSize = 32;
// Finds damage, and at 4 MiB of text a page costs the patrol a third of what SHA-256 would.
constexpr auto kChecksum = QCryptographicHash::Blake2b_256;
// The first flag of a text: none, the text follows, or (the latest only) the
// accepted text again, stored once: an unchanged page's two texts are one.
enum Presence : char { kNone = 0, kFollows = 1, kSameAsAccepted = 2 };
constexpr std::uint32_t kMaxAddressBytes = 1u << 20;
const QString kNameFile = QStringLiteral("program-folder");
const QString kSuffix = QStringLiteral(".text");

QString Hash(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

// Reading an address's file and writing it again are one step for each
// address: two rows of one page kept on two workers at once would otherwise
// each write what it read before the other wrote, and lose the other's text.
std::mutex& AddressLock(const QString& address) {
    static std::array<std::mutex, 64> locks;
    return locks[qHash(address) % locks.size()];
}

std::string FolderBytes(const QString& folder) {
    return QFile::encodeName(folder).toStdString();
}

// Writes a file piece by piece as its checksum is summed, so that the texts,
// up to 4 MiB each, are never copied on their way; small pieces are gathered
// into one write.
class FileWriter {
public:
    FileWriter(platform::StagedFile& file, platform::StagedFile::FinalName name)
        : file_(file), name_(name) {}
    void Put(std::string_view bytes) {
        hash_.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        if (bytes.size() <= kGathered - gathered_.size()) {
            gathered_.append(bytes);
            return;
        }
        Flush();
        ok_ = ok_ && file_.Write(bytes);
    }
    void PutNumber(std::uint32_t n) {
        char bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>(n >> (8 * i) & 0xFF);
        Put(std::string_view(bytes, 4));
    }
    void PutTime(std::int64_t ms) {
        char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<char>(static_cast<std::uint64_t>(ms) >> (8 * i) & 0xFF);
        Put(std::string_view(bytes, 8));
    }
    // The checksum last, then the file takes its name.
    bool Finish() {
        const QByteArray sum = hash_.result();
        gathered_.append(sum.constData(), std::size_t(sum.size()));
        Flush();
        return ok_ && file_.Publish(name_);
    }

private:
    static constexpr std::size_t kGathered = 64u << 10;

    void Flush() {
        ok_ = ok_ && file_.Write(gathered_);
        gathered_.clear();
    }

    std::string gathered_;
    platform::StagedFile& file_;
    platform::StagedFile::FinalName name_;
    QCryptographicHash hash_{kChecksum};
    bool ok_ = true;
};

// The file of an address: its address and both texts (each at most kMaxTextBytes)
// behind their lengths, a latest text equal to the accepted one only marked so,
// then the checksum of all that.
bool WriteTexts(const std::string& folder, const QString& name, const QByteArray& address,
                const TextView* accepted, const TextView* latest,
                platform::StagedFile::FinalName expected) {
    const std::string fileName = QFile::encodeName(name).toStdString();
    // A file of no address yet is written under its name at once: read while it is
    // written, its checksum fails, and it reads as unknown, as no file does.
    std::optional<platform::StagedFile> file =
        expected == platform::StagedFile::FinalName::Free
            ? platform::StagedFile::CreateNamed(folder, fileName)
            : std::nullopt;
    if (!file) {
        expected = platform::StagedFile::FinalName::Taken;
        if (auto staged = platform::StagedFile::Create(folder, fileName))
            file.emplace(std::move(*staged));
    }
    if (!file) return false;
    FileWriter out(*file, expected);
    out.Put(std::string_view(kMagic, kMagicSize));
    out.PutNumber(static_cast<std::uint32_t>(address.size()));
    out.Put(std::string_view(address.constData(), std::size_t(address.size())));
    out.PutTime(accepted ? accepted->taken : 0);
    out.PutTime(latest ? latest->taken : 0);
    const bool same = accepted && latest && *accepted == *latest;
    for (const bool second : {false, true}) {
        const TextView* text = second ? latest : accepted;
        const bool again = same && second;
        const std::string_view whole = text && !again ? text->text : std::string_view();
        const std::string_view kept = whole.substr(0, CutLength(whole));
        const char flags[2] = {
            again  ? kSameAsAccepted
            : text ? kFollows
                   : kNone,
            static_cast<char>(text && !again && (text->cut || kept.size() < whole.size()))};
        out.Put(std::string_view(flags, 2));
        out.PutNumber(static_cast<std::uint32_t>(kept.size()));
        out.Put(kept);
    }
    return out.Finish();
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

// The cache root and this copy's folder: only folders nobody else can change,
// or another user could swap a FIFO or a link in for a text file.
bool TextCache::Private() const {
    return platform::IsPrivateFolder(QFileInfo(folder_).path()) &&
           platform::IsPrivateFolder(folder_);
}

bool TextCache::Ours() const {
    if (ours_->load()) return true;
    if (!Private()) return false;
    const std::optional<QByteArray> name = platform::ReadRegularFile(
        folder_ + QLatin1Char('/') + kNameFile, programFolder_.size() + 1);
    const bool ours = name == programFolder_ + '\n';
    if (ours) ours_->store(true);
    return ours;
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
    if (!Private()) return false;
    // A name file of another folder (never written but by hand) keeps this one out.
    if (QFileInfo::exists(folder_ + QLatin1Char('/') + kNameFile) ||
        QFileInfo(folder_ + QLatin1Char('/') + kNameFile).isSymLink()) {
        return Ours();
    }
    return WriteWhole(folder_, kNameFile, programFolder_ + '\n') && Ours();
}

std::int64_t TextCache::Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::optional<QByteArray> TextCache::Load(const QString& address) const {
    if (!Ours()) return std::nullopt;
    constexpr qint64 kMost = kMagicSize + 4 + kMaxAddressBytes + kTimesSize +
                             2 * (6 + qint64(kMaxTextBytes)) + kChecksumSize;
    return platform::ReadRegularFile(FileOf(address), kMost);
}

std::optional<TextCache::FileTexts> TextCache::Parse(const QByteArray& file,
                                                     const QByteArray& address) {
    const bool timed = file.startsWith(kMagic);
    if (file.size() < kMagicSize + kChecksumSize || (!timed && !file.startsWith(kFirstMagic)))
        return std::nullopt;
    const QByteArrayView body(file.constData(), file.size() - kChecksumSize);
    if (QCryptographicHash::hash(body, kChecksum) != file.right(kChecksumSize)) {
        return std::nullopt;
    }
    qsizetype at = kMagicSize;
    const auto take = [&](qsizetype n) -> std::optional<std::string_view> {
        if (n < 0 || n > body.size() - at) return std::nullopt;
        const std::string_view piece(body.data() + at, std::size_t(n));
        at += n;
        return piece;
    };
    const auto number = [&]() -> std::optional<std::uint32_t> {
        const std::optional<std::string_view> bytes = take(4);
        if (!bytes) return std::nullopt;
        std::uint32_t n = 0;
        for (std::size_t i = 4; i-- > 0;)
            n = n << 8 | static_cast<unsigned char>((*bytes)[i]);
        return n;
    };
    const std::optional<std::uint32_t> addressSize = number();
    if (!addressSize || *addressSize > kMaxAddressBytes) return std::nullopt;
    const std::optional<std::string_view> stored = take(*addressSize);
    if (!stored || *stored != std::string_view(address.constData(), std::size_t(address.size()))) {
        return std::nullopt;
    }
    std::int64_t taken[2] = {0, 0};
    for (std::int64_t& time : taken) {
        if (!timed) break;
        const std::optional<std::string_view> bytes = take(8);
        if (!bytes) return std::nullopt;
        std::uint64_t n = 0;
        for (std::size_t i = 8; i-- > 0;)
            n = n << 8 | static_cast<unsigned char>((*bytes)[i]);
        time = static_cast<std::int64_t>(n);
    }
    FileTexts texts;
    for (std::optional<TextView>* text : {&texts.accepted, &texts.latest}) {
        const std::optional<std::string_view> flags = take(2);
        const std::optional<std::uint32_t> size = number();
        if (!flags || !size || *size > kMaxTextBytes || (*flags)[1] > 1) return std::nullopt;
        if ((*flags)[0] == kSameAsAccepted && text == &texts.latest && texts.accepted &&
            *size == 0 && (*flags)[1] == 0) {
            texts.latest = texts.accepted;
            texts.latest->taken = taken[1];
            continue;
        }
        if ((*flags)[0] != kNone && (*flags)[0] != kFollows) return std::nullopt;
        const std::optional<std::string_view> bytes = take(*size);
        if (!bytes || !IsUtf8(*bytes)) return std::nullopt;
        if ((*flags)[0] == kFollows)
            *text = TextView{*bytes, (*flags)[1] == 1, taken[text == &texts.latest ? 1 : 0]};
    }
    if (at != body.size()) return std::nullopt;
    return texts;
}

QSet<QString> TextCache::FilesEndingIn(const QString& suffix) const {
    const QStringList names = QDir(folder_).entryList(
        {QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    return QSet<QString>(names.begin(), names.end());
}

QSet<QString> TextCache::KeptFiles() const {
    return Ours() ? FilesEndingIn(kSuffix) : QSet<QString>();
}

bool TextCache::Among(const QSet<QString>& files, const QString& address) const {
    return files.contains(Hash(address.toUtf8()) + kSuffix);
}

StoredTexts TextCache::Read(const QString& address) const {
    try {
        const std::optional<QByteArray> bytes = Load(address);
        const std::optional<FileTexts> texts =
            bytes ? Parse(*bytes, address.toUtf8()) : std::nullopt;
        if (!texts) return {};
        return Stored(*texts);
    } catch (const std::exception&) {
        return {};
    }
}

bool TextCache::Write(const QString& address, const TextView* accepted, const TextView* latest,
                      FinalName file) {
    const QByteArray bytes = address.toUtf8();
    if (bytes.size() > qsizetype(kMaxAddressBytes) || !MakeFolder()) return false;
    // One file is written at a time, whichever worker writes it: the file system
    // makes new files in one folder one after the other anyway, and writers that
    // wait for it there spin, costing a patrol's first start more than its writes.
    static std::mutex writing;
    std::unique_lock lock(writing);
    if (WriteTexts(FolderBytes(folder_), QFileInfo(FileOf(address)).fileName(), bytes, accepted,
                   latest, file)) {
        return true;
    }
    lock.unlock();
    // What was stored is not what is true now: better unknown than stale.
    QFile::remove(FileOf(address));
    return false;
}

// The texts are compared and written again where they stand, in the file's
// bytes: a page's two texts, 4 MiB each, are copied only for a caller that
// asks for them.
bool TextCache::StoreLatest(const QString& address, PageText text, Adopt adopt, const Seen& seen,
                            Existing existing) {
    try {
        std::unique_lock lock(AddressLock(address));
        const std::optional<QByteArray> bytes =
            existing == Existing::Maybe ? Load(address) : std::nullopt;
        const FileTexts found =
            bytes ? Parse(*bytes, address.toUtf8()).value_or(FileTexts{}) : FileTexts{};
        const TextView now{text.text, text.cut, Now()};
        // A page found as it was last time: the file stays as it is, unwritten.
        if (found.latest == now && (found.accepted || adopt == Adopt::No)) {
            lock.unlock();  // a comparison of long texts holds no other page up
            if (seen) seen(found.accepted ? &*found.accepted : nullptr, *found.latest);
            return true;
        }
        const std::optional<TextView> accepted = found.accepted ? found.accepted
                                                 : adopt == Adopt::IfNoneAccepted
                                                     ? std::optional(now)
                                                     : std::nullopt;
        // No file yet, as for every page of a first patrol: it takes its name in one step.
        const FinalName file = bytes ? FinalName::Taken : FinalName::Free;
        if (!Write(address, accepted ? &*accepted : nullptr, &now, file)) return false;
        lock.unlock();
        if (seen) seen(accepted ? &*accepted : nullptr, now);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::ForgetLatest(const QString& address) {
    try {
        const std::lock_guard lock(AddressLock(address));
        const std::optional<QByteArray> bytes = Load(address);
        const std::optional<FileTexts> texts =
            bytes ? Parse(*bytes, address.toUtf8()) : std::nullopt;
        if (!texts || !texts->latest) return true;
        if (texts->accepted) return Write(address, &*texts->accepted, nullptr);
        return QFile::remove(FileOf(address));
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::AcceptLatest(const QString& address) {
    try {
        const std::lock_guard lock(AddressLock(address));
        const std::optional<QByteArray> bytes = Load(address);
        const std::optional<FileTexts> texts =
            bytes ? Parse(*bytes, address.toUtf8()) : std::nullopt;
        if (!texts || !texts->latest) return false;
        return Write(address, &*texts->latest, &*texts->latest);
    } catch (const std::exception&) {
        return false;
    }
}

bool TextCache::Accept(const QString& address, const PageText& text) {
    try {
        const std::lock_guard lock(AddressLock(address));
        const TextView view{text.text, text.cut, Now()};
        return Write(address, &view, &view);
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
