// The sample row is filled in one pass over its own text: each value goes in verbatim,
// also values and samples made of placeholders.
#include <gtest/gtest.h>

#include <random>

#include "filled_by_tokens.h"
#include "web/pages.h"
#include "web/sample_row.h"

namespace parvane::web {
namespace {

RowValues Values(const std::string& name) {
  return {"7", "42", name, "1,500", "2026-12-18 10:00:00", "zzzz", "txt.gif", "1.5 K", "none", "type_share.png"};
}

TEST(SampleRow, ValuesGoInVerbatimAndAreNotLookedAtAgain) {
  const std::string shipped =
      "<tr style=\"display:##ListDisplay##\"><td>##No##</td><td><img src=\"/icons/aaa.gif\"></td>"
      "<td><a href=\"/download.htm?file=##FileNo##\">##FileName##</a></td><td title=\"##FileSize##\">##FileSpace##"
      "</td><td>##FileDate##</td><td><img src=\"/images/type_share.png\"></td>"
      "<td style=\"display:##ActionDisplay##\"><a href=\"/remove.htm?file=##FileNo##\">x</a></td></tr>";
  SampleRow row(shipped);
  std::string filled;
  RowValues values = Values("##ActionDisplay##aaa.gif##FileNo##.txt");
  row.Fill(values, filled);
  EXPECT_EQ(filled,
            "<tr style=\"display:zzzz\"><td>7</td><td><img src=\"/icons/txt.gif\"></td>"
            "<td><a href=\"/download.htm?file=42\">##ActionDisplay##aaa.gif##FileNo##.txt</a></td>"
            "<td title=\"1,500\">1.5 K</td><td>2026-12-18 10:00:00</td><td><img src=\"/images/type_share.png\"></td>"
            "<td style=\"display:none\"><a href=\"/remove.htm?file=42\">x</a></td></tr>");

  const std::string samples[] = {
      shipped,
      "",
      "no placeholders at all",
      "##FileName####FileSize##",  // two slots side by side
      "##FileName##Size##",        // a name ending in "##File" must not make a placeholder
      "aa##FileName##.gif",        // nor a name "a" make "aaa.gif"
      "####No####No####",          // placeholders touching each other
      "##FileNo##No##",            // overlapping: the earlier placeholder of the list wins
      "type_##FileName##.png aaa.gif",
  };
  const std::string names[] = {"report.txt", "##FileSize##", "a", "x##File", "share", "aaa.gif", "Size##",
                               "##",         "type",         "#", "&lt;b&gt;", "##ListDisplay##x"};
  for (const std::string& sample : samples) {
    SampleRow sampleRow(sample);
    for (const std::string& name : names) {
      SCOPED_TRACE(sample + " / " + name);
      values = Values(name);
      sampleRow.Fill(values, filled);
      EXPECT_EQ(filled, testing::FilledByTokens(sample, kRowPlaceholders, values));
    }
  }
  SampleRow overlapping("##FileNo##No##");
  overlapping.Fill(Values("n"), filled);
  EXPECT_EQ(filled, "##FileNo7");
}

TEST(SampleRow, RandomSamplesAndValues) {
  // Pieces of placeholders glued at random find the corners a table misses.
  const std::string bits[] = {"##", "#", "File", "Name", "Size", "No", "aa", "a", ".gif", "type_", "share",
                              ".png", "x", "ListDisplay", "Date", "Space", "ActionDisplay", "##FileName##",
                              "##No##", "aaa.gif", "type_share.png"};
  std::mt19937 random(20261218);
  auto text = [&](int parts) {
    std::string out;
    for (int i = 0; i < parts; ++i) out += bits[random() % std::size(bits)];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string sample = text(static_cast<int>(random() % 12));
    SampleRow row(sample);
    RowValues values;
    // Several rows through one sample, some values kept from the row before, as a page
    // fills them.
    for (int fill = 0; fill < 4; ++fill) {
      for (std::string& value : values) {
        if (fill == 0 || random() % 2 == 0) value = text(static_cast<int>(random() % 3));
      }
      std::string filled;
      row.Fill(values, filled);
      ASSERT_EQ(filled, testing::FilledByTokens(sample, kRowPlaceholders, values)) << "sample " << sample;
    }
  }
}

}  // namespace
}  // namespace parvane::web
