#include "TransferWords.h"

using namespace Qt::StringLiterals;

namespace patrol {
namespace {

using Failure = platform::HttpOutcome::Failure;

QString FailureInWords(Failure failure) {
    switch (failure) {
        case Failure::None:
            break;
        case Failure::NameNotResolved:
            return u"ホスト名が見つかりません"_s;
        case Failure::ConnectionRefused:
            return u"接続を拒否されました"_s;
        case Failure::ConnectFailed:
            return u"接続できませんでした"_s;
        case Failure::CertificateNotVerified:
            return u"証明書を検証できませんでした"_s;
        case Failure::TlsHandshake:
            return u"TLS接続を確立できませんでした"_s;
        case Failure::TimedOut:
            return u"制限時間内に応答がありませんでした"_s;
        case Failure::TooLarge:
            return u"ページが大きすぎます"_s;
        case Failure::NotTaken:
            return u"ページを保存できませんでした"_s;
        case Failure::TooManyRedirects:
            return u"リダイレクトが多すぎます"_s;
        case Failure::BadRedirect:
            return u"リダイレクト先のアドレスには対応していません"_s;
        case Failure::BadAddress:
            return u"アドレスの形式が正しくありません"_s;
        case Failure::Broken:
            return u"接続が途中で切れました"_s;
        case Failure::BadResponse:
            return u"サーバーの応答を読めませんでした"_s;
        case Failure::Cancelled:
            return u"中止しました"_s;
        case Failure::Other:
            break;
    }
    return u"転送に失敗しました"_s;
}

// "HTTP 404 Not Found"; empty when no response came.
QString StatusInWords(const platform::HttpOutcome& transfer) {
    if (transfer.status <= 0) return {};
    QString words = u"HTTP "_s + QString::number(transfer.status);
    if (!transfer.reason.empty()) words += u' ' + QString::fromLatin1(transfer.reason);
    return words;
}

}  // namespace

QString TransferInWords(const std::optional<platform::HttpOutcome>& transfer) {
    if (!transfer) return u"測定対象外のアドレスです（取得していません）"_s;
    const QString status = StatusInWords(*transfer);
    const bool responded = transfer->end == platform::HttpOutcome::End::Complete ||
                           transfer->end == platform::HttpOutcome::End::ErrorStatus;
    if (responded && !status.isEmpty()) return status;
    // A failure after the response began says which response it broke.
    const QString failure = FailureInWords(transfer->failure);
    return status.isEmpty() ? failure : failure + u"（"_s + status + u"）"_s;
}

QString WhyNotMeasured(SizeMode mode, const std::optional<platform::HttpOutcome>& transfer) {
    const QString words = TransferInWords(transfer);
    if (!transfer || !transfer->Complete()) return words;
    const QString lacked =
        mode == kByHeader ? u"Content-lengthが示されていません"_s : u"ページの中身が空です"_s;
    return lacked + u"（"_s + words + u"）"_s;
}

}  // namespace patrol
