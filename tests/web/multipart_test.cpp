// The multipart parser fed whole and in every piece size, the upload target name, and
// the refused request targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/multipart.h"
#include "web/target_path.h"

namespace parvane::web {
namespace {

// What the sink was told about one part. Only PartEnd sets complete, so a body that is cut short
// leaves it false.
struct Part {
  std::string disposition;
  std::string data;
  bool complete = false;
};

// Besides recording, the sink checks the order of the parser's calls: data must follow a PartBegin
// and may not come after that part's PartEnd. A failed ASSERT leaves only the method it stands in,
// so parsing goes on and the test is still marked as failed.
class Recorder : public MultipartSink {
 public:
  void PartBegin(std::string_view line) override { parts.push_back({std::string(line), "", false}); }
  void PartData(std::string_view bytes) override {
    ASSERT_FALSE(parts.empty());
    ASSERT_FALSE(parts.back().complete);
    parts.back().data.append(bytes);
  }
  void PartEnd() override {
    ASSERT_FALSE(parts.empty());
    parts.back().complete = true;
  }
  std::vector<Part> parts;
};

// Feeds the body in pieces of `piece` bytes.
std::vector<Part> Parse(const std::string& boundary, const std::string& body, std::size_t piece,
                        MultipartParser::State* state = nullptr) {
  MultipartParser parser(boundary);
  Recorder recorder;
  // piece must be above zero or the loop never ends. substr stops at the end of the body, so the
  // last piece may be shorter: 10 bytes in pieces of 3 arrive as 3, 3, 3 and 1.
  for (std::size_t at = 0; at < body.size(); at += piece) parser.Feed(body.substr(at, piece), recorder);
  // There is no call that tells the parser the input has ended, so the state after the last piece
  // is what tells a finished body from a cut one.
  if (state) *state = parser.CurrentState();
  return recorder.parts;
}

const std::string kDisposition = "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"";

TEST(MultipartParser, BodiesOfEveryShape) {
  using S = MultipartParser::State;
  // Data that looks like delimiters without being one, and a CR LF at its end.
  const std::string tricky = "line\r\n--bound\r\n--boundaryX\r\n-\r\n--boundar\r\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<Part> parts;
    S state;
  };
  // For parts marked incomplete the data given here is not compared. The body cut in a part head
  // expects no part at all, because its disposition line never reached its line end and the blank
  // line never came.
  const Case cases[] = {
      {"one file, browser layout",
       "--boundary\r\n" + kDisposition + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n--boundary--\r\n",
       {{kDisposition, "hello", true}},
       S::Done},
      {"no Content-Type line", "--boundary\r\n" + kDisposition + "\r\n\r\nhello\r\n--boundary--\r\n",
       {{kDisposition, "hello", true}},
       S::Done},
      {"bare line feeds", "--boundary\n" + kDisposition + "\nContent-Type: x/y\n\nhello\n--boundary--\n",
       {{kDisposition, "hello", true}},
       S::Done},
      {"empty file", "--boundary\r\n" + kDisposition + "\r\n\r\n\r\n--boundary--\r\n", {{kDisposition, "", true}},
       S::Done},
      {"tricky data", "--boundary\r\n" + kDisposition + "\r\n\r\n" + tricky + "\r\n--boundary--",
       {{kDisposition, tricky, true}},
       S::Done},
      {"preamble, padding and epilogue",
       "ignored\r\n--boundary  \r\n" + kDisposition + "\r\n\r\nx\r\n--boundary--\r\nepilogue",
       {{kDisposition, "x", true}},
       S::Done},
      {"field and two files",
       "--boundary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nsome text\r\n--boundary\r\n" +
           kDisposition + "\r\n\r\nfirst\r\n--boundary\r\ncontent-disposition: form-data; filename=\"b\"\r\n\r\n" +
           std::string("\0\r\n\xff", 4) + "\r\n--boundary--\r\n",
       {{"Content-Disposition: form-data; name=\"note\"", "some text", true},
        {kDisposition, "first", true},
        {"content-disposition: form-data; filename=\"b\"", std::string("\0\r\n\xff", 4), true}},
       S::Done},
      {"cut in the data", "--boundary\r\n" + kDisposition + "\r\n\r\nhello wor", {{kDisposition, "", false}},
       S::PartData},
      {"no closing delimiter", "--boundary\r\n" + kDisposition + "\r\n\r\nhello\r\n", {{kDisposition, "", false}},
       S::PartData},
      {"cut in a part head", "--boundary\r\n" + kDisposition, {}, S::PartHead},
      {"no delimiter at all", "just some bytes", {}, S::Preamble},
  };
  for (const Case& c : cases) {
    // Pieces of one byte split each delimiter and line end at every possible place; the other
    // small sizes move the cuts about. A size one above the body's length hands the whole body
    // over in a single Feed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                              c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MultipartParser::State state;
      std::vector<Part> parts = Parse("boundary", c.body, piece, &state);
      EXPECT_EQ(state, c.state);
      // This has to stop the test when the counts differ, since the loop below indexes both
      // vectors with the same i.
      ASSERT_EQ(parts.size(), c.parts.size());
      for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].disposition, c.parts[i].disposition);
        EXPECT_EQ(parts[i].complete, c.parts[i].complete);
        // An incomplete part's data is whatever was safe to hand on; only complete ones count.
        if (c.parts[i].complete) {
          EXPECT_EQ(parts[i].data, c.parts[i].data);
        }
      }
    }
  }
}

