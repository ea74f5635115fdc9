#pragma once

#include <QString>

namespace platform {

// The folder that holds the running program file. The settings file and the
// download file live there.
class ProgramFolder {
public:
    virtual ~ProgramFolder() = default;
    virtual QString Path() const = 0;
    // False when the folder's name is no text in the encoding of file names
    // (UTF-8): Path() then names some other folder, where nothing of the
    // program's may be kept.
    virtual bool PathIsExact() const { return true; }
};

// The real folder: that of /proc/self/exe, read once.
class RunningProgramFolder final : public ProgramFolder {
public:
    RunningProgramFolder();
    QString Path() const override { return path_; }
    bool PathIsExact() const override { return exact_; }

private:
    QString path_;
    bool exact_ = true;
};

// The running program's own file, from /proc/self/exe.
QString RunningProgramFile();

// The folder's path, a "/" unless it already ends in one, and the file name.
QString FileInProgramFolder(const ProgramFolder& folder, const QString& fileName);

// The files the program keeps in its folder (the settings file, the download
// file) follow one rule: none, so that nothing is read, written or deleted, when
// the folder's name cannot be held as text; it would lead to another folder.
// The folder's path, or empty.
QString KeepingFolder(const ProgramFolder& folder);
// The kept file's path, or empty.
QString KeptFile(const ProgramFolder& folder, const QString& fileName);

}  // namespace platform
