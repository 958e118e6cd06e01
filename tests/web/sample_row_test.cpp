// The sample row filled in one pass must read exactly as replacing its placeholders one
// after the other would leave it, also for values and samples made to trip it up.
#include <gtest/gtest.h>

#include <random>

#include "web/pages.h"
#include "web/sample_row.h"

namespace parvane::web {
namespace {

std::string StepByStep(std::string row, const RowValues& values) {
  for (std::size_t slot = 0; slot < kRowPlaceholders.size(); ++slot) ReplaceAll(row, kRowPlaceholders[slot], values[slot]);
  return row;
}

RowValues Values(const std::string& name) {
  return {"7", "42", name, "1,500", "2026-12-18 10:00:00", "zzzz", "txt.gif", "1.5 K", "none", "type_share.png"};
}

// Replacing by copying, the plain way: what ReplaceAll must give whether it writes over
// the text (a value no longer than the placeholder) or into a new one.
std::string CopyingReplacement(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST(ReplaceAll, SameAsCopyingForShorterEqualAndLongerValues) {
  const std::string texts[] = {"", "##A##", "x##A##y##A##z", "##A####A##", "###A###", "no placeholder", "##A##tail##A"};
  const std::string values[] = {"", "/", "abc", "##A#", "#####", "a longer value than the placeholder", "##A##"};
  for (const std::string& text : texts) {
    for (const std::string& value : values) {
      SCOPED_TRACE(text + " / " + value);
      std::string replaced = text;
      ReplaceAll(replaced, "##A##", value);
      EXPECT_EQ(replaced, CopyingReplacement(text, "##A##", value));
    }
  }
  // Overlapping occurrences count from the left, and a value taken from the text itself.
  std::string runs = "aaaaa";
  ReplaceAll(runs, "aa", "b");
  EXPECT_EQ(runs, "bba");
  std::string self = "##A##-##A##";
  ReplaceAll(self, "##A##", std::string_view(self).substr(0, 3));
  EXPECT_EQ(self, "##A-##A");
}

TEST(SampleRow, SameTextAsStepByStep) {
  const std::string shipped =
      "<tr style=\"display:##ListDisplay##\"><td>##No##</td><td><img src=\"/icons/aaa.gif\"></td>"
      "<td><a href=\"/download.htm?file=##FileNo##\">##FileName##</a></td><td title=\"##FileSize##\">##FileSpace##"
      "</td><td>##FileDate##</td><td><img src=\"/images/type_share.png\"></td>"
      "<td style=\"display:##ActionDisplay##\"><a href=\"/remove.htm?file=##FileNo##\">x</a></td></tr>";
  const std::string samples[] = {
      shipped,
      "",
      "no placeholders at all",
      "##FileName####FileSize##",          // two slots side by side
      "##FileName##Size##",                // a name ending in "##File" would make a placeholder
      "aa##FileName##.gif",                // a name "a" would make "aaa.gif"
      "####No####No####",                  // placeholders touching each other
      "type_##FileName##.png aaa.gif",
      "##FileName##",
  };
  const std::string names[] = {"report.txt", "##FileSize##", "a", "x##File", "share", "aaa.gif", "Size##",
                               "##",         "type",         "#", "&lt;b&gt;", "##ListDisplay##x"};
  for (const std::string& sample : samples) {
    SampleRow row(sample);
    for (const std::string& name : names) {
      SCOPED_TRACE(sample + " / " + name);
      RowValues values = Values(name);
      std::string filled;
      row.Fill(values, filled);
      EXPECT_EQ(filled, StepByStep(sample, values));
      values[9] = "type_upload.gif";
      row.Fill(values, filled);
      EXPECT_EQ(filled, StepByStep(sample, values));
    }
  }
}

TEST(SampleRow, ValueSafeInOneRowMakesAPlaceholderInTheNext) {
  // The name is safe beside an "x", but beside "##File" the two make "##FileSpace##".
  SampleRow row("<td>##No####FileName##</td>");
  RowValues values = Values("Space##");
  for (const char* number : {"x", "##File", "x"}) {
    SCOPED_TRACE(number);
    values[0] = number;
    std::string filled;
    row.Fill(values, filled);
    EXPECT_EQ(filled, StepByStep("<td>##No####FileName##</td>", values));
  }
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
    // fills them: a value found safe once must not be taken as safe where it is not.
    for (int fill = 0; fill < 4; ++fill) {
      for (std::string& value : values) {
        if (fill == 0 || random() % 2 == 0) value = text(static_cast<int>(random() % 3));
      }
      std::string filled;
      row.Fill(values, filled);
      ASSERT_EQ(filled, StepByStep(sample, values)) << "sample " << sample;
    }
  }
}

}  // namespace
}  // namespace parvane::web
