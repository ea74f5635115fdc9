#include "Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace widgets {

void ApplyDesignFonts() {
    const QString family = QString::fromUtf16(kDesignFontFamily);
    QFont::insertSubstitutions(family,
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
    QApplication::setFont(DesignFont(9));
}

QFont DesignFont(double pointSize) {
    QFont font(QString::fromUtf16(kDesignFontFamily));
    font.setPointSizeF(pointSize);
    return font;
}

QColor TitleBarTextColor() {
    return QApplication::palette().color(QPalette::Base);
}

void SetBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void Describe(QWidget& widget, const QString& caption, const QString& tooltip) {
    widget.setAccessibleName(caption);
    if (!tooltip.isEmpty()) {
        widget.setToolTip(PlainToolTip(tooltip));
        widget.setAccessibleDescription(tooltip);
    }
}

namespace {

void ClearTitleOnX(const QWidget& window) {
    // Only on X itself: other platforms (offscreen among them) may answer for X
    // without a connection to it.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    if (connection == nullptr || id == 0) return;
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        if (atom == nullptr) continue;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom->atom, XCB_ATOM_STRING, 8,
                            0, nullptr);
        std::free(atom);
    }
    xcb_flush(connection);
}

// Qt titles a window as it makes it, at its first showing or after its flags
// changed, before it maps it: the title is cleared at every showing.
class TitleClearer final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) ClearTitleOnX(*static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void EmptyTitleBar(QWidget& window) {
    window.setWindowTitle(QString());
    window.installEventFilter(new TitleClearer(&window));
    ClearTitleOnX(window);
}

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Blanks and line breaks stay as they are, as in a plain tooltip.
    return u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}

}  // namespace widgets
