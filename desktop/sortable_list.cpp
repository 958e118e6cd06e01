/*
 * Keeps a flat table whose rows are found by number and sorted by the texts in their cells.
 * ApplyColumnText sets up the columns, AppendRow creates rows and enters them in rows_, and the
 * tree owns the row objects while rows_ only points at them. A title click reaches SortByColumn,
 * which stores column and direction before sorting, because each row's comparison reads both back
 * from the list. Rows must therefore be added and removed through this class, or index and tree
 * drift apart.
 */
#include "desktop/sortable_list.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>
#include <limits>

namespace parvane::desktop {

namespace {

// The row number is stored under this role in column 0, apart from the cell's text and picture.
constexpr int kNumberRole = Qt::UserRole + 1;

// An empty text passes too, and LeadingNumber then reads it as 0, so blank cells sort among the
// numbers.
bool AllDigits(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The decimal value at the start of a text (blanks and a sign allowed, as atoi reads
// it), saturated so that a long digit run cannot overflow.
std::int64_t LeadingNumber(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // A digit is appended only while the value is below about a tenth of the maximum, so value * 10
  // + 9 still fits; later digits are skipped.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 10 - 10;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value < kLimit) value = value * 10 + (text[i].unicode() - u'0');
  }
  return negative ? -value : value;
}

// Checks the form only, not the calendar: "99/99/0000" passes.
bool IsSlashDate(const QString& t) {
  if (t.size() != 10) return false;
  for (int i = 0; i < 10; ++i) {
    const bool slash = i == 2 || i == 5;
    if (slash ? t[i] != u'/' : !(t[i] >= u'0' && t[i] <= u'9')) return false;
  }
  return true;
}

int Sign(std::int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// A text that ends before the piece begins counts as 0, which matters for the second text of a
// comparison, whose form has not been checked.
std::int64_t Piece(const QString& t, int from, int length) {
  return from < t.size() ? LeadingNumber(QStringView(t).mid(from, length)) : 0;
}

}  // namespace

// "Name,120;Size, 80" gives Name with 120 and Size with 80. Parsing ends when no further comma is
// found, so a trailing piece without a width is dropped. Widths are clamped to 0 through 10000
// before they are narrowed to int.
std::vector<ListColumn> ParseColumnText(const QString& text) {
  std::vector<ListColumn> columns;
  qsizetype start = 0;
  while (start < text.size() && static_cast<int>(columns.size()) < SortableList::kMaxColumns) {
    const qsizetype comma = text.indexOf(u',', start);
    if (comma < 0) break;
    qsizetype end = text.indexOf(u';', comma + 1);
    if (end < 0) end = text.size();
    qsizetype digits = comma + 1;
    while (digits < end && (text[digits] == u' ' || text[digits] == u'\t')) ++digits;
    const std::int64_t width = LeadingNumber(QStringView(text).mid(digits, end - digits));
    columns.push_back({text.mid(start, comma - start),
                       static_cast<int>(std::clamp<std::int64_t>(width, 0, 10000))});
    start = end + 1;
  }
  return columns;
}

// "9" sorts before "10" because the values 9 and 10 are compared. For "05/03/2024" against
// "01/04/2024" the years tie and the middle numbers 3 and 4 decide, so the first text comes first.
int CompareCellTexts(const QString& a, const QString& b) {
  if (AllDigits(a)) return Sign(LeadingNumber(a) - LeadingNumber(b));
  if (IsSlashDate(a)) {
    for (auto [from, length] : {std::pair{6, 4}, std::pair{3, 2}, std::pair{0, 2}}) {
      if (const int d = Sign(Piece(a, from, length) - Piece(b, from, length)); d != 0) return d;
    }
    return 0;
  }
  return QString::localeAwareCompare(a, b);
}

// A row whose order comes from the list's rule and direction; the list sorts with
// the toolkit's stable sort, which stays in bounds for any answer of the rule.
class SortableRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Descending order reverses the test instead of negating it, so equal cells are not "less" in
  // either direction and the stable sort keeps their order. The cast relies on the row sitting in
  // a SortableList.
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* list = static_cast<const SortableList*>(treeWidget());
    const int column = list->sortColumn_;
    const int result = CompareCellTexts(text(column), other.text(column));
    return list->ascending_ ? result < 0 : result > 0;
  }
};

SortableList::SortableList(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setIconSize(QSize(16, 16));
  // The view's own sorting stays off so that SortByColumn alone decides the order; appended rows
  // stay at the end and edited cells do not make rows jump until the next sort.
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideRight);
  setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setSectionsMovable(true);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(true);
  header()->setHighlightSections(false);
  connect(header(), &QHeaderView::sectionClicked, this, &SortableList::SortByColumn);
}

