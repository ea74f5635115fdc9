#pragma once

#include "platform/files/UniqueFd.h"

#include <QByteArray>
#include <QString>

namespace results {

// The change pages handed to the default browser, as files in a private folder
// of the temporary folder. A browser may read a page long after it was handed
// one, so each stays until the program ends; every end of the program removes
// them (RemoveAll), and a start removes those of runs that ended without doing
// so (RemoveStale). A running program holds a lock on its folder's lock file,
// which tells its folder from one left behind.
class ChangePages {
public:
    // temporaryFolder: where the folder of pages is made; empty: the system's
    // temporary folder (TMPDIR) at the time.
    explicit ChangePages(QString temporaryFolder);
    ~ChangePages();
    ChangePages(const ChangePages&) = delete;
    ChangePages& operator=(const ChangePages&) = delete;

    // The program's, in the system's temporary folder.
    static ChangePages& OfProgram();

    // The page as a new file; its path, or empty when it could not be written.
    QString Write(const QByteArray& page);
    // Every page written, and the folder.
    void RemoveAll();
    // The folders of runs of this user that are over, in the temporary folder.
    static void RemoveStale(const QString& temporaryFolder);

private:
    bool MakeFolder();

    QString temporaryFolder_;
    QString folder_;  // empty until the first page
    platform::UniqueFd lock_;
    int written_ = 0;
};

}  // namespace results
