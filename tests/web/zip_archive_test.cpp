// The zip request's list, safe entry names and the archive's layout, read back by
// Info-ZIP's unzip and Python's zipfile.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "web/zip_archive.h"
#include "web_fixture.h"

namespace parvane::web {
namespace {

// Each case gives the whole field text, whether it parses, and the list that must come out. Commas
// may be plain or percent-encoded in either case, repeated fields add up, and empty items are
// skipped, so "files=1,,2," gives 1 and 2. Repeats keep their first place: 7,3,7,3 gives 7 then 3.
TEST(ParseZipFileList, NumbersFromQueriesAndForms) {
  struct Case {
    std::string fields;
    bool valid;
    std::vector<std::int32_t> numbers;
  };
  const Case cases[] = {
      {"files=3,7,12", true, {3, 7, 12}},
      {"files=3%2C7%2c12", true, {3, 7, 12}},
      {"files=3&files=7&files=12", true, {3, 7, 12}},
      {"x=1&files=5&y=2", true, {5}},
      {"files=7,3,7,3", true, {7, 3}},
      {"files=1,,2,", true, {1, 2}},
      {"files=", true, {}},
      {"files=0", true, {0}},
      {"files=2147483647", true, {INT32_MAX}},
      {"files=3,7\r\n", true, {3, 7}},
      {"files=2147483648", false, {}},
      {"files=3,x", false, {}},
      {"files=-1", false, {}},
      {"files=1+2", false, {}},
      {"files=1%2", false, {}},
      {"", false, {}},
      {"file=3", false, {}},
      {"xfiles=3", false, {}},
      {"FILES=3", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // The 99 is there before the call, so every case also proves that old content is cleared, on
    // failure as well as on success.
    std::vector<std::int32_t> numbers{99};
    EXPECT_EQ(ParseZipFileList(c.fields, numbers), c.valid);
    EXPECT_EQ(numbers, c.numbers);
  }
  // As many numbers as the page can list, and not one more.
  std::string many = "files=";
  // The text ends in a comma, which the parser accepts, so more numbers can be appended directly
  // below.
  for (std::size_t i = 0; i < kZipMaxFiles; ++i) many += std::to_string(i) + ",";
  std::vector<std::int32_t> numbers;
  EXPECT_TRUE(ParseZipFileList(many, numbers));
  EXPECT_EQ(numbers.size(), kZipMaxFiles);
  // 99999 must be a number the loop has not listed, so this check needs kZipMaxFiles to stay below
  // 100000.
  EXPECT_FALSE(ParseZipFileList(many + "99999", numbers));
  EXPECT_TRUE(ParseZipFileList(many + "0,1,2", numbers));  // repeats do not count
}

TEST(SafeEntryName, NamesThatUnpackSafely) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // Each byte that cannot stay becomes one underscore, so the three bytes of an encoded surrogate
  // give three. Only "", "." and ".." gain a character. The "bad" literal is split before "byte"
  // because b is a hex digit and would extend the escape.
  const Case cases[] = {
      {"report.txt", "report.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"line\nbreak\x7f", "line_break_"},
      {"bad\xff\xfe" "byte", "bad__byte"},
      {"overlong\xc0\xaf", "overlong__"},
      {"cut\xe2\x82", "cut__"},
      {"surrogate\xed\xa0\x80", "surrogate___"},
      {"", "_"},
      {".", "_."},
      {"..", "_.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeEntryName(c.name), c.safe);
  }
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  // The standard check value of CRC-32, which fixes the polynomial, the bit order and the final
  // inversion together.
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  // In pieces of any length, the same.
  std::string text(1000, 'x');
  // The cast keeps the low byte. Since 7 is odd, 256 steps in a row go through all byte values,
  // and 1000 bytes cover them several times.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  std::uint32_t whole = Crc32(0, text.data(), text.size());
  // The innermost call runs first and its result is the start value of the next: 3 + 500 + 497
  // bytes make up the 1000.
  std::uint32_t pieces = Crc32(Crc32(Crc32(0, text.data(), 3), text.data() + 3, 500), text.data() + 503, 497);
  EXPECT_EQ(whole, pieces);
}

// The archive of the given names and contents, as the service writes it.
std::string Archive(std::vector<ZipEntry>& entries, const std::vector<std::string>& contents) {
  ZipLayout layout;
  // Plan comes before any header, since it sets the offsets and renames entries whose names clash.
  // This is why the entries are taken by reference and changed.
  layout.Plan(entries);
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The planned offset must equal the bytes written so far, or the directory would point readers
    // to the wrong place.
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), entries[i].offset);
    out += ZipLayout::LocalHeader(entries[i]);
    out += contents[i];
    // The checksum is set only after the local header is out, as when data is streamed. The
    // descriptor behind the data carries it instead.
    entries[i].crc = Crc32(0, contents[i].data(), contents[i].size());
    out += ZipLayout::DataDescriptor(entries[i]);
  }
  // The directory repeats every checksum, so it can be built only after the loop has set them all.
  out += ZipLayout::Directory(entries);
  // The total was known from the names and sizes alone, before any content was read.
  EXPECT_EQ(static_cast<std::int64_t>(out.size()), layout.TotalSize());
  return out;
}

TEST(ZipLayout, ArchivesThatUnzipAndPythonRead) {
  testing::TempProgramFolder folder;
  std::vector<ZipEntry> entries;
  std::vector<std::string> contents = {"first file\n", "", std::string(70000, 'z'), "again", "AGAIN",
                                       "caf\xc3\xa9"};
  // The fourth and fifth names clash with the first, the fifth only when case is ignored. The big
  // entry's 70000 bytes go past what 16 bits can count.
  const char* names[] = {"a.txt", "empty", "big.bin", "a.txt", "A.TXT", "caf\xc3\xa9.txt"};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    ZipEntry entry;
    entry.name = names[i];
    entry.size = static_cast<std::int64_t>(contents[i].size());
    // A moment in mid-November 2023, far enough from New Year that the year read back is the same
    // in every time zone.
    entry.modified = 1700000000;
    entries.push_back(entry);
  }
  std::string archive = Archive(entries, contents);
  EXPECT_EQ(entries[3].name, "a (2).txt");
  // It gets 3 and not 2, because "A (2).TXT" would clash with "a (2).txt" on a system that ignores
  // case.
  EXPECT_EQ(entries[4].name, "A (3).TXT");
  folder.WriteFile("test.zip", archive);
  const std::string zip = testing::ShellQuoted(folder.File("test.zip"));
  EXPECT_NE(testing::RunCommand("unzip -t " + zip + " 2>&1").find("No errors detected"), std::string::npos);
  // Reading an entry makes zipfile check its CRC. A bad one raises an exception, which cuts the
  // output short and fails the comparison.
  std::string listed = testing::RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print(i.filename, i.file_size, len(z.read(i)), i.date_time[0])' " + zip);
  EXPECT_EQ(listed, "a.txt 11 11 2023\nempty 0 0 2023\nbig.bin 70000 70000 2023\na (2).txt 5 5 2023\n"
                    "A (3).TXT 5 5 2023\ncaf\xc3\xa9.txt 5 5 2023\n");

