#include "PrivateProfile.h"

#include "platform/files/StagedFile.h"
#include "text/Codepage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <thread>

namespace settings {
namespace {

PrivateProfile::Identity IdentityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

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

using SteadyClock = std::chrono::steady_clock;

// An exclusive lock, waited for until deadline at most.
bool Lock(int fd, SteadyClock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without advisory locks: write unlocked rather than not at all.
        if (errno != EWOULDBLOCK) return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
        if (SteadyClock::now() >= deadline) return false;
        // Short and even, so that no waiter is passed over for long.
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write replaces: the path, or the file its chain of symbolic links
// leads to, which may be missing yet. Nothing for a loop.
std::optional<std::string> WriteTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(n));
        target = link.starts_with('/') ? link : FolderOf(target) + "/" + link;
    }
    return std::nullopt;
}

// Gives a replacement the old file's owner and group where the writer may (root
// writing a user's file leaves it the user's); where it may not, the new file is
// the writer's, as any file it makes.
void KeepOwner(int fd, uid_t owner, gid_t group) {
    if (owner != ::geteuid() || group != ::getegid()) {
        [[maybe_unused]] const int ignored = ::fchown(fd, owner, group);
    }
}

void SyncFolder(const std::string& folder) {
    if (platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
        ::fsync(fd.Get());
    }
}

// A value read as the private-profile functions read a number: an optional sign,
// then digits, wrapping to 32 bits; 0 when it begins with none.
std::int32_t ProfileInt(std::string_view text) {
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

PrivateProfile::PrivateProfile(std::chrono::milliseconds lockWait) : lockWait_(lockWait) {}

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
    return value ? ProfileInt(*value) : defaultValue;
}

std::string PrivateProfile::ReadString(const QString& path, std::string_view section,
                                       std::string_view key, std::string_view defaultValue,
                                       std::size_t bufferSize) {
    const ProfileDocument* document = Current(Encoded(path));
    const auto found = document != nullptr ? document->Find(section, key) : std::nullopt;
    std::string_view value = found.value_or(defaultValue);
    if (bufferSize == 0) return {};
    value = value.substr(0, text::AnsiPrefixLength(value, bufferSize - 1));
    return std::string(value.substr(0, value.find('\0')));
}

bool PrivateProfile::WriteString(const QString& path, std::string_view section,
                                 std::string_view key, std::string_view value) {
    return Update(path, [&](ProfileDocument& document) { document.Set(section, key, value); });
}

std::vector<std::string> PrivateProfile::ReadKeys(const QString& path, std::string_view section) {
    const ProfileDocument* document = Current(Encoded(path));
    return document != nullptr ? document->Keys(section) : std::vector<std::string>();
}

bool PrivateProfile::DeleteKey(const QString& path, std::string_view section,
                               std::string_view key) {
    return Update(path, [&](ProfileDocument& document) { document.Remove(section, key); });
}

bool PrivateProfile::Update(const QString& qpath,
                            const std::function<void(ProfileDocument&)>& change) {
    const std::string path = Encoded(qpath);
    assert(!(batch_ && !batch_->writes && batch_->path == path) && "no writes in a snapshot");
    if (batch_ && batch_->writes && batch_->path == path) {
        if (batch_->file == nullptr) return false;
        change(batch_->file->document);
        return true;
    }
    std::optional<LockedFile> lock = LockForUpdate(path);
    if (!lock) return false;
    CachedFile* file = LoadLocked(path, *lock);
    if (file == nullptr) return false;
    change(file->document);
    return Publish(path, *lock, *file);
}

