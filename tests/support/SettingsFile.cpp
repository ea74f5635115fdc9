#include "SettingsFile.h"

namespace testing {

QByteArray ListSection(const std::vector<StoredEntry>& entries) {
    QByteArray file = "[List]\r\ncount=" + QByteArray::number(entries.size()) + "\r\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        const StoredEntry& entry = entries[i];
        file += "name_" + n + "=" + entry.name + "\r\nurl_" + n + "=" + entry.url + "\r\ncheck_" +
                n + "=" + entry.check + "\r\nmode_" + n + "=" + entry.mode + "\r\nsize_" + n + "=" +
                entry.size + "\r\n";
    }
    return file;
}

}  // namespace testing
