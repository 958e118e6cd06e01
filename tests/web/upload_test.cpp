// Uploads to the running service: real curl -F forms, the browser's layout, and bodies
// that end early, so that a file is stored exactly or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

#include "settings/settings_file.h"
#include "web/multipart.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRedirectBody =
    "<meta http-equiv=\"refresh\" content=\"0; url=/\">\r\n<script language=javascript>window.location='/';</script>\r\n";
const std::string kRedirect = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + kRedirectBody;

class UploadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, false);
    uploads_ = UploadFolder();
    fs::create_directories(uploads_);
  }

  // curl -F with the given form arguments; gives the status code and keeps the body.
  std::string Curl(const std::string& formArguments) {
    std::string bodyFile = folder_.File("curl-body");
    std::string code = RunCommand("curl -s -u anna:secret -o " + ShellQuoted(bodyFile) + " -w '%{http_code}' " +
                           formArguments + " http://127.0.0.1:" + std::to_string(port_) + "/");
    curlBody_ = folder_.ReadFile("curl-body");
    return code;
  }
  std::string Form(const std::string& field, const std::string& path) {
    return "-F " + ShellQuoted(field + "=@" + path);
  }
  std::string Stored(const std::string& name) { return folder_.ReadFile("Upload/" + name); }
  bool IsShared(const std::string& name) {
    SharedFileRecord share;
    return store_.FindShareByPath(uploads_ + "/" + name, share);
  }
  // Nothing but the named files is in the upload folder: no temporary file stayed.
  std::vector<std::string> UploadFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(uploads_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string RawUpload(const std::string& headLines, const std::string& body) {
    return Exchange(port_, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + Base64("anna:secret") +
                               "\r\n" + headLines + "\r\n" + body);
  }
  static std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
  }

  // The files an upload replaced go once the client has its answer; waits (bounded)
  // until the upload folder holds exactly `names`.
  bool UploadFolderBecomes(const std::vector<std::string>& names) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (UploadFolderNames() != names) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string uploads_;
  std::string curlBody_;
};

TEST_F(UploadTest, OneFileWithCurl) {
  // Large enough that curl asks to wait for the go-ahead (Expect: 100-continue).
  std::string data = RandomBytes(1 << 20, 1) + "\r\n--" + "\r\n";
  std::string source = MakeFile("source/data.bin", data);
  EXPECT_EQ(Curl(Form("file", source)), "200");
  EXPECT_EQ(curlBody_, kRedirectBody);
  EXPECT_EQ(Stored("data.bin"), data);
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(uploads_ + "/data.bin", share));
  EXPECT_EQ(share.sharemode, ShareMode::Auth);
  EXPECT_EQ(share.isupload, 1);
  EXPECT_EQ(share.uploader, "anna(127.0.0.1)");
  EXPECT_GE(observer_->sharesChanged.load(), 1);

  // The list page shows it as an upload, also in the uploaded-files text.
  std::string page = Get(port_, "/", "127.0.0.1", "Authorization: Basic " + Base64("anna:secret") + "\r\n");
  EXPECT_NE(page.find("data.bin"), std::string::npos);
  EXPECT_NE(page.find("type_upload.gif"), std::string::npos);
  EXPECT_NE(page.find("/data.bin/"), std::string::npos);
}

TEST_F(UploadTest, SeveralFilesAndOtherFields) {
  std::string a = MakeFile("source/a.txt", "first file");
  std::string b = MakeFile("source/b.bin", RandomBytes(200000, 2));
  std::string empty = MakeFile("source/empty.txt", "");
  EXPECT_EQ(Curl("-F note=hello " + Form("file", a) + " -F 'other=--x' " + Form("file", b) + " " +
                 Form("more", empty)),
            "200");
  EXPECT_EQ(Stored("a.txt"), "first file");
  EXPECT_EQ(Stored("b.bin"), folder_.ReadFile("source/b.bin"));
  EXPECT_EQ(Stored("empty.txt"), "");
  EXPECT_TRUE(IsShared("a.txt"));
  EXPECT_TRUE(IsShared("b.bin"));
  EXPECT_TRUE(IsShared("empty.txt"));
  EXPECT_EQ(UploadFolderNames(), (std::vector<std::string>{"a.txt", "b.bin", "empty.txt"}));
}

