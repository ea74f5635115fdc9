/*
 * Reads and writes keys of settings files through a cache of parsed documents, one per path. A
 * read compares the file's identity on disk with the cached one and parses again only when they
 * differ; it takes no lock. A write locks the current file, loads its newest content, changes the
 * document in memory and publishes it as a new file renamed over the old one, so a reader sees
 * either the old content or the new. A batch holds the lock over many writes and publishes once; a
 * snapshot keeps reads of its path on one loaded document.
 */
#include "PrivateProfile.h"

#include "Codepage.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>

namespace platform {
namespace {

// Tells one state of a file from another. The change time is included because it moves even when a
// writer keeps the size and sets the modification time back. Times are joined into nanoseconds: 2
// s and 5 ns give 2,000,000,005.
PrivateProfile::Identity IdentityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// Reads from offset 0 with pread, which leaves the descriptor's own position alone, so the result
// does not depend on earlier reads. An empty file gives an empty string, a read error nullopt.
std::optional<std::string> ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take less than it was given: after 4 of 10 bytes, the loop goes on with the
        // other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits for the lock unless operation says otherwise, starting again when a signal interrupts it.
bool Lock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        // A file system without advisory locks: write unlocked rather than not at all.
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    return true;
}

// "/etc/a.ini" gives "/etc", "/a.ini" gives "/", and a bare "a.ini" gives ".". The staged file
// must lie in this folder, since rename cannot cross file systems.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A written file waiting for its final name. Closing fd does not remove the name, so the holder
// must rename or unlink it.
struct StagedFile {
    UniqueFd fd;
    std::string name;
};

// Staged files are named "." + the file's name + "." + a unique part + ".tmp".
std::string StagePrefix(const std::string& base) {
    return "." + base + ".";
}
constexpr std::string_view kStageSuffix = ".tmp";

// Removes files staged by writers that were killed before they renamed them.
// Only a writer holding the lock of the current file publishes, so while we
// hold it every staged file left in the folder is such a leftover.
void RemoveLeftoverStages(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = StagePrefix(base);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The size test demands a unique part between prefix and suffix, which could otherwise
        // share a dot: for "a.ini", ".a.ini.tmp" matches both ends but has 10 characters, not more
        // than 7 + 4, and is kept.
        if (name.size() > prefix.size() + kStageSuffix.size() && name.starts_with(prefix) &&
            name.ends_with(kStageSuffix)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Writes data to a new file in folder, under a hidden name of its own.
std::optional<StagedFile> Stage(const std::string& folder, const std::string& base,
                                std::string_view data, mode_t mode) {
    // fchmod sets the exact mode, whatever the umask. fsync comes before the file is given the
    // real name, so that a crash after the rename does not leave that name on unwritten data.
    const auto fill = [&](int fd) {
        return WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    };

    // Unnamed while it is written, so that a program killed meanwhile leaves nothing behind.
    if (UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); fd) {
        static std::atomic<unsigned> counter{0};
        std::string name = folder + "/" + StagePrefix(base) + std::to_string(::getpid()) + "." +
                           std::to_string(counter++) + std::string(kStageSuffix);
        // linkat gives the unnamed file a name through its /proc entry, following that symbolic
        // link to the open file.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
        if (fill(fd.Get()) &&
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return StagedFile{std::move(fd), std::move(name)};
        }
    }

    // Reached when the file system has no unnamed files, or when filling or linking one failed.
    // Here the name exists from the start, so a failed fill must unlink it.
    std::string name = folder + "/" + StagePrefix(base) + "XXXXXX" + std::string(kStageSuffix);
    UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kStageSuffix.size()), O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (!fill(fd.Get())) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return StagedFile{std::move(fd), std::move(name)};
}

// Makes the rename itself durable, as the folder holds the name. A failure is ignored, since the
// new file is already in place.
void SyncFolder(const std::string& folder) {
    if (UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
        ::fsync(fd.Get());
    }
}

// Takes an optional sign and the digits after it, stopping at the first other character: "-12px"
// gives -12, "abc" and "" give 0. Blanks are not skipped. Unsigned arithmetic lets large values
// wrap without undefined behaviour: "4294967295" gives -1.
std::int32_t LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace

PrivateProfile::PrivateProfile() = default;

// Remembers the last path, so repeated calls for one file encode it once. The reference is to a
// member that the next call with another path overwrites; copy it to keep it. The isNull test
// matters because a null QString equals an empty one.
const std::string& PrivateProfile::Encoded(const QString& path) {
    if (path != lastPath_ || lastPath_.isNull()) {
        lastEncoded_ = QFile::encodeName(path).toStdString();
        lastPath_ = path;
    }
    return lastEncoded_;
}
PrivateProfile::~PrivateProfile() = default;

std::int32_t PrivateProfile::ReadInt(const QString& path, std::string_view section,
                                     std::string_view key, std::int32_t defaultValue) {
    const ProfileDocument* document = Current(Encoded(path));
    const auto value = document != nullptr ? document->Find(section, key) : std::nullopt;
    return value ? LeadingNumber(*value) : defaultValue;
}

std::string PrivateProfile::ReadString(const QString& path, std::string_view section,
                                       std::string_view key, std::string_view defaultValue,
                                       std::size_t bufferSize) {
    const ProfileDocument* document = Current(Encoded(path));
    const auto found = document != nullptr ? document->Find(section, key) : std::nullopt;
    std::string_view value = found.value_or(defaultValue);
    if (bufferSize == 0) return {};
    // One byte is kept back for a terminator, so a size of 10 leaves at most 9 bytes of text. The
    // default value is cut in the same way.
    value = value.substr(0, AnsiPrefixLength(value, bufferSize - 1));
    return std::string(value.substr(0, value.find('\0')));
}

bool PrivateProfile::WriteString(const QString& qpath, std::string_view section,
                                 std::string_view key, std::string_view value) {
    const std::string path = Encoded(qpath);
    assert(!(batch_ && !batch_->writes && batch_->path == path) && "no writes in a snapshot");
    // Inside a write batch on this path the change stays in memory, and true means only that it
    // was taken; Commit tells whether it reached the disk.
    if (batch_ && batch_->writes && batch_->path == path) {
        if (batch_->file == nullptr) return false;
        batch_->file->document.Set(section, key, value);
        return true;
    }
    std::optional<LockedFile> lock = LockForUpdate(path);
    if (!lock) return false;
    CachedFile* file = LoadLocked(path, *lock);
    if (file == nullptr) return false;
    file->document.Set(section, key, value);
    return Publish(path, *lock, *file);
}

PrivateProfile::Batch PrivateProfile::BeginBatch(const QString& path) {
    assert(!batch_ && "batches do not nest");
    batch_ = std::make_unique<ActiveBatch>();
    batch_->path = Encoded(path);
    batch_->writes = true;
    batch_->lock = LockForUpdate(batch_->path);
    // When the lock or the load fails, file stays null: writes in the batch and its Commit then
    // return false.
    if (batch_->lock) batch_->file = LoadLocked(batch_->path, *batch_->lock);
    return Batch(*this);
}

PrivateProfile::Batch::~Batch() {
    Commit();
}

bool PrivateProfile::Batch::Commit() {
    if (!open_) return written_;
    open_ = false;
    // Taking the batch out of the owner ends it there, and the lock is released when this local
    // goes, after Publish. A second Commit returns the first one's result.
    const std::unique_ptr<ActiveBatch> batch = std::move(owner_.batch_);
    written_ = batch->file != nullptr && owner_.Publish(batch->path, *batch->lock, *batch->file);
    return written_;
}

PrivateProfile::Snapshot PrivateProfile::BeginSnapshot(const QString& path) {
    assert(!batch_ && "batches do not nest");
    batch_ = std::make_unique<ActiveBatch>();
    batch_->path = Encoded(path);
    // No lock is taken: other writers may replace the file meanwhile, while reads here keep to
    // this document.
    batch_->file = Fresh(batch_->path);
    return Snapshot(*this);
}

PrivateProfile::Snapshot::~Snapshot() {
    owner_.batch_.reset();
}

const ProfileDocument* PrivateProfile::Current(const std::string& path) {
    // Reads inside a write batch see its unpublished changes. If that batch could not load the
    // file, they fall through to the disk.
    if (batch_ && batch_->path == path) {
        // A snapshot of a missing file reads as missing, without looking again.
        if (batch_->file != nullptr || !batch_->writes) {
            return batch_->file != nullptr ? &batch_->file->document : nullptr;
        }
    }
    CachedFile* file = Fresh(path);
    return file != nullptr ? &file->document : nullptr;
}

PrivateProfile::CachedFile* PrivateProfile::Fresh(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        cache_.erase(path);
        return nullptr;
    }
    // The entry's open descriptor keeps the inode from being freed, so its number cannot be reused
    // by a new file that would then pass for the cached one.
    if (const auto it = cache_.find(path);
        it != cache_.end() && it->second.held && it->second.identity == IdentityOf(st)) {
        return &it->second;
    }

    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened;
    std::optional<std::string> bytes;
    if (fd && ::fstat(fd.Get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
        bytes = ReadAll(fd.Get());
    }
    if (!bytes) {
        cache_.erase(path);
        return nullptr;
    }
    CachedFile& file = cache_[path];
    file.held = std::move(fd);
    // The identity comes from the opened file, not the earlier stat, since the path may have been
    // given to another file in between.
    file.identity = IdentityOf(opened);
    file.document = ProfileDocument::Parse(*bytes);
    return &file;
}

std::optional<PrivateProfile::LockedFile> PrivateProfile::LockForUpdate(const std::string& path) {
    // A writer that replaced the file while we waited for its lock leaves us
    // holding the lock of a file that is no longer there: take the new one's.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Creates a missing file empty, so that there is something to lock. Reading access is
        // enough, as content is never written in place.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
        if (!fd || !Lock(fd.Get(), LOCK_EX)) return std::nullopt;
        struct stat held, current;
        if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) return std::nullopt;
        if (::stat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev &&
            current.st_ino == held.st_ino) {
            RemoveLeftoverStages(FolderOf(path), NameOf(path));
            return LockedFile{std::move(fd), IdentityOf(held), held.st_mode & 07777};
        }
    }
    return std::nullopt;
}

