#include "RowDescription.h"

#include "patrol/TransferWords.h"

using namespace Qt::StringLiterals;

namespace results {

QString RowDescription(const ResultEntry& entry) {
    QString description = u"記録されていたサイズ："_s + entry.storedSize + u"\n今回のサイズ："_s +
                          entry.size + u"\n転送："_s + patrol::TransferInWords(entry.transfer);
    if (!entry.change.isEmpty()) description += u'\n' + entry.change;
    return description;
}

}  // namespace results
