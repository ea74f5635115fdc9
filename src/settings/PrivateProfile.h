#pragma once

#include "ProfileDocument.h"
#include "platform/files/UniqueFd.h"

#include <QString>

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace settings {

// The private-profile functions on files of the local file system: read one
// key, write one key. Names and values are bytes of the file's code page.
//
// Every call sees what any other program wrote before it: a parsed copy of each
// file is kept only together with the file's identity (device, inode, size and
// the modification and change times in nanoseconds), which every read compares.
// A held descriptor keeps the copied file's inode alive, so that a replacement
// can never reuse its number.
//
// A write never leaves a torn file: the new text goes to a file in the same
// folder, is flushed to disk and renamed over the old one. Each
// read-modify-write holds an advisory lock on the file, so that writers in
// different programs never lose each other's keys.
//
// A write changes only a file the user may write, as writing it in place
// would: a read-only file is left as it is. A symbolic link stays, and the
// file it leads to is replaced in that file's folder. The new file keeps the
// old one's permission bits (never setuid, setgid or sticky) and, where the
// writer may give it, its owner; a file the first write makes is the user's
// alone (0600).
class PrivateProfile {
public:
    // How long a write waits for another writer's lock before it fails: any
    // process that may read the file can hold that lock.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    explicit PrivateProfile(std::chrono::milliseconds lockWait = kLockWait);
    ~PrivateProfile();
    PrivateProfile(const PrivateProfile&) = delete;
    PrivateProfile& operator=(const PrivateProfile&) = delete;

    // The number the value begins with (an optional sign, then digits, wrapping
    // to 32 bits); 0 when it begins with none; defaultValue when the file, the
    // section or the key is missing.
    std::int32_t ReadInt(const QString& path, std::string_view section, std::string_view key,
                         std::int32_t defaultValue);

    // The value, or defaultValue when the file, the section or the key is
    // missing, cut as a buffer of bufferSize bytes cuts it: to at most
    // bufferSize - 1 bytes, never inside a two-byte character, and at a NUL.
    std::string ReadString(const QString& path, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t bufferSize);

    // Sets the key, creating the section and the file when missing. False when
    // the file could not be written.
    bool WriteString(const QString& path, std::string_view section, std::string_view key,
                     std::string_view value);

    // The names of a section's keys, in the file's order; none when the file
    // or the section is missing.
    std::vector<std::string> ReadKeys(const QString& path, std::string_view section);
    // Removes the key, as a write of no value does. False when the file could not be written.
    bool DeleteKey(const QString& path, std::string_view section, std::string_view key);

    // Whether a write could replace the file: it is a regular file the user
    // may write, or missing, and its folder takes a new file as large as the
    // file and some more, down to the disk (a full file system refuses it).
    // Leaves nothing behind.
    bool Writable(const QString& path);

    // A run of writes to one file that lands as one replacement of the file,
    // under one lock. Reads of that file inside the run see its writes.
    class Batch {
    public:
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Writes the file now; the destructor does so when nobody did. False
        // when the file could not be written.
        bool Commit();
        // Writes the new text down to the disk beside the file, and throws it
        // away: whether a commit would succeed now, the file left as it was.
        bool Rehearse();

    private:
        friend class PrivateProfile;
        explicit Batch(PrivateProfile& owner) : owner_(owner) {}
        PrivateProfile& owner_;
        bool open_ = true;
        bool written_ = false;
    };
    [[nodiscard]] Batch BeginBatch(const QString& path);

    // A run of reads of one file from one copy of it, taken when the run
    // begins: the run sees the file whole, as it was then, and checks it once
    // instead of at every read. Only reads belong in it.
    class Snapshot {
    public:
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        friend class PrivateProfile;
        explicit Snapshot(PrivateProfile& owner) : owner_(owner) {}
        PrivateProfile& owner_;
    };
    [[nodiscard]] Snapshot BeginSnapshot(const QString& path);

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    struct CachedFile {
        platform::UniqueFd held;
        Identity identity;
        ProfileDocument document;
    };
    struct LockedFile {
        platform::UniqueFd fd;
        Identity identity;
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        std::string target;  // the file the links of the path lead to
    };
    struct ActiveBatch {
        std::string path;
        bool writes = false;  // a write batch; otherwise a read snapshot
        std::optional<LockedFile> lock;
        CachedFile* file = nullptr;
    };

    // A read-modify-write of the file's document, or a change inside the running batch.
    bool Update(const QString& path, const std::function<void(ProfileDocument&)>& change);
    std::optional<LockedFile> LockForUpdate(const std::string& path) const;
    const std::string& Encoded(const QString& path);
    const ProfileDocument* Current(const std::string& path);
    CachedFile* Fresh(const std::string& path);
    CachedFile* LoadLocked(const std::string& path, const LockedFile& lock);
    bool Publish(const std::string& path, LockedFile& lock, CachedFile& file);
    bool Close(Batch& batch, bool publish);

    std::chrono::milliseconds lockWait_;
    std::unordered_map<std::string, CachedFile> cache_;
    // The last path asked for, and its file-system form: callers ask for one
    // file many thousand times in a row.
    QString lastPath_;
    std::string lastEncoded_;
    std::unique_ptr<ActiveBatch> batch_;
};

}  // namespace settings