void SortableList::SetColumnAlignment(int column, Qt::Alignment alignment) {
  if (column < 0 || column >= kMaxColumns) return;
  while (alignments_.size() <= column) alignments_.append(Qt::AlignHCenter);
  alignments_[column] = alignment;
}

void SortableList::ApplyColumnText(const QString& text) {
  const std::vector<ListColumn> columns = ParseColumnText(text);
  setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  for (const ListColumn& c : columns) titles << c.title;
  setHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    setColumnWidth(i, columns[static_cast<std::size_t>(i)].width);
    // Storing the alignment also grows alignments_ to cover i, which makes the index on the next
    // line valid. The parser's limit of kMaxColumns keeps i within the range SetColumnAlignment
    // accepts.
    SetColumnAlignment(i, i == 0 ? Qt::AlignLeft : (i < alignments_.size() ? alignments_[i] : Qt::AlignHCenter));
    headerItem()->setTextAlignment(i, alignments_[i] | Qt::AlignVCenter);
  }
}

QTreeWidgetItem* SortableList::FindRow(std::int32_t number) const { return rows_.value(number, nullptr); }

// Apply the columns first, since alignment is set just for the columns that exist now. The number
// must not be in use: a repeated one takes over the index entry, and FindRow no longer returns the
// earlier row.
QTreeWidgetItem* SortableList::AppendRow(std::int32_t number, const QIcon& picture) {
  auto* row = new SortableRow();
  row->setData(0, kNumberRole, number);
  row->setIcon(0, picture);
  for (int i = 0; i < columnCount(); ++i) {
    row->setTextAlignment(i, (i < alignments_.size() ? alignments_[i] : Qt::AlignHCenter) | Qt::AlignVCenter);
  }
  addTopLevelItem(row);
  rows_.insert(number, row);
  return row;
}

void SortableList::SetCell(QTreeWidgetItem* row, int column, const QString& text) {
  // A null row is ignored, so a FindRow result can be passed straight in; an unchanged text is not
  // written, which spares a change notice and repaint.
  if (row != nullptr && row->text(column) != text) row->setText(column, text);
}

void SortableList::RemoveRow(std::int32_t number) {
  // For an unknown number take() yields null and the delete does nothing. Otherwise deleting the
  // item also detaches it from the tree.
  QTreeWidgetItem* row = rows_.take(number);
  delete row;
}

void SortableList::RemoveAllRows() {
  // The index is emptied first because clear() deletes the rows it points to.
  rows_.clear();
  clear();
}

std::int32_t SortableList::RowNumber(const QTreeWidgetItem* row) {
  return row == nullptr ? -1 : row->data(0, kNumberRole).toInt();
}

std::vector<std::int32_t> SortableList::SelectedNumbers() const {
  // The selection comes in no promised order, so each number is paired with its row position and
  // sorted by that: number 7 at position 2 precedes number 3 at position 5.
  std::vector<std::pair<int, std::int32_t>> picked;
  for (QTreeWidgetItem* row : selectedItems()) picked.emplace_back(indexOfTopLevelItem(row), RowNumber(row));
  std::sort(picked.begin(), picked.end());
  std::vector<std::int32_t> numbers;
  numbers.reserve(picked.size());
  for (const auto& p : picked) numbers.push_back(p.second);
  return numbers;
}

void SortableList::SortByColumn(int column) {
  if (column < 0 || column >= columnCount()) return;
  ascending_ = column == sortColumn_ ? !ascending_ : true;
  sortColumn_ = column;
  // The rows' own comparison applies the direction, so the toolkit sorts "ascending".
  sortItems(column, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool SortableList::viewportEvent(QEvent* event) {
  // Cell tool tips only for texts the column cuts.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid()) {
      const QString text = index.data().toString();
      const QRect cell = visualRect(index);
      // Column 0 needs room for its picture as well: 16 + 12 = 28 pixels beside the text, against
      // 8 in the other columns.
      const int needed = fontMetrics().horizontalAdvance(text) + (index.column() == 0 ? iconSize().width() + 12 : 8);
      if (!text.isEmpty() && needed > cell.width()) {
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
        return true;
      }
    }
    // Hides a tip still showing from another cell; returning true keeps the base class from
    // showing one of its own.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QTreeWidget::viewportEvent(event);
}

}  // namespace parvane::desktop
