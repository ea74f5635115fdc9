#include "StagedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".tmp";

std::string Prefix(const std::string& name) {
    return "." + name + ".";
}

std::string UniqueTempPath(const std::string& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return folder + "/" + Prefix(name) + std::to_string(::getpid()) + "." +
           std::to_string(counter++) + std::string(kSuffix);
}

// Gives an unnamed file the name path; fails with EEXIST when path is taken.
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc; AT_EMPTY_PATH needs a capability that few processes have.
    return errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

std::optional<StagedFile> StagedFile::Create(const std::string& folder, const std::string& name,
                                             mode_t mode) {
    if (UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)); fd) {
        return StagedFile(std::move(fd), folder, name, {});
    }
    // Not mkstemp: it fixes the mode at 0600, and only the kernel may apply the umask, which
    // cannot be read without changing it for every thread.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = UniqueTempPath(folder, name);
        UniqueFd fd(::open(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd) return StagedFile(std::move(fd), folder, name, std::move(temp));
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<StagedFile> StagedFile::CreateNamed(const std::string& folder,
                                                  const std::string& name, mode_t mode) {
    std::string path = folder + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return std::nullopt;
    StagedFile file(std::move(fd), folder, name, std::move(path));
    file.named_ = true;
    return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      written_(other.written_),
      extent_(other.extent_),
      named_(other.named_) {}

StagedFile::~StagedFile() {
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

bool StagedFile::Write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_.Get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        written_ += n;
        extent_ = std::max(extent_, written_);
    }
    return true;
}

bool StagedFile::Rewind() {
    if (!fd_ || ::lseek(fd_.Get(), 0, SEEK_SET) != 0) return false;
    written_ = 0;
    return true;
}

bool StagedFile::Publish(FinalName expected) {
    if (!fd_) return false;
    if (extent_ > written_) {
        if (::ftruncate(fd_.Get(), written_) != 0) return false;
        extent_ = written_;
    }
    if (named_) {
        tempPath_.clear();
        return true;
    }
    const std::string target = folder_ + "/" + name_;
    if (tempPath_.empty()) {
        if (expected == FinalName::Free && LinkUnnamed(fd_.Get(), target)) return true;
        // An unnamed file needs a name of its own before it can be renamed over the old one.
        std::string temp = UniqueTempPath(folder_, name_);
        if (!LinkUnnamed(fd_.Get(), temp)) return false;
        tempPath_ = std::move(temp);
    }
    if (::rename(tempPath_.c_str(), target.c_str()) != 0) return false;
    tempPath_.clear();
    return true;
}

void StagedFile::RemoveLeftovers(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = Prefix(name);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found(entry->d_name);
        if (found.size() > prefix.size() + kSuffix.size() && found.starts_with(prefix) &&
            found.ends_with(kSuffix)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace platform
