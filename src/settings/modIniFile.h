#pragma once

#include "PrivateProfile.h"
#include "platform/files/ProgramFolder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace platform {
class MessageBoxes;
}

namespace settings {

// The settings file "iniPGL.ini" beside the program, one key per call.
class modIniFile {
public:
    // The file of the program's folder, read and written by an engine of its own.
    explicit modIniFile(const platform::ProgramFolder& folder)
        : owned_(std::make_unique<settings::PrivateProfile>()),
          folder_(folder),
          profile_(*owned_) {}
    // The same file through a given engine, which tests and tools share between files.
    modIniFile(const platform::ProgramFolder& folder, settings::PrivateProfile& profile)
        : folder_(folder), profile_(profile) {}

    // The program's folder, a "/" unless it ends in one, and "iniPGL.ini".
    // Empty, so that nothing is read or written, when the folder's name cannot
    // be held as text: it would lead to another folder's file.
    QString IniFilePath() const;

    // Whether a write can keep the settings: the file, or its folder when
    // there is no file yet, takes a write. Writes nothing.
    bool IniFileWritable() const;

    // The number the value begins with; the default when the file, the section
    // or the key is missing.
    std::int32_t IniReadInt(const QString& section, const QString& key,
                            std::int32_t defaultValue) const;

    // The value, cut to its first 255 bytes of code-page text; the default when
    // the file, the section or the key is missing.
    QString IniReadString(const QString& section, const QString& key,
                          const QString& defaultValue) const;
    // The same with room for a value of up to bufferSize - 1 bytes.
    QString IniReadString(const QString& section, const QString& key, const QString& defaultValue,
                          std::size_t bufferSize) const;
    // The names of the section's keys, in the file's order.
    QStringList IniReadKeys(const QString& section) const;

    // True when the file was written (or, inside a batch, the key was taken).
    bool IniWriteString(const QString& section, const QString& key, const QString& value) const;
    // Removes the key; true when the file was written (or, inside a batch, the removal was taken).
    bool IniDeleteKey(const QString& section, const QString& key) const;

    // Until the returned batch ends, writes to the settings file collect and
    // then land as one replacement of the file.
    [[nodiscard]] settings::PrivateProfile::Batch BeginWriteBatch() const {
        return profile_.BeginBatch(IniFilePath());
    }

    // Until the returned snapshot ends, reads of the settings file come from
    // one copy of it, taken now: a run of reads sees the file whole.
    [[nodiscard]] settings::PrivateProfile::Snapshot BeginReadSnapshot() const {
        return profile_.BeginSnapshot(IniFilePath());
    }

private:
    std::unique_ptr<settings::PrivateProfile> owned_;
    const platform::ProgramFolder& folder_;
    settings::PrivateProfile& profile_;
};

// At start: says once that the settings file cannot be written, so that the
// user knows that nothing entered in this run will be kept.
void SayWhenSettingsCannotBeKept(const modIniFile& ini, platform::MessageBoxes& messages);

// What the program says when a write of the settings file failed: that it
// failed, then what that means for the user (consequence, lines ended by CR LF).
QString CouldNotWrite(const QString& consequence);

// A settings value that a 16-bit field holds: the value, or the field's default
// when it does not fit.
std::int16_t FitInt16(std::int32_t value, std::int16_t defaultValue);

}  // namespace settings