TEST_F(UploadTest, SameNameReplacesTheFileAndRefreshesItsShare) {
  std::string first = MakeFile("one/same.txt", "old content");
  std::string second = MakeFile("two/same.txt", "new");
  EXPECT_EQ(Curl(Form("file", first)), "200");
  EXPECT_EQ(Curl(Form("file", second)), "200");
  EXPECT_EQ(Stored("same.txt"), "new");
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::ShareByPath(uploads_ + "/same.txt")), 1);
}

TEST_F(UploadTest, ReplacedFileIsAlwaysWholeAndNothingIsLeftAside) {
  // Two contents of different sizes, so a mix or a cut of them shows.
  const std::string contents[] = {RandomBytes(3 << 20, 3), RandomBytes((2 << 20) + 17, 4)};
  std::string sources[2] = {MakeFile("one/same.bin", contents[0]), MakeFile("two/same.bin", contents[1])};
  ASSERT_EQ(Curl(Form("file", sources[0])), "200");
  ASSERT_TRUE(UploadFolderBecomes({"same.bin"}));

  // A reader keeps opening the name while it is replaced again and again.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, missing{0}, torn{0};
  std::thread reader([&] {
    const std::string path = uploads_ + "/same.bin";
    while (!stop.load()) {
      std::ifstream file(path, std::ios::binary);
      if (!file) {
        ++missing;
        continue;
      }
      std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (got != contents[0] && got != contents[1]) ++torn;
      ++reads;
    }
  });
  constexpr int kReplacements = 6;
  for (int i = 1; i <= kReplacements; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Curl(Form("file", sources[i % 2])), "200");
    EXPECT_EQ(Stored("same.bin"), contents[i % 2]);
    EXPECT_TRUE(UploadFolderBecomes({"same.bin"}));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::ShareByPath(uploads_ + "/same.bin")), 1);
}

TEST_F(UploadTest, ManyFilesInOneFormReplacingEarlierOnes) {
  // More files than the receiver keeps waiting for the disk at once, half of them over
  // earlier files of their names.
  constexpr int kFiles = 40;
  std::string form;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(100 + i) + ".txt";
    names.push_back(name);
    if (i % 2 == 0) MakeFile("Upload/" + name, "earlier " + name);
    form += Form("file", MakeFile("source/" + name, "content of " + name)) + " ";
  }
  EXPECT_EQ(Curl(form), "200");
  for (const std::string& name : names) {
    EXPECT_EQ(Stored(name), "content of " + name);
    EXPECT_TRUE(IsShared(name));
  }
  EXPECT_TRUE(UploadFolderBecomes(names));
}

