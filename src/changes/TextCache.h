#pragma once

#include "changes/PageText.h"
#include "platform/files/StagedFile.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace changes {

// The two texts kept of a page. A text never stored, or in a file that is
// missing, damaged or unreadable, is unknown.
struct StoredTexts {
    std::optional<PageText> accepted;  // the text when the page's size was last accepted
    std::optional<PageText> latest;    // the text the last measurement found
    // When each was taken from the page, in milliseconds since 1970 UTC; 0: not known
    // (a text stored before the files said).
    std::int64_t acceptedTaken = 0;
    std::int64_t latestTaken = 0;

    // The same texts, whenever they were taken.
    bool operator==(const StoredTexts& other) const {
        return accepted == other.accepted && latest == other.latest;
    }
};

// Whether storing the latest text also makes it the accepted one, when none is known:
// a page whose size is unchanged is still the page its user accepted.
enum class Adopt { No, IfNoneAccepted };

// The accepted and latest texts of each page of one copy of the program. They
// live in a folder of the cache root named by a hash of the program folder,
// beside a file that names that folder, so that two copies never mix; one file
// per address, named by a hash of the address (an address never becomes a
// path), replaced whole. Each file holds its address, when each text was taken,
// and both texts, at most kMaxTextBytes each, behind their lengths, and ends
// with a checksum, so that a damaged file reads as unknown. Files are taken
// only as regular files, read within their bound, and only from a cache root
// and folder that this user owns and nobody else may write: any other reads as
// unknown and takes nothing. No operation throws: a write that fails returns
// false and removes what was stored of the address, so that it reads as unknown
// rather than stale.
class TextCache {
public:
    // root: the program's cache folder (platform::CacheFolder), holding every copy's texts.
    TextCache(QString root, const QString& programFolder);

    // The texts an address holds once its latest is stored, where they stand.
    using Seen = std::function<void(const TextView* accepted, const TextView& latest)>;
    // Whether texts may be stored of an address, or its caller knows none are
    // (no file of it was there when it looked, and nothing wrote one since).
    enum class Existing { Maybe, None };
    // seen, when given and the store succeeded: called with the texts the
    // address holds now, so that a caller comparing them needs no second read
    // of the file and no copy. The text is taken rather than copied: a page's may be 4 MiB.
    bool StoreLatest(const QString& address, PageText text, Adopt adopt = Adopt::No,
                     const Seen& seen = {}, Existing existing = Existing::Maybe);
    // The last measurement found no text (it failed, or its mode reads none): the
    // latest text is unknown, so that no stale one passes for it.
    bool ForgetLatest(const QString& address);
    // The latest text becomes the accepted one; false when no latest text is known.
    bool AcceptLatest(const QString& address);
    // The text becomes the accepted one, and the latest too: it is the page as just measured.
    bool Accept(const QString& address, const PageText& text);
    StoredTexts Read(const QString& address) const;
    // Removes the texts of every address not in addresses (the register, at close).
    void RemoveAllBut(const QStringList& addresses);

    // The names of the files of texts in the folder, in one look at it (a first
    // patrol finds none, and need not look for each page's); Among: whether an
    // address's file is among them.
    QSet<QString> KeptFiles() const;
    bool Among(const QSet<QString>& files, const QString& address) const;
    // The names of the files in the folder that end in suffix, in one look at it.
    QSet<QString> FilesEndingIn(const QString& suffix) const;

    // The folder of this copy of the program.
    const QString& Folder() const { return folder_; }
    // The file of an address in it.
    QString FileOf(const QString& address) const;

private:
    using FinalName = platform::StagedFile::FinalName;
    struct FileTexts {
        std::optional<TextView> accepted;
        std::optional<TextView> latest;
    };

    static std::optional<PageText> Copy(const std::optional<TextView>& view) {
        if (!view) return std::nullopt;
        return PageText{std::string(view->text), view->cut};
    }
    static StoredTexts Stored(const FileTexts& texts) {
        return {Copy(texts.accepted), Copy(texts.latest),
                texts.accepted ? texts.accepted->taken : 0, texts.latest ? texts.latest->taken : 0};
    }
    // When a text is taken, as the files keep it.
    static std::int64_t Now();

    // The bytes of an address's file: none when there is no readable file,
    // empty when it is larger than a file of texts can be.
    std::optional<QByteArray> Load(const QString& address) const;
    // The texts in such bytes; none when they are not a whole file of this address.
    static std::optional<FileTexts> Parse(const QByteArray& file, const QByteArray& address);
    // Either text may be none; both may be one text.
    bool Write(const QString& address, const TextView* accepted, const TextView* latest,
               FinalName file = FinalName::Taken);
    bool Ours() const;
    bool Private() const;
    bool MakeFolder();

    QString folder_;
    QByteArray programFolder_;
    // The folder is known to be this program folder's: found once for a cache and
    // the copies made of it (a patrol's pages each take one to a worker), since
    // nobody else can change a private folder meanwhile.
    std::shared_ptr<std::atomic<bool>> ours_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace changes
