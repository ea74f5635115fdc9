#pragma once

#include "changes/TextCache.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace changes {

// What the server said identifies the version of a page it sent last (its
// ETag and Last-Modified), which a conditional request sends back.
struct PageValidators {
    std::string etag;
    std::string lastModified;
    bool Empty() const { return etag.empty() && lastModified.empty(); }
    bool operator==(const PageValidators&) const = default;
};

// The validators of each page's latest text, in a small file beside the file
// of its texts, which they are bound to: they count only while that file is
// the one they were kept with (its last bytes, the texts' checksum, are
// written into theirs). So a page whose texts are gone, damaged or replaced by
// another measurement has none, and its next request is a plain one. The file
// is versioned on its first line; one of another version reads as none.
class ValidatorStore {
public:
    explicit ValidatorStore(const TextCache& texts) : texts_(texts) {}

    // None when none are kept, or not with the address's texts as they stand.
    std::optional<PageValidators> Read(const QString& address) const;
    // Keeps them with the latest text just stored; empty ones are forgotten.
    // False when they could not be kept (and none are then).
    bool Keep(const QString& address, const PageValidators& validators);
    void Forget(const QString& address);
    // The names of the files of validators there are now, in one look at the folder,
    // and whether an address's file is among them: a patrol reads or removes the
    // validators only of the pages that have any.
    QSet<QString> KeptFiles() const;
    bool Among(const QSet<QString>& files, const QString& address) const;
    // Removes the validators of every address not in addresses (the register, at close).
    void RemoveAllBut(const QStringList& addresses);

private:
    QString FileOf(const QString& address) const;
    // The last bytes of the address's file of texts; none without one.
    std::optional<QByteArray> TextsMark(const QString& address) const;

    const TextCache& texts_;
};

}  // namespace changes
