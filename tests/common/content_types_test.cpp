/*
 * Checks two lookups by file extension: the content type for a file name and the icon file for an
 * extension. Both ignore letter case and have a fallback, application/octet-stream for an unlisted
 * type and aaa.gif for an extension without an icon. The icon tests put a temporary program folder
 * in place first, because icons are looked up in its icons subfolder. The last test ties the
 * lookups together by asking for an icon for each extension that has a content type.
 */
#include <gtest/gtest.h>

#include "common/common.h"
#include "temp_program_folder.h"

namespace parvane::testing {
namespace {

// Only the text after the last dot of the last path part counts: "x.pdf.exe" is looked up as
// "exe", and the dot in "Release 1.2/notes" belongs to a folder, so that name has no extension.
TEST(ContentTypeFor, LooksTheLastExtensionUpIgnoringCase) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"photo.JPG", "image/jpeg"},     {"a.jpeg", "image/jpeg"},      {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},          {"a.png", "image/png"},        {"a.tif", "image/tiff"},
      {"scan.tiff", "application/octet-stream"},                      {"a.txt", "text/plain"},
      {"a.htm", "text/html"},          {"a.HTML", "text/html"},       {"a.css", "text/css"},
      {"a.rtf", "text/rtf"},           {"a.xsl", "text/xml"},         {"a.xml", "text/xml"},
      {"a.doc", "application/msword"}, {"a.pdf", "application/pdf"},
      {"a.ppt", "application/vnd.ms-powerpoint"},                     {"a.xls", "application/vnd.ms-excel"},
      {"a.avi", "video/x-msvideo"},    {"a.mpg", "video/mpeg"},       {"a.mpeg", "video/mpeg"},
      {"a.mpe", "video/mpeg"},         {"a.mov", "video/quicktime"},  {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/x-wav"},        {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},                         {"", "application/octet-stream"},
      {"a.", "application/octet-stream"},                             {"/home/u/Release 1.2/notes", "application/octet-stream"},
      {"/home/u/pics/cat.png", "image/png"},                          {"x.pdf.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.name), c.type) << c.name;
}

TEST(IconFileFor, NamesTheExtensionsIconWhenTheIconsFolderHasIt) {
  testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
  folder.WriteFile("icons/txt.gif", "GIF89a");
  folder.WriteFile("icons/aaa.gif", "GIF89a");
  // This file lies beside icons, not in it, so "../x" would find it if the extension were joined
  // to the path unchecked.
  folder.WriteFile("x.gif", "GIF89a");
  const struct {
    const char* extension;
    const char* icon;
  } cases[] = {
      {"txt", "txt.gif"}, {"TXT", "txt.gif"}, {"pdf", "aaa.gif"},   {"", "aaa.gif"},
      {"../x", "aaa.gif"}, {"txt/", "aaa.gif"}, {"*", "aaa.gif"},
  };
  for (const auto& c : cases) EXPECT_EQ(IconFileFor(c.extension), c.icon) << c.extension;
}

TEST(IconFileFor, ShippedIconsCoverTheContentTypes) {
  testing::TempProgramFolder folder;
  EXPECT_TRUE(PathExists(folder.File("icons/aaa.gif")));
  for (const char* extension : {"jpg", "jpeg", "gif", "bmp", "png", "tif", "txt", "htm", "html", "css", "rtf", "xsl",
                                "xml", "doc", "pdf", "ppt", "xls", "avi", "mpg", "mpeg", "mpe", "mov", "mp3", "wav"}) {
    EXPECT_EQ(IconFileFor(extension), std::string(extension) + ".gif");
  }
}

}  // namespace
}  // namespace parvane::testing