TEST(MultipartParser, LargePartStreamsThrough) {
  std::string data;
  // The values run 0, 138, 25 and so on, repeating after 251 bytes, so CR, LF and dashes all occur
  // but a CR is never followed by an LF. The product reaches 2375692081 at the last i, which is
  // too large for a 32-bit int, hence the unsigned arithmetic.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((static_cast<unsigned>(i) * 7919u) % 251u);
  std::string body = "--b\r\n" + kDisposition + "\r\n\r\n" + data + "\r\n--b--\r\n";
  // The body is a little over 300000 bytes, so it arrives in five pieces and the part's data spans
  // all of them.
  std::vector<Part> parts = Parse("b", body, 65536);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].complete);
  EXPECT_EQ(parts[0].data, data);
}

TEST(MultipartParser, OversizedPartHeadIsMalformed) {
  // The filler alone is as long as the limit, so the header name in front of it takes the head
  // past it. The parser must give up without announcing a part.
  std::string body = "--b\r\nX-Filler: " + std::string(MultipartParser::kMaxPartHeadBytes, 'x') + "\r\n\r\nd";
  MultipartParser::State state;
  EXPECT_TRUE(Parse("b", body, 4096, &state).empty());
  EXPECT_EQ(state, MultipartParser::State::Malformed);
  // An empty boundary is malformed in itself, even though the body starts with the two dashes that
  // would be its delimiter.
  Parse("", "--\r\n\r\n", 10, &state);
  EXPECT_EQ(state, MultipartParser::State::Malformed);
}

// An empty path means the name was refused. Otherwise the result is the folder, a slash and the
// last component of the sent name, where both kinds of slash count as separators.
TEST(UploadTargetPath, Names) {
  struct Case {
    std::string line;
    std::string path;
  };
  // Ends inside the open quote, so each case adds the name and, except where its absence is the
  // point, the closing quote.
  const std::string f = "form-data; name=\"file\"; filename=\"";
  const Case cases[] = {
      {f + "My Notes.txt\"", "/up/My Notes.txt"},
      {f + "C:\\Users\\anna\\My Notes.txt\"", "/up/My Notes.txt"},
      {f + "/home/anna/a.txt\"", "/up/a.txt"},
      {f + "say \"hi\".txt\"", "/up/say \"hi\".txt"},  // up to the last quote
      {f + "\xd9\xbe\xd8\xb1\xd9\x88\xd8\xa7\xd9\x86\xd9\x87.txt\"", "/up/\xd9\xbe\xd8\xb1\xd9\x88\xd8\xa7\xd9\x86\xd9\x87.txt"},
      {f + "\"", ""},
      {f + ".\"", ""},
      {f + "..\"", ""},
      {f + "a/..\"", ""},
      {f + "dir\\\"", ""},
      {f + "no closing quote", ""},
      {"form-data; name=\"field\"", ""},
      {f + std::string("a\0b", 3) + "\"", ""},
      {f + "bad\xff.txt\"", ""},
      {f + "\xc0\xaf.txt\"", ""},  // an overlong "/"
      {f + ".parvane-upload-1-2\"", ""},
      {f + std::string(1100, 'n') + "\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(UploadTargetPath(c.line, "/up"), c.path);
  }
}

// A refused target must leave path empty, so the refusals run before any allowed target has filled
// the string.
TEST(ProgramPathForTarget, RefusedTargets) {
  const char* refused[] = {
      "", "images/a.gif", "/..", "/../etc/passwd", "/images/../parvane.mdb", "/images/..\\parvane.mdb",
      "/images\\..\\x", "/a/..", nullptr,
  };
  std::string path;
  // The loop ends at the null pointer, not at an empty string, so "" is tested as a target like
  // the others.
  for (const char** t = refused; *t; ++t) {
    SCOPED_TRACE(*t);
    EXPECT_FALSE(ProgramPathForTarget("/prog", *t, path));
    EXPECT_EQ(path, "");
  }
  // The length is given because the literal holds a NUL: 9 characters before it, the NUL itself
  // and 4 after make 14. Without the length the string would end at "/images/a" and test nothing
  // special.
  EXPECT_FALSE(ProgramPathForTarget("/prog", std::string("/images/a\0.gif", 14), path));
  EXPECT_FALSE(ProgramPathForTarget("/prog", "/" + std::string(1100, 'a'), path));

  // Only a whole component of two dots is refused. Dots inside a name, three dots and a single dot
  // pass, and the target is appended unchanged, query included.
  const char* allowed[] = {"/images/a.gif", "/images/a..b.gif", "/images/.../x", "/Upload/r.txt?x=1", "/./x", nullptr};
  for (const char** t = allowed; *t; ++t) {
    SCOPED_TRACE(*t);
    EXPECT_TRUE(ProgramPathForTarget("/prog", *t, path));
    EXPECT_EQ(path, std::string("/prog") + *t);
  }
}

}  // namespace
}  // namespace parvane::web
