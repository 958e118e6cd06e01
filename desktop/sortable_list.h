// The report-view list of both tables of the main window: columns from a column text,
// rows found by their number through an index, and sorting by a clicked column.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <vector>

namespace parvane::desktop {

// One column of a column text: its title (blanks kept) and width in pixels.
struct ListColumn {
  QString title;
  int width = 0;
};

// Entries "title,width;" in order; the width skips leading blanks and tabs and runs
// up to the ";" or the end of the text.
std::vector<ListColumn> ParseColumnText(const QString& text);

// The list's comparison of two cell texts (negative, 0, positive); the form of `a`
// alone chooses the rule: digits only (or empty) by decimal value, "dd/dd/dddd" by
// year, then middle, then first number, anything else by the locale's order.
int CompareCellTexts(const QString& a, const QString& b);

class SortableList : public QTreeWidget {
  Q_OBJECT

 public:
  // A list has at most this many columns.
  static constexpr int kMaxColumns = 99;

  explicit SortableList(QWidget* parent = nullptr);

  // Set before ApplyColumnText; columns are centred otherwise, the first always left.
  void SetColumnAlignment(int column, Qt::Alignment alignment);
  void ApplyColumnText(const QString& text);

  QTreeWidgetItem* FindRow(std::int32_t number) const;
  // Appends a row at the end with its picture and number.
  QTreeWidgetItem* AppendRow(std::int32_t number, const QIcon& picture);
  void SetCell(QTreeWidgetItem* row, int column, const QString& text);
  // Removes the row of the number when there is one.
  void RemoveRow(std::int32_t number);
  void RemoveAllRows();
  static std::int32_t RowNumber(const QTreeWidgetItem* row);
  // Numbers of the selected rows, top to bottom as shown.
  std::vector<std::int32_t> SelectedNumbers() const;
  int RowCount() const { return topLevelItemCount(); }

  // A click on a column title: ascending for a new column, else the other direction.
  void SortByColumn(int column);
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  friend class SortableRow;
  QHash<std::int32_t, QTreeWidgetItem*> rows_;
  QList<Qt::Alignment> alignments_;
  int sortColumn_ = -1;
  bool ascending_ = true;
};

}  // namespace parvane::desktop
