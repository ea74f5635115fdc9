#include "RowDescription.h"

#include "patrol/TransferWords.h"

using namespace Qt::StringLiterals;

namespace results {

QString RowDescription(const patrol::ResultEntry& entry) {
    QString description = u"記録されていたサイズ："_s + QString::number(entry.storedSize) +
                          u"\n今回のサイズ："_s + QString::number(entry.size) + u"\n転送："_s +
                          patrol::TransferInWords(entry.transfer);
    if (!entry.change.isEmpty()) description += u'\n' + entry.change;
    return description;
}

}  // namespace results
