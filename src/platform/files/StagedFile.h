#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A new file that takes its final name only when it is complete, so that a
// reader of that name sees the old file or the new one, never a part of it.
// While it is written it has no name at all where the file system allows
// that (O_TMPFILE), and otherwise a hidden one: "." + the final name + "." +
// a unique part + ".tmp", which RemoveLeftovers finds after a crash.
class StagedFile {
public:
    // A file in folder that will be published as folder/name, created with
    // mode as open() creates files: less the umask or the folder's default ACL.
    static std::optional<StagedFile> Create(const std::string& folder, const std::string& name,
                                            mode_t mode = 0600);

    // A new file under its final name from the start, for a name expected free
    // whose readers take a part of a file for a damaged one (a file that ends
    // with its checksum): a third of the cost of a staged file. None when the
    // name is taken; until it is published it is removed when it goes.
    static std::optional<StagedFile> CreateNamed(const std::string& folder, const std::string& name,
                                                 mode_t mode = 0600);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    int Fd() const { return fd_.Get(); }
    bool Write(std::string_view data);
    // Starts the file over for new content, which is written again from its
    // beginning: overwriting the old bytes costs a tenth of a new file or of
    // cutting it short first. What is left past the new end is cut off when the
    // file is published.
    bool Rewind();

    // What the caller expects to find at the final name when the file takes it.
    enum class FinalName { Taken, Free };

    // Gives the file its final name, replacing whatever had it. The descriptor
    // stays open and refers to the published file. A name expected free is
    // taken in one step where it is (one link, no rename, a third of the cost
    // of a new file); found taken after all, it is replaced as any other.
    bool Publish(FinalName expected = FinalName::Taken);
    UniqueFd ReleaseFd() { return std::move(fd_); }

    // Deletes the hidden files of stagings that never got their final name.
    // Only call it while no one else can be staging that name.
    static void RemoveLeftovers(const std::string& folder, const std::string& name);

private:
    StagedFile(UniqueFd fd, std::string folder, std::string name, std::string tempPath)
        : fd_(std::move(fd)),
          folder_(std::move(folder)),
          name_(std::move(name)),
          tempPath_(std::move(tempPath)) {}

    UniqueFd fd_;
    std::string folder_;
    std::string name_;
    std::string tempPath_;  // empty while the file has no name
    off_t written_ = 0;     // the content's end since the last Rewind
    off_t extent_ = 0;      // the file's end: the furthest any content reached
    bool named_ = false;    // tempPath_ is the final name
};

}  // namespace platform
