#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace widgets {

// The Japanese proportional Gothic the windows are designed in. Linux has no
// font of that name; a font substitution maps it to an installed one.
inline constexpr char16_t kDesignFontFamily[] = u"ＭＳ Ｐゴシック";

// Maps the design font to installed Japanese Gothics and makes it, at 9 points,
// the default font of every window. Call once, after the application exists.
void ApplyDesignFonts();

QFont DesignFont(double pointSize);

// The system colour for title-bar text, which the windows use as the
// background of their value fields.
QColor TitleBarTextColor();

void SetBackground(QWidget& widget, const QColor& color);

// Caption as accessible name, tooltip as accessible description and tooltip.
void Describe(QWidget& widget, const QString& caption, const QString& tooltip = {});

// Gives a window an empty title bar. Qt shows the program's name in place of
// an empty title; on X the title is cleared on the window itself.
void EmptyTitleBar(QWidget& window);

// A tooltip that shows text character for character. Qt takes a tooltip that
// looks like markup for rich text (and would load the pictures it names), so
// such text goes as markup that shows it literally; other text goes as it is.
// Every tooltip is set through this.
QString PlainToolTip(const QString& text);

}  // namespace widgets