bool PrivateProfile::Writable(const QString& path) {
    const std::optional<std::string> target = WriteTarget(Encoded(path));
    if (!target) return false;
    struct stat st;
    off_t size = 0;
    if (::stat(target->c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        size = st.st_size;
    } else if (errno != ENOENT) {
        return false;
    }
    if (::faccessat(AT_FDCWD, FolderOf(*target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    // The bits allow it; a full disk or a quota may not. The room of the file
    // as it is, and of the few rows a run adds, is written and given back.
    constexpr off_t kRoomForARun = 4096;
    std::optional<platform::StagedFile> staged =
        platform::StagedFile::Create(FolderOf(*target), NameOf(*target));
    return staged &&
           staged->Write(std::string(static_cast<std::size_t>(size + kRoomForARun), ' ')) &&
           ::fsync(staged->Fd()) == 0;
}

PrivateProfile::Batch PrivateProfile::BeginBatch(const QString& path) {
    assert(!batch_ && "batches do not nest");
    batch_ = std::make_unique<ActiveBatch>();
    batch_->path = Encoded(path);
    batch_->writes = true;
    batch_->lock = LockForUpdate(batch_->path);
    if (batch_->lock) batch_->file = LoadLocked(batch_->path, *batch_->lock);
    return Batch(*this);
}

PrivateProfile::Batch::~Batch() {
    Commit();
}

bool PrivateProfile::Batch::Commit() {
    return owner_.Close(*this, true);
}

bool PrivateProfile::Batch::Rehearse() {
    return owner_.Close(*this, false);
}

bool PrivateProfile::Close(Batch& closing, bool publish) {
    if (!closing.open_) return closing.written_;
    closing.open_ = false;
    const std::unique_ptr<ActiveBatch> batch = std::move(batch_);
    if (batch->file == nullptr) return closing.written_ = false;
    if (publish) return closing.written_ = Publish(batch->path, *batch->lock, *batch->file);
    const std::string folder = FolderOf(batch->lock->target);
    std::optional<platform::StagedFile> staged =
        platform::StagedFile::Create(folder, NameOf(batch->lock->target));
    const bool fits =
        staged && staged->Write(batch->file->document.Serialize()) && ::fsync(staged->Fd()) == 0;
    // The copy holds writes the file never took.
    cache_.erase(batch->path);
    // Nothing was written to the file itself.
    closing.written_ = false;
    return fits;
}

PrivateProfile::Snapshot PrivateProfile::BeginSnapshot(const QString& path) {
    assert(!batch_ && "batches do not nest");
    batch_ = std::make_unique<ActiveBatch>();
    batch_->path = Encoded(path);
    batch_->file = Fresh(batch_->path);
    return Snapshot(*this);
}

PrivateProfile::Snapshot::~Snapshot() {
    owner_.batch_.reset();
}

const ProfileDocument* PrivateProfile::Current(const std::string& path) {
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
    if (const auto it = cache_.find(path);
        it != cache_.end() && it->second.held && it->second.identity == IdentityOf(st)) {
        return &it->second;
    }

    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    file.identity = IdentityOf(opened);
    file.document = ProfileDocument::Parse(*bytes);
    return &file;
}

std::optional<PrivateProfile::LockedFile> PrivateProfile::LockForUpdate(
    const std::string& path) const {
    const SteadyClock::time_point deadline = SteadyClock::now() + lockWait_;
    // A writer that replaced the file while we waited for its lock leaves us
    // holding the lock of a file that is no longer there: take the new one's.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::optional<std::string> target = WriteTarget(path);
        if (!target) return std::nullopt;
        // Opened for writing, so that a file the user may not write is refused here. Not
        // followed: a link put in its place since it was resolved is resolved again.
        platform::UniqueFd fd(
            ::open(target->c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!fd && errno == ELOOP) continue;
        if (!fd || !Lock(fd.Get(), deadline)) return std::nullopt;
        struct stat held, current;
        if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) return std::nullopt;
        if (::lstat(target->c_str(), &current) == 0 && current.st_dev == held.st_dev &&
            current.st_ino == held.st_ino) {
            // Only a writer holding this lock publishes, so whatever is staged now was left by a
            // killed one.
            platform::StagedFile::RemoveLeftovers(FolderOf(*target), NameOf(*target));
            return LockedFile{std::move(fd), IdentityOf(held), held.st_mode & 0777,
                              held.st_uid,   held.st_gid,      *target};
        }
    }
    return std::nullopt;
}

PrivateProfile::CachedFile* PrivateProfile::LoadLocked(const std::string& path,
                                                       const LockedFile& lock) {
    CachedFile& file = cache_[path];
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

bool PrivateProfile::Publish(const std::string& path, LockedFile& lock, CachedFile& file) {
    const std::string folder = FolderOf(lock.target);
    std::optional<platform::StagedFile> staged =
        platform::StagedFile::Create(folder, NameOf(lock.target));
    if (staged) KeepOwner(staged->Fd(), lock.owner, lock.group);
    // The new file is locked before it takes the name, so that a writer who
    // opens it at once waits until this one is done.
    const bool published = staged && staged->Write(file.document.Serialize()) &&
                           ::fchmod(staged->Fd(), lock.mode) == 0 && ::fsync(staged->Fd()) == 0 &&
                           Lock(staged->Fd(), SteadyClock::now() + lockWait_) && staged->Publish();
    struct stat st;
    if (!published || ::fstat(staged->Fd(), &st) != 0) {
        cache_.erase(path);
        return published;
    }
    SyncFolder(folder);
    file.identity = IdentityOf(st);
    file.held = staged->ReleaseFd();
    ::flock(file.held.Get(), LOCK_UN);
    return true;
}

}  // namespace settings
