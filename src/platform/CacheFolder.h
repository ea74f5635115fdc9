#pragma once

#include <QString>

namespace platform {

// The folder in which the program keeps what it can always make again (the
// texts of the pages it watches): the user's cache folder, never a folder a
// test does not own.
class CacheFolder {
public:
    virtual ~CacheFolder() = default;
    // The program's folder in the user's cache folder, made or not; empty when
    // the user has no cache folder (no home).
    virtual QString Path() const = 0;
};

// $XDG_CACHE_HOME/pagolin when that is an absolute path, else ~/.cache/pagolin.
class XdgCacheFolder final : public CacheFolder {
public:
    QString Path() const override;
};

}  // namespace platform
