#include "SplitBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace widgets {

SplitBar::SplitBar(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitVCursor);
}

void SplitBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = qRound(event->globalPosition().y());
}

void SplitBar::mouseMoveEvent(QMouseEvent* event) {
    if (pressedAt_ < 0) return;
    emit Dragged(qRound(event->globalPosition().y()) - pressedAt_);
}

void SplitBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressedAt_ < 0) return;
    emit Dragged(qRound(event->globalPosition().y()) - pressedAt_);
    pressedAt_ = -1;
    emit Released();
}

void SplitBar::paintEvent(QPaintEvent*) {
    // The style's own splitter handle, so that it looks like every other one.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_Horizontal;
    style()->drawControl(QStyle::CE_Splitter, &option, &painter, this);
}

}  // namespace widgets
