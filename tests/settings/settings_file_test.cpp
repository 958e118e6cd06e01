/*
 * Checks the settings kept in parvane.ini, from raw reads and writes by section and key up to the
 * typed table of settings and the upload folder built on it. Each test works in its own empty
 * program folder, often writing the file by hand and comparing its exact bytes afterwards, so key
 * order and section placement are part of what is fixed here. Reads go to the file each time and
 * fall back to a default. UploadFolder goes further: it may create the folder and store its path.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <thread>

#include "common/common.h"
#include "temp_program_folder.h"

namespace parvane::testing {
namespace {

using testing::TempProgramFolder;

// A new fixture is built for each test, so no test sees the settings file or folders of another.
class SettingsFileTest : public ::testing::Test {
 protected:
  TempProgramFolder folder_{TempProgramFolder::Contents::Empty};
};

TEST_F(SettingsFileTest, LivesInTheProgramFolder) {
  EXPECT_EQ(SettingsFile::Path(), folder_.File("parvane.ini"));
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
  EXPECT_EQ(SettingsFile::ReadInt("System", "Port", 80), 80);
  EXPECT_EQ(SettingsFile::ReadInt("System", "HotKey", 1), 1);
  EXPECT_EQ(SettingsFile::ReadString("Friends", "URL01", "none"), "none");
  EXPECT_FALSE(PathExists(folder_.File("parvane.ini"))) << "reading writes nothing";
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit, so "80abc" gives 80 and "0x10" gives 0. A number beyond the range of long gives the
// default instead of the nearest limit, and "- 5" fails because no digit follows the sign.
TEST_F(SettingsFileTest, ReadIntTakesALeadingDecimalNumberOrTheDefault) {
  const struct {
    const char* stored;
    long expected;
  } cases[] = {
      {"8080", 8080},
      {"  -12", -12},
      {"+7", 7},
      {"80abc", 80},
      {"0", 0},
      {"9223372036854775807", LONG_MAX},
      {"-9223372036854775808", LONG_MIN},
      {"9223372036854775808", -1},
      {"", -1},
      {"abc", -1},
      {"- 5", -1},
      {"0x10", 0},
  };
  for (const auto& c : cases) {
    folder_.WriteFile("parvane.ini", std::string("[System]\nPort=") + c.stored + "\n");
    // The default -1 is stored by no case, so it tells a rejected value from a stored 0.
    EXPECT_EQ(SettingsFile::ReadInt("System", "Port", -1), c.expected) << '"' << c.stored << '"';
  }
}

TEST_F(SettingsFileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(SettingsFile::WriteInt("System", "Port", 8080));
  ASSERT_TRUE(SettingsFile::WriteInt("System", "TipsNo", -3));
  ASSERT_TRUE(SettingsFile::WriteString("Friends", "URL01", "http://friend:8000"));
  ASSERT_TRUE(SettingsFile::WriteString("Friends", "URL02", ""));
  // Keys stand in the order they were written, and a new section is added at the end.
  EXPECT_EQ(folder_.ReadFile("parvane.ini"),
            "[System]\nPort=8080\nTipsNo=-3\n[Friends]\nURL01=http://friend:8000\nURL02=\n");
  // Section and key names match in any case: "system" and "port" find what was written as "System"
  // and "Port".
  EXPECT_EQ(SettingsFile::ReadInt("system", "port", 80), 8080);
  EXPECT_EQ(SettingsFile::ReadInt("System", "TipsNo", 1), -3);
  EXPECT_EQ(SettingsFile::ReadString("Friends", "URL01", ""), "http://friend:8000");
  EXPECT_EQ(SettingsFile::ReadString("Friends", "URL02", "default"), "") << "an empty value is a value";
  EXPECT_EQ(SettingsFile::ReadInt("Friends", "URL02", 20), 20) << "an empty number is the default";
}

TEST_F(SettingsFileTest, NothingIsCached) {
  ASSERT_TRUE(SettingsFile::WriteInt("System", "Port", 8080));
  // The file changes without SettingsFile taking part; a remembered value would still answer 8080.
  folder_.WriteFile("parvane.ini", "[System]\nPort=9090\n");
  EXPECT_EQ(SettingsFile::ReadInt("System", "Port", 80), 9090);
}

TEST_F(SettingsFileTest, ReadStringCutsLongValues) {
  folder_.WriteFile("parvane.ini", "[Friends]\nURL01=" + std::string(1500, 'a') + "\n");
  EXPECT_EQ(SettingsFile::ReadString("Friends", "URL01", ""), std::string(kMaxSettingBytes, 'a'));
}

// The table's keys as the file names them, and what a missing key reads as.
TEST_F(SettingsFileTest, TheTableNamesEveryKeyAndItsDefault) {
  const struct {
    // A reference, not a copy, as in the tables below; the one for texts tells its entries apart
    // by address.
    const NumberSetting& setting;
    const char* line;  // as written for the value 7
    long fallback;
  } numbers[] = {
      {Setting::Port, "[System]\nPort=7\n", 80},
      {Setting::Setup, "[System]\nSetup=7\n", 0},
      {Setting::HotKey, "[System]\nHotKey=7\n", 1},
      {Setting::TipsNo, "[System]\nTipsNo=7\n", 1},
      {Setting::FriendsCount, "[Friends]\nCount=7\n", 20},
      {Setting::FriendsLastSlot, "[Friends]\nCurNN=7\n", 1},
  };

  for (const auto& n : numbers) {
    SCOPED_TRACE(n.line);
    // Starts each setting without a file, so the default is what is read and the file written next
    // holds this one key.
    std::filesystem::remove(SettingsFile::Path());
    EXPECT_EQ(SettingsFile::Read(n.setting), n.fallback);
    // The default also comes back as text, so a missing port reads as "80".
    EXPECT_EQ(SettingsFile::ReadText(n.setting), std::to_string(n.fallback));
    ASSERT_TRUE(SettingsFile::Write(n.setting, 7));
    EXPECT_EQ(folder_.ReadFile("parvane.ini"), n.line);
    EXPECT_EQ(SettingsFile::Read(n.setting), 7);
  }
  const struct {
    const FlagSetting& setting;
    const char* name;
    bool fallback;
  } flags[] = {
      {Setting::MapPort, "MapPort", false},     {Setting::AutoRun, "AutoRun", false},
      {Setting::AutoOntop, "AutoOntop", false}, {Setting::AutoHide, "AutoHide", false},
      {Setting::ShowTips, "ShowTips", true},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    const std::string line = std::string("[System]\n") + f.name + "=";
    std::filesystem::remove(SettingsFile::Path());
    EXPECT_EQ(SettingsFile::Read(f.setting), f.fallback);
    // Writes the opposite of the default, so a lost write cannot pass: ShowTips is on by default
    // and is stored as 0.
    ASSERT_TRUE(SettingsFile::Write(f.setting, !f.fallback));
    EXPECT_EQ(folder_.ReadFile("parvane.ini"), line + (f.fallback ? "0\n" : "1\n"));
    EXPECT_EQ(SettingsFile::Read(f.setting), !f.fallback);
    folder_.WriteFile("parvane.ini", line + "7\n");
    EXPECT_TRUE(SettingsFile::Read(f.setting)) << "any number but 0 is on";
  }
  const struct {
    const TextSetting& setting;
    const char* line;  // as written for the value "x"
  } texts[] = {
      {Setting::AddressLookup, "[System]\nAddressLookup=x\n"},
      {Setting::FaqPage, "[System]\nFaqPage=x\n"},
      {Setting::SupportMail, "[System]\nSupportMail=x\n"},
      {Setting::Upload, "[System]\nUpload=x\n"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.line);
    std::filesystem::remove(SettingsFile::Path());
    // Upload is the one text whose default depends on the program folder; the others default to
    // empty. Comparing addresses picks out that entry.
    const std::string fallback = &t.setting == &Setting::Upload ? folder_.File("Upload") : "";
    EXPECT_EQ(SettingsFile::Read(t.setting), fallback);
    ASSERT_TRUE(SettingsFile::Write(t.setting, "x"));
    EXPECT_EQ(folder_.ReadFile("parvane.ini"), t.line);
    EXPECT_EQ(SettingsFile::Read(t.setting), "x");
  }
  EXPECT_FALSE(PathExists(folder_.File("Upload"))) << "reading the setting makes no folder";

  // The slots of the friends' addresses, and the port as typed into a field.
  std::filesystem::remove(SettingsFile::Path());
  EXPECT_EQ(SettingsFile::ReadSlot(Setting::FriendsAddress, 3), "");
  // Slot numbers are padded to two digits in the key: 3 becomes URL03, 12 becomes URL12.
  ASSERT_TRUE(SettingsFile::WriteSlot(Setting::FriendsAddress, 3, "http://a"));
  ASSERT_TRUE(SettingsFile::WriteSlot(Setting::FriendsAddress, 12, "http://b"));
  // Text is stored as typed, even when it is empty. ReadText then returns "", while Read falls
  // back to 80.
  ASSERT_TRUE(SettingsFile::WriteText(Setting::Port, ""));
  EXPECT_EQ(folder_.ReadFile("parvane.ini"), "[Friends]\nURL03=http://a\nURL12=http://b\n[System]\nPort=\n");
  EXPECT_EQ(SettingsFile::ReadSlot(Setting::FriendsAddress, 12), "http://b");
  EXPECT_EQ(SettingsFile::ReadText(Setting::Port), "");
  EXPECT_EQ(SettingsFile::Read(Setting::Port), 80) << "an empty port is no number";
}

// The second call must give the same answer now that both the folder and the key exist.
TEST_F(SettingsFileTest, UploadFolderIsCreatedAndWrittenOnFirstUse) {
  const std::string expected = folder_.File("Upload");
  EXPECT_EQ(UploadFolder(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(folder_.ReadFile("parvane.ini"), "[System]\nUpload=" + expected + "\n");
  EXPECT_EQ(UploadFolder(), expected);
}

TEST_F(SettingsFileTest, UploadFolderKeepsAnExistingFolder) {
  const std::string own = folder_.File("mine");
  std::filesystem::create_directory(own);
  // The comment and the key after Upload would show any rewriting: a valid folder leaves the file
  // unchanged byte for byte.
  const std::string content = "; mine\n[System]\nUpload=" + own + "\nPort=81\n";
  folder_.WriteFile("parvane.ini", content);
  EXPECT_EQ(UploadFolder(), own);
  EXPECT_EQ(folder_.ReadFile("parvane.ini"), content);
  EXPECT_FALSE(PathExists(folder_.File("Upload")));
}

TEST_F(SettingsFileTest, StaleOrEmptyUploadFolderHealsToTheDefault) {
  const std::string deleted = folder_.File("gone");
  // The second round, with an empty value, finds the default folder already made by the first, so
  // healing must also accept an existing one.
  for (const std::string& stored : {deleted, std::string()}) {
    folder_.WriteFile("parvane.ini", "[System]\nPort=81\nUpload=" + stored + "\nHotKey=2\n");
    const std::string expected = folder_.File("Upload");
    EXPECT_EQ(UploadFolder(), expected);
    EXPECT_FALSE(PathExists(deleted)) << "the deleted folder is not made again";
    // The value is replaced where it stood, between Port and HotKey, and not added at the end.
    EXPECT_EQ(folder_.ReadFile("parvane.ini"), "[System]\nPort=81\nUpload=" + expected + "\nHotKey=2\n");
  }
}

TEST_F(SettingsFileTest, UploadFolderOnManyThreadsAtOnceAgreesAndWritesOneKey) {
  constexpr int kThreads = 16;  // as many connection workers asking at the first upload
  // Sized in advance, so the vector never moves and each thread writes only its own element; no
  // lock is needed, and the joins come before the reading.
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&answers, i] { answers[i] = UploadFolder(); });
  for (auto& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, folder_.File("Upload"));
  // Exact content, so a second Upload line left by a competing thread would fail here.
  EXPECT_EQ(folder_.ReadFile("parvane.ini"), "[System]\nUpload=" + folder_.File("Upload") + "\n");
}

TEST_F(SettingsFileTest, UploadFolderUsesTheFirst2047BytesOfTheValue) {
  // A folder whose path is exactly 2047 bytes long, stored with more after it.
  std::string path = folder_.Path();
  while (path.size() + 1 + 200 < 2047) path += "/" + std::string(200, 'd');
  // Fills up to exactly 2047: from a 20-byte folder, ten steps of 201 reach 2030, then a slash and
  // 16 letters complete it. No name exceeds 200 bytes, which stays within the usual limit of 255
  // for one name.
  path += "/" + std::string(2047 - path.size() - 1, 'e');
  ASSERT_EQ(path.size(), 2047u);
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(path, error)) << error.message();
  // Uncut, the value would name a folder that does not exist, and the answer would be the default
  // one. The length used here is greater than what ReadString returns, whose cut comes within 1500
  // bytes.
  folder_.WriteFile("parvane.ini", "[System]\nUpload=" + path + "tail\n");
  EXPECT_EQ(UploadFolder(), path);
}

}  // namespace
}  // namespace parvane::testing
