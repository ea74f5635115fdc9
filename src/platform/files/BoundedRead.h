#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// The bytes of a file that something else could have put in place: opened
// without following a link and without blocking (a FIFO opens at once), taken
// only as a regular file, and read to at most `limit` bytes. None when there
// is no such file or it cannot be read; an empty array when it holds more
// than `limit` bytes (a file that grows while it is read too).
std::optional<QByteArray> ReadRegularFile(const QString& path, std::int64_t limit);

// Whether the folder is one only this user can change: a folder (not a link
// to one) owned by this user, writable by neither group nor others.
bool IsPrivateFolder(const QString& path);

}  // namespace platform
