#include "RowDescription.h"

#include "patrol/TransferWords.h"

using namespace Qt::StringLiterals;

namespace results {

QString RowDescription(const patrol::ResultEntry& entry) {
    QString description = u"記録されていたサイズ："_s + QString::number(entry.storedSize) +
                          u"\n今回のサイズ："_s + QString::number(entry.size) + u"\n転送："_s +
                          patrol::TransferInWords(entry.transfer);
    if (entry.retryNotBefore.isValid()) {
        description += u"\nサーバーの求めにより、"_s +
                       entry.retryNotBefore.toLocalTime().toString(u"yyyy/MM/dd H:mm:ss"_s) +
                       u" まで自動巡回では取得しません"_s;
    }
    if (!entry.change.isEmpty()) description += u'\n' + entry.change;
    return description;
}

}  // namespace results
