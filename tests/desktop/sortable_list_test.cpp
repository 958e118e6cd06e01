// The list component: column texts, the three sort rules, the toggle, the row index.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidgetItem>

#include "desktop/sortable_list.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

TEST(ListColumn, TitlesKeepTheirBlanksAndWidthsSkipBlanksAndTabs) {
  const auto columns = ParseColumnText(QStringLiteral("       Name,\t\t\t120;Type, 80;Size ,\t\t  90;   Last,7"));
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].title, "       Name");
  EXPECT_EQ(columns[0].width, 120);
  EXPECT_EQ(columns[1].title, "Type");
  EXPECT_EQ(columns[1].width, 80);
  EXPECT_EQ(columns[2].title, "Size ");
  EXPECT_EQ(columns[2].width, 90);
  EXPECT_EQ(columns[3].title, "   Last") << "the last width runs to the end of the text";
  EXPECT_EQ(columns[3].width, 7);
}

TEST(ListColumn, AtMostNinetyNineColumns) {
  QString text;
  for (int i = 0; i < 120; ++i) text += QStringLiteral("c%1,10;").arg(i);
  EXPECT_EQ(ParseColumnText(text).size(), 99u);
  EXPECT_TRUE(ParseColumnText(QString()).empty());
  EXPECT_TRUE(ParseColumnText(QStringLiteral("no comma")).empty());
}

TEST(SortRules, TheFormOfTheFirstTextChoosesTheRule) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign
  };
  const Case cases[] = {
      {"9", "10", -1},                  // digits by value, not as text
      {"10", "9", 1},
      {"007", "7", 0},
      {"", "0", 0},                     // an empty text counts as digits, value 0
      {"", "3", -1},
      {"5", "abc", 1},                  // b read as a number: 0
      {"01/02/2006", "31/12/2005", 1},  // year first
      {"31/12/2005", "01/02/2006", -1},
      {"01/03/2006", "01/02/2006", 1},  // then characters 4 and 5
      {"02/02/2006", "01/02/2006", 1},  // then characters 1 and 2
      {"12/05/2006", "12/05/2006", 0},
      {"1/2/2006", "01/02/2006", 1},     // not the form: compared as text
      {"Auth", "Free", -1},             // text by the locale's order
      {"Free", "Auth", 1},
      {"1,234 ", "999 ", -1},           // size texts are text: "1" sorts before "9"
      {"x", "OK", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int result = CompareCellTexts(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
    EXPECT_EQ((result > 0) - (result < 0), c.expected);
  }
}

std::vector<QString> Column(const SortableList& list, int column) {
  std::vector<QString> texts;
  for (int i = 0; i < list.topLevelItemCount(); ++i) texts.push_back(list.topLevelItem(i)->text(column));
  return texts;
}

TEST(SortableListTest, AClickSortsAscendingASecondClickReversesANewColumnStartsAscending) {
  SortableList list;
  list.ApplyColumnText(QStringLiteral("N,50;T,50;"));
  const char* names[] = {"10", "9", "100", ""};
  const char* types[] = {"Free", "Auth", "Free", "Auth"};
  for (int i = 0; i < 4; ++i) {
    QTreeWidgetItem* row = list.AppendRow(i + 1, QIcon());
    list.SetCell(row, 0, QString::fromUtf8(names[i]));
    list.SetCell(row, 1, QString::fromUtf8(types[i]));
  }
  list.SortByColumn(0);
  EXPECT_EQ(Column(list, 0), (std::vector<QString>{"", "9", "10", "100"}));
  EXPECT_TRUE(list.SortAscending());
  list.SortByColumn(0);
  EXPECT_EQ(Column(list, 0), (std::vector<QString>{"100", "10", "9", ""}));
  EXPECT_FALSE(list.SortAscending());
  list.SortByColumn(1);
  EXPECT_TRUE(list.SortAscending());
  EXPECT_EQ(Column(list, 1), (std::vector<QString>{"Auth", "Auth", "Free", "Free"}));
  list.SortByColumn(1);
  EXPECT_EQ(Column(list, 1), (std::vector<QString>{"Free", "Free", "Auth", "Auth"})) << "twice: Free before Auth";

  // Rows keep their numbers through the index after sorting; new rows go to the end.
  EXPECT_EQ(list.FindRow(2)->text(0), "9");
  QTreeWidgetItem* late = list.AppendRow(9, QIcon());
  list.SetCell(late, 1, QStringLiteral("Auth"));
  EXPECT_EQ(list.topLevelItem(list.topLevelItemCount() - 1), late);
}

TEST(SortableListTest, TheIndexFindsRemovesAndSelectsByNumber) {
  SortableList list;
  list.ApplyColumnText(QStringLiteral("N,50;"));
  for (int i = 1; i <= 1000; ++i) list.SetCell(list.AppendRow(i * 3, QIcon()), 0, QString::number(i));
  EXPECT_EQ(list.FindRow(300)->text(0), "100");
  EXPECT_EQ(list.FindRow(301), nullptr);
  list.RemoveRow(300);
  EXPECT_EQ(list.FindRow(300), nullptr);
  EXPECT_EQ(list.RowCount(), 999);
  list.RemoveRow(300);  // a second time changes nothing
  EXPECT_EQ(list.RowCount(), 999);
  list.FindRow(9)->setSelected(true);
  list.FindRow(6)->setSelected(true);
  list.FindRow(30)->setSelected(true);
  EXPECT_EQ(list.SelectedNumbers(), (std::vector<std::int32_t>{6, 9, 30})) << "top to bottom";
  list.SortByColumn(0);
  list.SortByColumn(0);  // descending
  EXPECT_EQ(list.SelectedNumbers(), (std::vector<std::int32_t>{30, 9, 6}));
  list.RemoveAllRows();
  EXPECT_EQ(list.FindRow(9), nullptr);
}

}  // namespace
}  // namespace parvane::testing
