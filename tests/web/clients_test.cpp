// Real download tools against the running service: wget with a password never saves
// the sign-in page, curl and wget resume, aria2c and axel fetch in several pieces at
// once, and a 5 GiB file comes whole through ranges and through the zip route.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

class ClientsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    AddAccount(AuthMode::ByPassword, "", "anna", "secret", false, false);
  }

  std::string Url(std::int32_t share, const char* route = "/download.htm") const {
    return "http://127.0.0.1:" + std::to_string(port_) + route + "?file=" + std::to_string(share);
  }
  static std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
  // The exit status of a shell command.
  static int Status(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ClientsTest, WgetWithAPasswordNeverSavesTheSignInPage) {
  const std::string data = RandomBytes(100000, 1);
  std::int32_t share = Share(MakeFile("files/friends.bin", data), ShareMode::Auth);
  const std::string target = folder_.File("got.bin");
  struct Case {
    const char* name;
    std::string credentials;
    bool fetched;
  };
  const Case cases[] = {
      {"right password", "--user=anna --password=secret", true},
      {"wrong password", "--user=anna --password=wrong", false},
      {"no password", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    int status = Status("wget -q --tries=1 " + c.credentials + " -O " + ShellQuoted(target) + " " + Url(share));
    if (c.fetched) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(folder_.ReadFile("got.bin"), data);
    } else {
      // wget's code for an error answer of the server, and nothing of the page kept.
      EXPECT_EQ(status, 6);
      EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0);
    }
  }
  // curl sees the same: an error status it can report, never a 200.
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' " + Url(share)), "401");
  EXPECT_EQ(Status("curl -s -f -o /dev/null " + Url(share)), 22);
}

TEST_F(ClientsTest, CurlAndWgetResumeWhereTheyStopped) {
  const std::string data = RandomBytes(3 << 20, 2);
  std::int32_t share = Share(MakeFile("files/big.bin", data), ShareMode::Free);
  for (const std::string& tool : {std::string("curl -s -C - -o"), std::string("wget -q -c -O")}) {
    SCOPED_TRACE(tool);
    folder_.WriteFile("part.bin", data.substr(0, 1234567));
    EXPECT_EQ(Status(tool + " " + ShellQuoted(folder_.File("part.bin")) + " " + Url(share)), 0);
    EXPECT_TRUE(folder_.ReadFile("part.bin") == data);
  }
  // A file that changed since the first piece is sent whole when the tool says so.
  std::string head = Get(port_, "/download.htm?file=" + std::to_string(share));
  std::size_t tag = head.find("ETag: ");
  ASSERT_NE(tag, std::string::npos);
  std::string etag = head.substr(tag + 6, head.find("\r\n", tag) - tag - 6);
  EXPECT_EQ(StatusLine(Get(port_, "/download.htm?file=" + std::to_string(share), "127.0.0.1",
                           "Range: bytes=100-\r\nIf-Range: " + etag + "\r\n")),
            "HTTP/1.0 206 Partial Content");
  folder_.WriteFile("files/big.bin", data + "more");
  EXPECT_EQ(StatusLine(Get(port_, "/download.htm?file=" + std::to_string(share), "127.0.0.1",
                           "Range: bytes=100-\r\nIf-Range: " + etag + "\r\n")),
            "HTTP/1.0 200 OK");
}

TEST_F(ClientsTest, SegmentedToolsFetchInPiecesWithTheRightBytes) {
  const std::string data = RandomBytes(12 << 20, 3);
  std::int32_t share = Share(MakeFile("files/pieces.bin", data), ShareMode::Free);
  struct Case {
    const char* name;
    std::string command;
  };
  const std::string out = folder_.File("out");
  const Case cases[] = {
      {"aria2c", "aria2c -q -x4 -s4 -k1M --allow-overwrite=true --auto-file-renaming=false --file-allocation=none -d " +
                     ShellQuoted(out) + " -o pieces.bin " + Url(share)},
      {"axel", "axel -q -n 4 -o " + ShellQuoted(out + "/pieces.bin") + " " + Url(share)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directories(out);
    const int before = observer_->begun.load();
    EXPECT_EQ(Status(c.command), 0);
    EXPECT_TRUE(folder_.ReadFile("out/pieces.bin") == data);
    // Several requests: the tool took the file in pieces over several connections.
    EXPECT_GE(observer_->begun.load() - before, 4);
  }
}

TEST_F(ClientsTest, FiveGibibytesThroughRangesAndTheZip) {
  constexpr std::int64_t kSize = 5LL << 30;
  std::int32_t big = Share(MakeSparseFile("files/five.bin", kSize), ShareMode::Free);
  std::int32_t small = Share(MakeFile("files/after.txt", "after the big one"), ShareMode::Free);
  // Ranges past 4 GiB, by their start and by a suffix.
  const std::string url = Url(big);
  EXPECT_EQ(RunCommand("curl -s -r 5368709100- " + url + " | od -An -tx1 | tr -d ' \\n'"), std::string(40, '0'));
  std::string head = RunCommand("curl -s -o /dev/null -D - -H 'Range: bytes=-20' " + url);
  EXPECT_NE(head.find("HTTP/1.0 206 Partial Content\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Range: bytes 5368709100-5368709119/5368709120\r\n"), std::string::npos);
  EXPECT_NE(RunCommand("curl -s -o /dev/null -D - -r 5368709120- " + url).find("Content-Range: bytes */5368709120"),
            std::string::npos);
  // The zip: streamed, checked as it arrives, never stored.
  const std::string checker = ShellQuoted(std::string(PARVANE_TEST_TOOLS) + "/check_streamed_zip.py");
  std::string listed = RunCommand("curl -s 'http://127.0.0.1:" + std::to_string(port_) + "/zip.htm?files=" +
                                  std::to_string(big) + "," + std::to_string(small) + "' | python3 " + checker +
                                  " " + std::to_string(kSize) + " 17 2>&1");
  EXPECT_EQ(listed, "five.bin 5368709120\nafter.txt 17\n");
}

}  // namespace
}  // namespace parvane::testing
