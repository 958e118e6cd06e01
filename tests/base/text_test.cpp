#include <gtest/gtest.h>

#include "base/base.h"

namespace parvane::testing {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(LowerAscii("GET /Index.HTM"), "get /index.htm");
  // UTF-8 bytes and other characters stay as they are, whatever the locale.
  EXPECT_EQ(LowerAscii("\xC3\x84" "Z@[`{"), "\xC3\x84" "z@[`{");
  EXPECT_EQ(LowerAscii('Q'), 'q');
  EXPECT_EQ(LowerAscii('\xC4'), '\xC4');
}

TEST(AsciiCase, ComparesWithoutLetterCase) {
  const struct {
    std::string_view a, b;
    bool equal, startsWith;
  } cases[] = {
      {"Content-Length: 5", "content-length:", false, true},
      {"AUTH", "auth", true, true},
      {"", "", true, true},
      {"abc", "abcd", false, false},
      {"[a]", "{A}", false, false},  // neighbours of the letters do not fold
      {"\xC3\xA4", "\xC3\x84", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
  }
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutSearchingTheReplacement) {
  const struct {
    std::string text;
    std::string_view from, to, expected;
  } cases[] = {
      {"##A## and ##A##", "##A##", "x", "x and x"},
      {"##A##", "##A##", "##A####A##", "##A####A##"},
      {"aaa", "aa", "b", "ba"},
      {"no marker", "##A##", "x", "no marker"},
      {"keep", "", "x", "keep"},
      {"a-b-c", "-", "", "abc"},
  };
  for (auto c : cases) {
    ReplaceAll(c.text, c.from, c.to);
    EXPECT_EQ(c.text, c.expected) << c.from << " -> " << c.to;
  }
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

TEST(Escaping, HtmlEscapesQuotesAndXmlTextLeavesThem) {
  const std::string_view text = "<a href=\"x\">Tom & Jerry's</a>";
  EXPECT_EQ(HtmlEscape(text), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(XmlTextEscape(text), "&lt;a href=\"x\"&gt;Tom &amp; Jerry's&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("\xC3\xA4 plain"), "\xC3\xA4 plain");
}

}  // namespace
}  // namespace parvane::testing
