#pragma once

#include <QWidget>

namespace widgets {

// A bar between two controls, one above the other, that the user drags to
// share the room between them; the window moves the controls.
class SplitBar : public QWidget {
    Q_OBJECT

public:
    explicit SplitBar(QWidget* parent);

signals:
    // Dragged this many pixels down (up when negative) since the press.
    void Dragged(int offset);
    // The drag ended.
    void Released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int pressedAt_ = -1;  // the press's height on the screen; -1: no drag
};

}  // namespace widgets
