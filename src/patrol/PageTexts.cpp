/*
 * Builds a text cache from the user's cache root and the program's folder.
 */
#include "PageTexts.h"

namespace patrol {

std::optional<changes::TextCache> PageTextsOf(const platform::Services& services) {
    const QString root = services.cacheFolder.Path();
    const QString folder = platform::KeepingFolder(services.folder);
    // Without either path callers skip the texts; a patrol still measures sizes.
    if (root.isEmpty() || folder.isEmpty()) return std::nullopt;
    return changes::TextCache(root, folder);
}

}  // namespace patrol
