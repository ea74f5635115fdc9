/*
 * Sets the application's font and gives widgets their background, accessible names and tooltips.
 * Describe passes tooltips through PlainToolTip, so Qt shows them literally.
 */
#include "Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace platform {

void ApplyDesignFonts() {
    const QString family = QString::fromUtf16(kDesignFontFamily);
    // Qt falls back on these families when the design font is not installed.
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
    // Without this a child widget would not paint the new colour.
    widget.setAutoFillBackground(true);
}

void Describe(QWidget& widget, const QString& caption, const QString& tooltip) {
    widget.setAccessibleName(caption);
    // An empty tooltip leaves the widget's former tooltip and description in place.
    if (!tooltip.isEmpty()) {
        widget.setToolTip(PlainToolTip(tooltip));
        widget.setAccessibleDescription(tooltip);
    }
}

QString PlainToolTip(const QString& text) {
    // Text that Qt would take for markup is escaped, so its tags show as typed.
    if (!Qt::mightBeRichText(text)) return text;
    // Blanks and line breaks stay as they are, as in a plain tooltip.
    return u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}

}  // namespace platform
