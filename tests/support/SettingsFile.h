#pragma once

#include <QByteArray>

#include <vector>

namespace testing {

// One register entry as the settings file holds it. Each value is written as
// it stands, so that a file may hold what the program itself never writes
// ("03", "7kB", a flag of 5); names and addresses are bytes (Cp932 makes them
// of Japanese text).
struct StoredEntry {
    QByteArray name;
    QByteArray url;
    QByteArray check = "1";
    QByteArray mode = "2";
    QByteArray size = "1";
};

// Section List as the program writes it: the count, then each entry's name,
// url, check, mode and size keys, numbered from 1, every line ending in CR LF.
QByteArray ListSection(const std::vector<StoredEntry>& entries);

}  // namespace testing
