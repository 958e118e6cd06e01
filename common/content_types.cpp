/*
 * Chooses a content type and an icon file from a file's extension. The content type comes from a
 * fixed table alone, while the icon depends on which pictures the icons folder holds at the time
 * of the call. Both fall back to a generic answer, so callers always get a usable text.
 */
#include <array>
#include <utility>

#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kGenericIcon = "aaa.gif";

// Keys are lower case without the dot, because only the looked-up text is lowered. Keep the size
// equal to the number of rows: a spare slot would have an empty key, and "name." would match it
// and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kContentTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"rtf", "text/rtf"},
    {"xsl", "text/xml"},
    {"xml", "text/xml"},
    {"doc", "application/msword"},
    {"pdf", "application/pdf"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"xls", "application/vnd.ms-excel"},
    {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/x-wav"},
}};

}  // namespace

std::string ContentTypeFor(std::string_view nameOrPath) {
  // A dot in a folder name does no harm: "/a.b/readme" gives "b/readme", which matches no key.
  std::size_t dot = nameOrPath.rfind('.');
  if (dot == std::string_view::npos) return std::string(kOctetStream);
  const std::string extension = LowerAscii(nameOrPath.substr(dot + 1));
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return std::string(type);
  }
  return std::string(kOctetStream);
}

std::string IconFileFor(std::string_view extension) {
  // An extension comes from a file name, so it holds no "/"; anything else names no icon.
  if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::string(kGenericIcon);
  }
  // Linux file names keep their letter case: photo.JPG shows the icon of jpg too.
  for (const std::string& name : {std::string(extension), LowerAscii(extension)}) {
    // The exact spelling wins over the lower-case one.
    std::string icon = name + ".gif";
    if (PathExists(ProgramFile(icon, "icons"))) return icon;
  }
  return std::string(kGenericIcon);
}

}  // namespace parvane
