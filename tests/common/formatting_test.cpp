/*
 * Checks the functions that turn times, sizes, numbers, names and addresses into text, parse times
 * back, and read texts of the database script. Several results depend on process-wide state, the C
 * locale and the TZ variable, so a test that changes either holds a scoped object whose destructor
 * puts the old value back. For times the path is DateTimeFormat, which picks a pattern by the
 * locale's date order, then FormatLocalTime, which writes with it, then ParseLocalTime, which must
 * read the same text back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/common.h"
#include "scoped_locale.h"
#include "temp_program_folder.h"

namespace parvane::testing {
namespace {

using testing::ScopedLocale;

TEST(DateTimeFormat, FollowsTheDateOrderOfTheLocale) {
  const struct {
    const char* locale;
    const char* dateAndTime;
  } cases[] = {
      {testing::kEnglishLocale, "%m-%d-%Y %H:%M:%S"},
      {testing::kGermanLocale, "%d-%m-%Y %H:%M:%S"},
      {"C", "%m-%d-%Y %H:%M:%S"},  // the C locale writes "%m/%d/%y"
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok()) << c.locale;
    EXPECT_EQ(DateTimeFormat(DateTimeParts::DateAndTime), c.dateAndTime) << c.locale;
    // The first eight characters are the date codes with their dashes, such as "%m-%d-%Y".
    EXPECT_EQ(DateTimeFormat(DateTimeParts::DateOnly), std::string(c.dateAndTime).substr(0, 8)) << c.locale;
    EXPECT_EQ(DateTimeFormat(DateTimeParts::TimeOnly), "%H:%M:%S") << c.locale;
  }
}

TEST(DateTimeFormat, MissingLocaleLeavesTheCLocalesOrder) {
  // The order of the two objects matters: C is set first, so the failed switch below has a known
  // locale to leave in place. They are undone in reverse order.
  ScopedLocale c("C");
  const std::string inC = DateTimeFormat(DateTimeParts::DateAndTime);
  ScopedLocale missing(testing::kMissingLocale);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(DateTimeFormat(DateTimeParts::DateAndTime), inC);
}

// The results are 0 for month-day-year, 1 for day-month-year, 2 for year-month-day and 3 for
// another order or a missing part. "%D" and "%F" count as the dates they stand for, and flags or
// modifiers as in "%-d" and "%Od" are skipped. In "%%d %m %Y" the first two characters are a
// literal percent sign, so no day is left and the result is 3.
TEST(DateOrderOf, ReadsTheOrderOfDayMonthAndYear) {
  const struct {
    const char* format;
    int order;
  } cases[] = {
      {"%m/%d/%Y", 0}, {"%m/%d/%y", 0}, {"%D", 0},        {"%d.%m.%Y", 1},  {"%e %B %Y", 1},
      {"%-d/%-m/%Y", 1}, {"%Od.%Om.%EY", 1}, {"%Y-%m-%d", 2}, {"%F", 2},  {"%Y年%m月%d日", 2},
      {"%y/%m/%d", 2}, {"%d/%Y/%m", 3}, {"%Y/%d/%m", 3}, {"%m/%Y", 3},    {"", 3},
      {"%%d %m %Y", 3}, {"%d %m %", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(DateOrderOf(c.format), c.order) << c.format;
}

TEST(LocalTime, WrittenTextParsesBackToTheSameTime) {
  for (const char* name : {"C", testing::kEnglishLocale, testing::kGermanLocale}) {
    ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    const std::string format = DateTimeFormat(DateTimeParts::DateAndTime);
    // The first time is a day past the epoch, so the local date stays within 1970 in any time
    // zone. The others are the last second of 2025 and the first of 2027, both in UTC.
    for (std::time_t when : {std::time_t{0} + 86400, std::time_t{1767225599}, std::time_t{1798761600}}) {
      const std::string text = FormatLocalTime(when, format);
      std::time_t parsed = 0;
      ASSERT_TRUE(ParseLocalTime(text, format, parsed)) << name << " " << text;
      EXPECT_EQ(parsed, when) << name << " " << text;
    }
  }
}

// Puts a time zone in place for one test and the previous one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied because setenv may overwrite the text that getenv points to.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // The C library takes up a changed TZ through tzset; localtime_r, for one, need not look at
    // the variable again.
    tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ means the system's zone while an empty one does not, so a variable that was
    // absent has to be removed rather than set to "".
    if (saved_) setenv("TZ", saved_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(LocalTime, SummerAndWinterTimesParseBackInAZoneWithDaylightSaving) {
  // The clock is one hour ahead of UTC in winter and two from the last Sunday of March to the last
  // Sunday of October. A parser that assumed winter time would take 12:00 in July for 11:00 UTC,
  // an hour late.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // central Europe, needs no zone files
  const std::string format = "%Y-%m-%d %H:%M:%S";
  const struct {
    const char* text;
    std::time_t utc;
  } cases[] = {
      {"2026-07-01 12:00:00", 1782900000},  // 10:00 UTC, summer time
      {"2026-01-01 12:00:00", 1767265200},  // 11:00 UTC, winter time
  };
  for (const auto& c : cases) {
    std::time_t when = 0;
    ASSERT_TRUE(ParseLocalTime(c.text, format, when)) << c.text;
    EXPECT_EQ(when, c.utc) << c.text;
    EXPECT_EQ(FormatLocalTime(when, format), c.text);
  }
}

TEST(LocalTime, ParsedTextsCompareAsPointsInTime) {
  const std::string format = "%d-%m-%Y %H:%M:%S";
  std::time_t earlier = 0, later = 0;
  // As text the later day sorts first; as times it does not.
  ASSERT_TRUE(ParseLocalTime("31-12-2025 23:59:59", format, earlier));
  ASSERT_TRUE(ParseLocalTime("01-01-2026 00:00:00", format, later));
  EXPECT_EQ(later - earlier, 1);
}

TEST(LocalTime, TextThatDoesNotFitTheFormatIsRefused) {
  const std::string format = "%Y-%m-%d %H:%M:%S";
  // The refused texts are too short, have something left over, use other separators or hold a
  // field out of range. 30 February matters most: mktime would quietly turn it into 2 March.
  const char* texts[] = {
      "",
      "2026-12-18",
      "2026-12-18 10:20:30 ",
      "2026-12-18 10:20:3x",
      "2026/12/18 10:20:30",
      "2026-13-18 10:20:30",
      "2026-02-30 10:20:30",
      "2026-12-00 10:20:30",
      "2026-12-18 24:00:00",
      "2026-12-18 10:60:00",
      "20261-12-18 10:20:30",
  };
  for (const char* text : texts) {
    // The preset 42 shows that a failed parse leaves the caller's variable alone.
    std::time_t when = 42;
    EXPECT_FALSE(ParseLocalTime(text, format, when)) << text;
    EXPECT_EQ(when, 42) << text;
  }
  std::time_t when = 0;
  EXPECT_FALSE(ParseLocalTime("10", "%j", when)) << "only the codes of DateTimeFormat are known";
  EXPECT_TRUE(ParseLocalTime("2026-12-18 %", "%Y-%m-%d %%", when));
  EXPECT_TRUE(ParseLocalTime("10:20:30", "%H:%M:%S", when)) << "a time alone is a time of 1 January 1970";
}

TEST(LocalTime, NowIsWrittenInTheGivenFormat) {
  const std::string format = DateTimeFormat(DateTimeParts::DateAndTime);
  // The text holds whole seconds, as time() does, so the parsed value has to lie between the two
  // readings, ends included.
  const std::time_t before = std::time(nullptr);
  const std::string text = FormatNow(format);
  const std::time_t after = std::time(nullptr);
  std::time_t parsed = 0;
  ASSERT_TRUE(ParseLocalTime(text, format, parsed)) << text;
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, after);
  EXPECT_EQ(FormatNow(""), "");
}

// Up to 102400 bytes the size has one decimal, and from 102401 it is a whole number of K. 1048576
// is still "1024 K", one byte more is "1.0 M", and the decimal goes again above 100 M. Sizes from
// 1 byte up show at least "0.1 K", while zero and negative ones give "0 K". The largest value
// comes just short of 8796093022208 M and is rounded up to it.
TEST(SizeText, PicksTheUnitByTheSizesRange) {
  const struct {
    std::int64_t size;
    const char* text;
  } cases[] = {
      {-5, "0 K"},           {0, "0 K"},           {1, "0.1 K"},           {50, "0.1 K"},
      {103, "0.1 K"},        {104, "0.1 K"},       {2048, "2.0 K"},        {102400, "100.0 K"},
      {102401, "100 K"},     {1048576, "1024 K"},  {1048577, "1.0 M"},     {104857600, "100.0 M"},
      {104857601, "100 M"},  {5LL << 30, "5120 M"}, {std::numeric_limits<std::int64_t>::max(), "8796093022208 M"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.size), c.text) << c.size;
}

TEST(SizeText, DecimalPointDoesNotFollowTheLocale) {
  ScopedLocale locale(testing::kGermanLocale);
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(SizeText(2048), "2.0 K");
}

TEST(GroupedNumber, UsesTheSeparatorAndGroupingOfTheLocale) {
  // This value has no positive counterpart in 64 bits, so negating it before taking its digits
  // would overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The sign is no digit when groups are counted: -100 stays "-100" and does not become "-,100".
  const struct {
    const char* locale;
    std::int64_t n;
    const char* text;
  } cases[] = {
      {testing::kEnglishLocale, 0, "0"},
      {testing::kEnglishLocale, 999, "999"},
      {testing::kEnglishLocale, 1000, "1,000"},
      {testing::kEnglishLocale, 1234567, "1,234,567"},
      {testing::kEnglishLocale, -1234567, "-1,234,567"},
      {testing::kEnglishLocale, -100, "-100"},
      {testing::kEnglishLocale, 5368709120, "5,368,709,120"},
      {testing::kEnglishLocale, kMin, "-9,223,372,036,854,775,808"},
      {testing::kGermanLocale, 1234567, "1.234.567"},
      {testing::kGermanLocale, -1000, "-1.000"},
      {"C", 1234567, "1234567"},
      {"C", kMin, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok()) << c.locale;
    EXPECT_EQ(GroupedNumber(c.n), c.text) << c.locale << " " << c.n;
  }
}

TEST(GroupedNumber, MissingLocaleLeavesPlainDecimal) {
  ScopedLocale c("C");
  ScopedLocale missing(testing::kMissingLocale);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(GroupedNumber(1234567), "1234567");
}

TEST(GroupedNumber, OnlyTheNumericCategoryCounts) {
  ScopedLocale c("C");
  // Only one category is changed here, without a scoped object of its own; the destructor of c
  // restores all of them at the end.
  ASSERT_NE(std::setlocale(LC_NUMERIC, testing::kGermanLocale), nullptr);
  EXPECT_EQ(GroupedNumber(1234567), "1.234.567");
  EXPECT_EQ(DateTimeFormat(DateTimeParts::DateOnly), "%m-%d-%Y") << "LC_TIME is still C";
}

TEST(Labels, VisitorNameAndAddressText) {
  EXPECT_EQ(VisitorName(""), "Visitor(?)");
  EXPECT_EQ(VisitorName("Sara"), "Visitor(Sara)");
  // The address is taken in network byte order, hence htonl. 0xC0A80102 holds the bytes 192, 168,
  // 1 and 2, written from the highest down.
  EXPECT_EQ(AddressText(htonl(0xC0A80102)), "192.168.1.2");
  EXPECT_EQ(AddressText(htonl(0)), "0.0.0.0");
  EXPECT_EQ(AddressText(htonl(0xFFFFFFFF)), "255.255.255.255");
}

TEST(ScriptValue, ReadsSectionParvOfTheDatabaseScript) {
  testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
  EXPECT_EQ(ScriptValue(ScriptKey::Version), "") << "no script file";
  // The Version in [Database] must be passed over, "version" must match whatever its case, and the
  // blanks around 2.5 must go. Of the 100 letters in Release, 63 come back.
  folder.WriteFile("parvane.dbi", "[Database]\nVersion=wrong\n[PARV]\nversion = 2.5\nRelease=" +
                                      std::string(100, 'r') + "\n");
  EXPECT_EQ(ScriptValue(ScriptKey::Version), "2.5");
  EXPECT_EQ(ScriptValue(ScriptKey::Release), std::string(63, 'r'));
}

TEST(ScriptValue, ShippedScriptHasBothTexts) {
  testing::TempProgramFolder folder;
  EXPECT_FALSE(ScriptValue(ScriptKey::Version).empty());
  EXPECT_FALSE(ScriptValue(ScriptKey::Release).empty());
}

}  // namespace
}  // namespace parvane::testing
