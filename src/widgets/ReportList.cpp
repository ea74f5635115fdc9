#include "ReportList.h"

#include "Appearance.h"
#include "Twips.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace widgets {

void ReportListModel::AddColumn(const QString& header) {
    const int column = static_cast<int>(headers_.size());
    beginInsertColumns({}, column, column);
    headers_.push_back(header);
    endInsertColumns();
}

int ReportListModel::AddRow(const QString& text) {
    const int row = Rows();
    beginInsertRows({}, row, row);
    rows_.push_back(Row{{text}, nextId_++, {}, {}, false});
    endInsertRows();
    return row;
}

void ReportListModel::RemoveRow(int row) {
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void ReportListModel::ClearRows() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

QString ReportListModel::Cell(int row, int column) const {
    const std::vector<QString>& cells = rows_.at(static_cast<std::size_t>(row)).cells;
    return static_cast<std::size_t>(column) < cells.size() ? cells[column] : QString();
}

void ReportListModel::SetCell(int row, int column, const QString& text) {
    std::vector<QString>& cells = rows_.at(static_cast<std::size_t>(row)).cells;
    if (static_cast<std::size_t>(column) >= cells.size()) cells.resize(column + 1);
    cells[column] = text;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void ReportListModel::SetRowDescription(int row, const QString& text) {
    rows_.at(static_cast<std::size_t>(row)).description = text;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1),
                     {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

void ReportListModel::SetRowSubdued(int row, bool subdued) {
    rows_.at(static_cast<std::size_t>(row)).subdued = subdued;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::ForegroundRole});
}

int ReportListModel::RowOf(std::uint64_t id) const {
    // Rows are only appended, with ids that only grow, or removed: they stay in id order.
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), id,
                         [](const Row& row, std::uint64_t wanted) { return row.id < wanted; });
    return found != rows_.end() && found->id == id ? static_cast<int>(found - rows_.begin()) : -1;
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Rows();
}

int ReportListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return Cell(index.row(), index.column());
        case Qt::ToolTipRole: {
            // None at all, not an empty one: the list's own tooltip then shows.
            const QString& description = RowDescription(index.row());
            return description.isEmpty() ? QVariant() : QVariant(PlainToolTip(description));
        }
        case Qt::AccessibleDescriptionRole: {
            const QString& description = RowDescription(index.row());
            return description.isEmpty() ? QVariant() : QVariant(description);
        }
        case Qt::ForegroundRole:
            if (!RowSubdued(index.row())) return {};
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        default:
            return {};
    }
}

bool ReportListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() != 0 || !textEditable_) {
        return false;
    }
    SetCell(index.row(), 0, value.toString());
    return true;
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || static_cast<std::size_t>(section) >= headers_.size()) return {};
    return headers_[section];
}

Qt::ItemFlags ReportListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (textEditable_ && index.column() == 0) flags |= Qt::ItemIsEditable;
    return flags;
}

ReportList::ReportList(QWidget* parent) : QTreeView(parent), model_(new ReportListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setHeaderHidden(true);
}

void ReportList::AddColumn(const QString& header, int widthTwips) {
    model_->AddColumn(header);
    this->header()->resizeSection(model_->columnCount() - 1, TwipsToPixels(widthTwips));
}

void ReportList::SetReportView() {
    setHeaderHidden(false);
}

void ReportList::SetFillingColumn(int column) {
    header()->setSectionResizeMode(column, QHeaderView::Stretch);
}

void ReportList::SetManualLabelEdit() {
    model_->SetTextEditable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int ReportList::Count() const {
    return model_->Rows();
}

int ReportList::Add(const QString& text) {
    return model_->AddRow(text) + 1;
}

void ReportList::Remove(int number) {
    const bool selected = SelectedIndex() == number;
    model_->RemoveRow(number - 1);
    // The view would pass the selection on to a neighbour the user never picked.
    if (selected) selectionModel()->clearSelection();
}

void ReportList::Clear() {
    model_->ClearRows();
}

QString ReportList::Text(int number) const {
    return model_->Cell(number - 1, 0);
}

void ReportList::SetText(int number, const QString& text) {
    model_->SetCell(number - 1, 0, text);
}

QString ReportList::SubItem(int number, int cell) const {
    if (cell < 1 || cell >= model_->columnCount()) throw std::out_of_range("no such cell");
    return model_->Cell(number - 1, cell);
}

void ReportList::SetSubItem(int number, int cell, const QString& text) {
    if (cell < 1 || cell >= model_->columnCount()) throw std::out_of_range("no such cell");
    model_->SetCell(number - 1, cell, text);
}

std::uint64_t ReportList::Id(int number) const {
    return model_->RowId(number - 1);
}

int ReportList::NumberOf(std::uint64_t id) const {
    return model_->RowOf(id) + 1;
}

const QAction* ReportList::ExecRowMenu(QMenu& menu, int number, const QPoint& at) {
    const std::uint64_t row = Id(number);
    const QAction* chosen = menu.exec(viewport()->mapToGlobal(at));
    return NumberOf(row) == number ? chosen : nullptr;
}

QVariant ReportList::Tag(int number) const {
    return model_->RowTag(number - 1);
}

void ReportList::SetTag(int number, const QVariant& tag) {
    model_->SetRowTag(number - 1, tag);
}

QString ReportList::Description(int number) const {
    return model_->RowDescription(number - 1);
}

void ReportList::SetDescription(int number, const QString& text) {
    model_->SetRowDescription(number - 1, text);
}

bool ReportList::Subdued(int number) const {
    return model_->RowSubdued(number - 1);
}

void ReportList::SetSubdued(int number, bool subdued) {
    model_->SetRowSubdued(number - 1, subdued);
}

int ReportList::SelectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void ReportList::Select(int number) {
    const QModelIndex index = model_->index(number - 1, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ReportList::RowAt(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    return index.isValid() ? index.row() + 1 : 0;
}

void ReportList::mousePressEvent(QMouseEvent* event) {
    QTreeView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // Every press begins a click of its own. The release that ended an earlier
    // double-click may never have come: the double-click minimized the window,
    // and that release went to whatever lay under the pointer then.
    releaseEndsDoubleClick_ = false;
    pressedRow_ = RowAt(event->position().toPoint());
}

void ReportList::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // The release that ends a double-click raises no second click.
    if (std::exchange(releaseEndsDoubleClick_, false)) return;
    emit Click();
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int firstPress = pressedRow_;
    // A second press on another row is taken as a press there (a click of its own).
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const int row = RowAt(event->position().toPoint());
    if (row == 0 || row != firstPress) return;
    releaseEndsDoubleClick_ = true;
    emit DblClick();
}

void ReportList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (SelectedIndex() != 0) emit DblClick();
        event->accept();
        return;
    }
    // The menu from the keyboard, at the selected row. The platform's own menu
    // request for the menu key is passed over (contextMenuEvent), so that the
    // key opens one menu, not two.
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        if (const int row = SelectedIndex())
            emit RowMenu(visualRect(model_->index(row - 1, 0)).center());
        event->accept();
        return;
    }
    const int before = SelectedIndex();
    QTreeView::keyPressEvent(event);
    const int after = SelectedIndex();
    if (after != 0 && after != before) emit Click();
}

void ReportList::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse) return;  // the keys come as keys
    if (RowAt(event->pos()) != 0) emit RowMenu(event->pos());
}

}  // namespace widgets
