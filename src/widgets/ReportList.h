#pragma once

#include <QAbstractTableModel>
#include <QAction>
#include <QMenu>
#include <QString>
#include <QTreeView>

#include <cstdint>
#include <vector>

namespace widgets {

class ReportListModel;

// A report-style list: rows of text cells under column headers. Rows are
// numbered from 1 to Count, densely, in the order they were added; the list is
// never sorted. A row's text shows under the first column and its cell i
// (SubItem i, from 1) under column i + 1.
class ReportList : public QTreeView {
    Q_OBJECT

public:
    explicit ReportList(QWidget* parent = nullptr);

    // Set-up: columns appear in the order added.
    void AddColumn(const QString& header, int widthTwips);
    void SetReportView();
    // The user cannot edit a row's text in place.
    void SetManualLabelEdit();
    // The column (0 the rows' text, i cell i) takes the width the others leave.
    void SetFillingColumn(int column);

    int Count() const;
    // Appends a row and returns its number; the selection does not move.
    int Add(const QString& text);
    // Removes a row; every later row's number drops by one.
    void Remove(int number);
    void Clear();

    QString Text(int number) const;
    void SetText(int number, const QString& text);
    QString SubItem(int number, int cell) const;
    void SetSubItem(int number, int cell, const QString& text);

    // A number that stays with a row while it lives and is never given to
    // another row of this list; and the row that has it now (0 when gone).
    std::uint64_t Id(int number) const;
    int NumberOf(std::uint64_t id) const;
    // Shows a row's menu at `at` (in the viewport): the action chosen, or none
    // when nothing was, or when the row went or moved while the menu stood in
    // its own event loop.
    const QAction* ExecRowMenu(QMenu& menu, int number, const QPoint& at);
    // A value the program keeps with a row, shown nowhere.
    QVariant Tag(int number) const;
    void SetTag(int number, const QVariant& tag);
    // What a row says of itself, as plain text: its tooltip over every cell,
    // and its cells' accessible description. Empty: the list's own tooltip.
    QString Description(int number) const;
    void SetDescription(int number, const QString& text);
    // A row drawn in a quieter style: one the user has dealt with.
    bool Subdued(int number) const;
    void SetSubdued(int number, bool subdued);

    // The selected row's number, 0 when no row is selected.
    int SelectedIndex() const;
    void Select(int number);

signals:
    // Raised on a mouse click and a double-click in the list; a double-click
    // is preceded by one click, and both concern the row under the pointer,
    // which is then the selected row. Moving the selection with the keyboard
    // clicks the row it lands on, so that the selected row is the clicked one;
    // Enter on the selected row double-clicks it.
    void Click();
    void DblClick();
    // The row's menu is asked for: a right-click on a row, or the menu key or
    // Shift+F10 with a row selected. at: a point of that row, in the viewport.
    void RowMenu(const QPoint& at);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int RowAt(const QPoint& position) const;

    ReportListModel* model_;
    int pressedRow_ = 0;  // the row of the last left press, 0 when beside the rows
    bool releaseEndsDoubleClick_ = false;
};

class ReportListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void AddColumn(const QString& header);
    void SetTextEditable(bool editable) { textEditable_ = editable; }
    int AddRow(const QString& text);
    void RemoveRow(int row);
    void ClearRows();
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    int Rows() const { return static_cast<int>(rows_.size()); }
    std::uint64_t RowId(int row) const { return rows_.at(static_cast<std::size_t>(row)).id; }
    int RowOf(std::uint64_t id) const;
    QVariant RowTag(int row) const { return rows_.at(static_cast<std::size_t>(row)).tag; }
    void SetRowTag(int row, const QVariant& tag) {
        rows_.at(static_cast<std::size_t>(row)).tag = tag;
    }
    QString RowDescription(int row) const {
        return rows_.at(static_cast<std::size_t>(row)).description;
    }
    void SetRowDescription(int row, const QString& text);
    bool RowSubdued(int row) const { return rows_.at(static_cast<std::size_t>(row)).subdued; }
    void SetRowSubdued(int row, bool subdued);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        std::vector<QString> cells;
        std::uint64_t id = 0;
        QVariant tag;
        QString description;
        bool subdued = false;
    };
    std::vector<QString> headers_;
    std::vector<Row> rows_;
    std::uint64_t nextId_ = 1;
    bool textEditable_ = true;
};

}  // namespace widgets