PrivateProfile::CachedFile* PrivateProfile::LoadLocked(const std::string& path,
                                                       const LockedFile& lock) {
    CachedFile& file = cache_[path];
    // The cached document is current, so it is used without reading the file again.
    if (file.held && file.identity == lock.identity) return &file;
    std::optional<std::string> bytes = ReadAll(lock.fd.Get());
    if (!bytes) {
        cache_.erase(path);
        return nullptr;
    }
    file.held.Reset();
    file.identity = lock.identity;
    file.document = ProfileDocument::Parse(*bytes);
    return &file;
}

// Replaces the file with the document's text, keeping the old permission bits. The caller's lock
// on the old file must last until this returns.
bool PrivateProfile::Publish(const std::string& path, LockedFile& lock, CachedFile& file) {
    const std::string folder = FolderOf(path);
    std::optional<StagedFile> staged =
        Stage(folder, NameOf(path), file.document.Serialize(), lock.mode);
    struct stat st;
    // The new file is locked before it takes the name, so that a writer who
    // opens it at once waits until this one is done.
    const bool published = staged && Lock(staged->fd.Get(), LOCK_EX) &&
                           ::rename(staged->name.c_str(), path.c_str()) == 0;
    if (!published) {
        if (staged) ::unlink(staged->name.c_str());
        // The document holds changes that never reached the disk; dropping the entry makes the
        // next read load the real file. The reference file is dangling from here on.
        cache_.erase(path);
        return false;
    }
    SyncFolder(folder);
    // Taken after the rename, which may alter the change time; an earlier identity could fail to
    // match at the next read. If fstat fails, the write still counts and only the cache entry
    // goes.
    if (::fstat(staged->fd.Get(), &st) != 0) {
        cache_.erase(path);
        return true;
    }
    file.identity = IdentityOf(st);
    file.held = std::move(staged->fd);
    Lock(file.held.Get(), LOCK_UN);
    return true;
}

}  // namespace platform
