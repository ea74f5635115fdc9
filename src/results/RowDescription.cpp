#include "RowDescription.h"

#include "patrol/TransferWords.h"

using namespace Qt::StringLiterals;

namespace results {

QString RowDescription(const patrol::ResultEntry& entry) {
    QString description = u"記録されていたサイズ："_s + QString::number(entry.storedSize) +
                          u"\n今回のサイズ："_s + SizeCell(entry) + u"\n転送："_s +
                          patrol::TransferInWords(entry.transfer);
    if (entry.verdict == changes::Verdict::SameText)
        description += u"\nサイズは変わりましたが本文は同じです"_s;
    if (entry.retryNotBefore.isValid()) {
        description += u"\nサーバーの求めにより、"_s +
                       entry.retryNotBefore.toLocalTime().toString(u"yyyy/MM/dd H:mm:ss"_s) +
                       u" まで自動巡回では取得しません"_s;
    }
    if (!entry.change.isEmpty()) description += u'\n' + entry.change;
    if (entry.ignoredLines > 0)
        description += u"\n無視する行："_s + QString::number(entry.ignoredLines) + u" 行"_s;
    return description;
}

QString SizeCell(const patrol::ResultEntry& entry) {
    return entry.Failed() ? u"×"_s : QString::number(entry.size);
}

}  // namespace results