// A process that holds the lock on an upload folder's temporary file as a living
// service does, until it is killed as a service that ends abruptly is.
class TempFileHolder {
 public:
  explicit TempFileHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &held, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 'n';
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~TempFileHolder() { Kill(); }
  bool Held() const { return held_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(UploadTest, TemporaryFilesNoLivingServiceHoldsGoAtEveryStartAndUpload) {
  const std::string prefix(web::kUploadTempPrefix);
  // Left unlocked, whatever their names say: of a process that has ended, of this very
  // process number (a service that ran as process 1 before, or one whose number is used
  // again), in this service's own form.
  const std::string own = std::to_string(getpid());
  const std::vector<std::string> leftovers = {prefix + "1-0", prefix + own + "-0", prefix + own + "-1",
                                              prefix + own + "-0123456789abcdef-7", prefix + "notes"};
  for (const std::string& name : leftovers) MakeFile("Upload/" + name, "half a file");
  // Held by a living service: it stays until that service is killed.
  TempFileHolder living(uploads_ + "/" + prefix + "99999-0");
  ASSERT_TRUE(living.Held());
  const std::string held = prefix + "99999-0";

  std::vector<std::string> addresses;
  ASSERT_TRUE(service_->StartWebService(addresses).listening);
  EXPECT_EQ(UploadFolderNames(), std::vector<std::string>{held}) << "removed at the start";

  living.Kill();
  for (const std::string& name : leftovers) MakeFile("Upload/" + name, "half a file");
  EXPECT_EQ(Curl(Form("file", MakeFile("source/new.txt", "new"))), "200");
  EXPECT_TRUE(UploadFolderBecomes({"new.txt"})) << "removed at an upload, the killed service's one too";
}

TEST_F(UploadTest, HeldLeftoversUnderEveryNameThisServiceMightPickNeverMakeAnUploadFail) {
  // Many names of this process number, as the names of a service run before under the
  // same number would be, each held so that no sweep removes it.
  const std::string prefix(web::kUploadTempPrefix);
  std::vector<std::unique_ptr<TempFileHolder>> holders;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back(prefix + std::to_string(getpid()) + "-" + std::to_string(i));
    holders.push_back(std::make_unique<TempFileHolder>(uploads_ + "/" + names.back()));
    ASSERT_TRUE(holders.back()->Held());
  }
  for (int round = 0; round < 3; ++round) {
    const std::string name = "file" + std::to_string(round) + ".txt";
    EXPECT_EQ(Curl(Form("file", MakeFile("source/" + name, "new " + name))), "200");
    EXPECT_EQ(Stored(name), "new " + name);
    names.push_back(name);
  }
  // The same name again: the replaced file is kept aside, locked, until its successor is
  // on the disk, then goes.
  EXPECT_EQ(Curl(Form("file", MakeFile("source/file0.txt", "newer"))), "200");
  EXPECT_EQ(Stored("file0.txt"), "newer");
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(UploadFolderBecomes(names));
}

TEST_F(UploadTest, BrowserLayoutWithAFullLocalPath) {
  std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\anna\\My Notes.txt\"\r\n"
                     "Content-Type: text/plain\r\n\r\nnotes\r\n--" +
                     boundary + "--\r\n";
  std::string response = RawUpload("Content-Type: multipart/form-data; boundary=" + boundary +
                                        "\r\nOrigin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n"
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n",
                                    body);
  EXPECT_EQ(response, kRedirect);
  EXPECT_EQ(Stored("My Notes.txt"), "notes");
}

// Uploads not wholly stored are told as such, with what became of each file; the
// usual redirect stays for an upload stored whole.
TEST_F(UploadTest, AnUploadNotWhollyStoredIsAnsweredWithWhatBecameOfEachFile) {
  const std::string good = MakeFile("source/good.txt", "good");
  const std::string refused = MakeFile("source/" + std::string(web::kUploadTempPrefix) + "x.txt", "refused");
  const std::string type = "Content-Type: multipart/form-data; boundary=B\r\n";
  auto raw = [&](const std::string& body) {
    return RawUpload(type + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  };
  auto answerOf = [](const std::string& response) {
    const std::string open = "<p id=\"upload-answer\">";
    const std::size_t at = response.find(open);
    return at == std::string::npos ? std::string() : response.substr(at + open.size(), response.find("</p>", at) - at - open.size());
  };
  // A refused name beside a stored file: both are named.
  EXPECT_EQ(Curl(Form("file", good) + " " + Form("file", refused)), "200");
  EXPECT_EQ(answerOf(curlBody_), "Not every file was stored. Stored: good.txt. Not stored: .parvane-upload-x.txt "
                                 "(its name cannot be used for a file).");
  EXPECT_TRUE(IsShared("good.txt"));

  struct Case {
    const char* name;
    std::string body;
    const char* status;
    const char* answer;
  };
  const Case cases[] = {
      {"a body of another boundary", "--C\r\nContent-Disposition: form-data; filename=\"c.txt\"\r\n\r\nc\r\n--C--\r\n",
       "HTTP/1.0 400 Bad Request", "No file was stored: the upload could not be read."},
      {"no file chosen", "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n\r\n--B--\r\n",
       "HTTP/1.0 400 Bad Request", "No file was sent."},
      {"form fields only", "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--B--\r\n",
       "HTTP/1.0 400 Bad Request", "No file was sent."},
      {"a name of markup", "--B\r\nContent-Disposition: form-data; filename=\".parvane-upload-<b>\"\r\n\r\nx\r\n--B\r\n"
       "Content-Disposition: form-data; filename=\"..\"\r\n\r\nx\r\n--B--\r\n",
       "HTTP/1.0 400 Bad Request",
       "No file was stored. Not stored: .parvane-upload-&lt;b&gt; (its name cannot be used for a file), .. (its name cannot be "
       "used for a file)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = raw(c.body);
    EXPECT_EQ(StatusLine(response), c.status);
    EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(answerOf(response), c.answer);
  }
  EXPECT_EQ(UploadFolderNames(), std::vector<std::string>{"good.txt"});
}

// The upload folder on a small file system of its own, mounted by the test (as root),
// so that the disk fills for real.
class FullDiskUploadTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    if (mount("tmpfs", uploads_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
      GTEST_SKIP() << "a 256 KiB tmpfs cannot be mounted on the upload folder (" << std::strerror(errno)
                   << "; it takes root with CAP_SYS_ADMIN): the full disk is not tried";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(uploads_.c_str(), MNT_DETACH);
    UploadTest::TearDown();
  }
  bool mounted_ = false;
};

TEST_F(FullDiskUploadTest, AFullDiskIsToldAndLeavesNothingHalfWritten) {
  const std::string big = MakeFile("source/big.bin", RandomBytes(1 << 20, 7));
  const std::string small = MakeFile("source/small.txt", "small");
  MakeFile("Upload/keep.txt", "old");

  // Nothing fits: 507, and the file of that name stays as it was.
  const std::string sameName = MakeFile("other/keep.txt", RandomBytes(1 << 20, 8));
  EXPECT_EQ(Curl(Form("file", big)), "507");
  EXPECT_NE(curlBody_.find("No file was stored: the disk of the upload folder is full. Not stored: big.bin (the "
                           "disk is full)."),
            std::string::npos)
      << curlBody_;
  EXPECT_EQ(Curl(Form("file", sameName)), "507");
  EXPECT_EQ(Stored("keep.txt"), "old");
  EXPECT_TRUE(UploadFolderBecomes({"keep.txt"}));

  // One fits, one does not, in either order: each is named.
  EXPECT_EQ(Curl(Form("file", small) + " " + Form("file", big)), "200");
  EXPECT_NE(curlBody_.find("Stored: small.txt. Not stored: big.bin (the disk is full)."), std::string::npos)
      << curlBody_;
  EXPECT_EQ(Curl(Form("file", big) + " " + Form("file", MakeFile("source/after.txt", "after"))), "200");
  EXPECT_NE(curlBody_.find("Stored: after.txt. Not stored: big.bin (the disk is full)."), std::string::npos)
      << curlBody_;
  EXPECT_TRUE(IsShared("small.txt"));
  EXPECT_TRUE(IsShared("after.txt"));
  EXPECT_FALSE(IsShared("big.bin"));
  EXPECT_TRUE(UploadFolderBecomes({"after.txt", "keep.txt", "small.txt"}));

  // What fits is stored whole and gets the usual redirect.
  EXPECT_EQ(Curl(Form("file", MakeFile("source/last.txt", "last"))), "200");
  EXPECT_EQ(curlBody_, kRedirectBody);
  EXPECT_EQ(Stored("last.txt"), "last");
}

TEST_F(UploadTest, BodiesOfOtherShapes) {
  struct Case {
    const char* name;
    std::string lines;  // head lines besides the content type
    std::string body;
    std::string storedName;  // "" when nothing may be stored
    std::string content;
  };
  const std::string type = "Content-Type: multipart/form-data; boundary=B\r\n";
  auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
  const std::string bare = "--B\nContent-Disposition: form-data; filename=\"bare.txt\"\n\nbare\n--B--\n";
  const std::string noLength = "--B\r\nContent-Disposition: form-data; filename=\"nolen.txt\"\r\n\r\nx\r\n--B--\r\n";
  const std::string persian = "\xd9\xbe\xd8\xb1\xd9\x88\xd8\xa7\xd9\x86\xd9\x87.txt";
  const std::string named = "--B\r\nContent-Disposition: form-data; filename=\"" + persian + "\"\r\n\r\nfa\r\n--B--\r\n";
  const std::string quoted = "--B\r\nContent-Disposition: form-data; filename=\"q.txt\"\r\n\r\nq\r\n--B--\r\n";
  const std::string noName = "--B\r\nContent-Disposition: form-data; filename=\"\"\r\n\r\nlost\r\n--B--\r\n";
  const std::string dots = "--B\r\nContent-Disposition: form-data; filename=\"..\"\r\n\r\nlost\r\n--B--\r\n";
  const Case cases[] = {
      {"bare line feeds", length(bare), bare, "bare.txt", "bare"},
      {"no Content-Length", "", noLength, "nolen.txt", "x"},
      {"non-ASCII name", length(named), named, persian, "fa"},
      {"quoted boundary", length(quoted), quoted, "q.txt", "q"},
      {"empty name", length(noName), noName, "", ""},
      {"name ..", length(dots), dots, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> before = UploadFolderNames();
    std::string contentType = std::string(c.name) == "quoted boundary"
                                  ? "Content-Type: multipart/form-data; boundary=\"B\"\r\n"
                                  : type;
    const std::string response = RawUpload(contentType + c.lines, c.body);
    if (c.storedName.empty()) {
      // Nothing stored is told as a failure of what was sent.
      EXPECT_EQ(StatusLine(response), "HTTP/1.0 400 Bad Request");
      EXPECT_NE(response.find("<p id=\"upload-answer\">No file was stored."), std::string::npos) << response;
      EXPECT_NE(response.find("its name cannot be used for a file"), std::string::npos) << response;
      EXPECT_EQ(UploadFolderNames(), before);
    } else {
      EXPECT_EQ(response, kRedirect);
      EXPECT_EQ(Stored(c.storedName), c.content);
      EXPECT_TRUE(IsShared(c.storedName));
    }
  }
}

TEST_F(UploadTest, BodyThatEndsEarlyLeavesTheOldFile) {
  std::string kept = MakeFile("Upload/keep.txt", "old");
  int sharesBefore = store_.CountRows(StoreTable::Shares);
  const std::string part = "--B\r\nContent-Disposition: form-data; filename=\"keep.txt\"\r\n\r\n";
  struct Case {
    const char* name;
    std::string lengthLine;
    std::string sent;
    bool hangUp;  // the client goes away instead of finishing its half
  };
  const Case cases[] = {
      {"client goes away mid-data", "Content-Length: 100000\r\n", part + "new data", true},
      {"length reached without a closing delimiter", "", part + "new data\r\n--B", false},
      {"length reached inside the data", "Content-Length: " + std::to_string(part.size() + 3) + "\r\n",
       part + "new data\r\n--B--\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lengthLine =
        c.lengthLine.empty() ? "Content-Length: " + std::to_string(c.sent.size()) + "\r\n" : c.lengthLine;
    Client client(port_);
    ASSERT_TRUE(client.Send("POST / HTTP/1.0\r\nAuthorization: Basic " + Base64("anna:secret") +
                            "\r\nContent-Type: multipart/form-data; boundary=B\r\n" + lengthLine + "\r\n" + c.sent));
    if (c.hangUp) shutdown(client.Fd(), SHUT_WR);
    std::string response = client.ReadAll();
    EXPECT_EQ(StatusLine(response), "HTTP/1.0 400 Bad Request");
    EXPECT_NE(response.find("Not stored: keep.txt (it did not arrive whole)."), std::string::npos) << response;
    EXPECT_EQ(folder_.ReadFile("Upload/keep.txt"), "old");
    EXPECT_EQ(UploadFolderNames(), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(store_.CountRows(StoreTable::Shares), sharesBefore);
  }
}

}  // namespace
}  // namespace parvane::testing