  // No entries: an empty archive, still one both read.
  std::vector<ZipEntry> none;
  folder.WriteFile("empty.zip", Archive(none, {}));
  EXPECT_EQ(testing::RunCommand("python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                                testing::ShellQuoted(folder.File("empty.zip"))),
            "0\n");
}

TEST(ZipLayout, RecordsPastFourGibibytesUseZip64) {
  // The layout alone, without the data: two entries of 3 GiB put the second past 4 GiB,
  // and one of 5 GiB needs 64-bit sizes.
  std::vector<ZipEntry> entries(3);
  entries[0].name = "one";
  entries[0].size = 3LL << 30;
  entries[1].name = "two";
  entries[1].size = 3LL << 30;
  entries[2].name = "five";
  entries[2].size = 5LL << 30;
  ZipLayout layout;
  layout.Plan(entries);
  // The second entry starts a little past 3 GiB, still within 32 bits. Adding its own 3 GiB takes
  // its end past the limit, so the third entry's offset no longer fits.
  EXPECT_GT(entries[1].offset, 0xffffffffLL - (3LL << 30));
  EXPECT_GT(entries[2].offset, 0xffffffffLL);
  std::string local = ZipLayout::LocalHeader(entries[2]);
  // 30 fixed bytes, 4 for the name "five", and a 20-byte extra field: a 4-byte head and two 8-byte
  // sizes.
  EXPECT_EQ(local.size(), 30u + 4 + 20);
  EXPECT_EQ(local.substr(18, 8), std::string(8, '\xff'));  // the sizes are in the extra field
  // Signature and checksum take 8 bytes. Two 8-byte sizes make 24, two 4-byte sizes make 16, and 3
  // GiB still fits the short form.
  EXPECT_EQ(ZipLayout::DataDescriptor(entries[2]).size(), 24u);
  EXPECT_EQ(ZipLayout::DataDescriptor(entries[0]).size(), 16u);
  std::string directory = ZipLayout::Directory(entries);
  // The zip64 end record and its locator come before the classic end record.
  ASSERT_GE(directory.size(), 22u + 20 + 56);
  // Counted back from the end: the classic record takes 22 bytes, the locator 20 more (42), and
  // the zip64 record 56 more (98).
  EXPECT_EQ(directory.substr(directory.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(directory.substr(directory.size() - 42, 4), std::string("PK\x06\x07", 4));
  EXPECT_EQ(directory.substr(directory.size() - 98, 4), std::string("PK\x06\x06", 4));
  EXPECT_EQ(directory.substr(directory.size() - 6, 4), std::string(4, '\xff'));  // offset in zip64 record
  // The third entry's start, then its header, name, extra field, data and long descriptor, then
  // the directory with its end records.
  EXPECT_EQ(layout.TotalSize(), entries[2].offset + 30 + 4 + 20 + (5LL << 30) + 24 +
                                    static_cast<std::int64_t>(directory.size()));
}

}  // namespace
}  // namespace parvane::web
