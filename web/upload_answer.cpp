// The texts of the upload answers.
#include "web/upload_answer.h"

#include <algorithm>

#include "base/base.h"
#include "web/multipart.h"

namespace parvane::web {
namespace {

// Builds the whole HTTP response that tells a client which files of its upload were kept and which
// were not. UploadAnswer sorts the parts into stored and lost, picks status and sentence from
// them, and has NameList join the names, each made fit for the page by ShownName and, if lost,
// explained by Why. Its wording suits only outcomes for which UploadFullyStored is false.
std::string_view Why(PartResult result) {
  switch (result) {
    case PartResult::Stored: return "stored";
    case PartResult::DiskFull: return "the disk is full";
    case PartResult::WriteFailed: return "it could not be written";
    case PartResult::RefusedName: return "its name cannot be used for a file";
    case PartResult::CutShort: return "it did not arrive whole";
  }
  return {};
}

// A name sent by the client, made safe for the page.
std::string ShownName(const std::string& name) {
  if (name.empty()) return "(a file without a name)";
  // The page declares itself UTF-8, so other bytes are replaced by a fixed text rather than sent.
  if (!IsUtf8(name)) return "(a name that is not UTF-8)";
  return HtmlEscape(name);
}

std::string NameList(const std::vector<const UploadedPart*>& parts, bool withReasons) {
  std::string list;
  for (const UploadedPart* part : parts) {
    if (!list.empty()) list += ", ";
    list += ShownName(part->name);
    if (withReasons) {
      list += " (";
      list += Why(part->result);
      list += ')';
    }
  }
  return list;
}

}  // namespace

bool UploadFullyStored(const UploadOutcome& outcome) {
  // all_of is true for an empty list, so an upload without parts needs its own test.
  return !outcome.parts.empty() && std::all_of(outcome.parts.begin(), outcome.parts.end(), [](const UploadedPart& part) {
           return part.result == PartResult::Stored;
         });
}

std::string UploadAnswer(const UploadOutcome& outcome) {
  std::vector<const UploadedPart*> stored;
  std::vector<const UploadedPart*> lost;
  // The lists point into outcome.parts and keep its order.
  for (const UploadedPart& part : outcome.parts) (part.result == PartResult::Stored ? stored : lost).push_back(&part);
  auto any = [&](PartResult result) {
    return std::any_of(lost.begin(), lost.end(), [&](const UploadedPart* part) { return part->result == result; });
  };

  std::string status;
  std::string text;
  // One stored file is enough for 200: with one part Stored and one DiskFull, the full disk shows
  // only as the reason beside the lost name.
  if (!stored.empty()) {
    status = "200 OK";
    text = "Not every file was stored. Stored: " + NameList(stored, false) + ". Not stored: " + NameList(lost, true) +
           ".";
  } else if (any(PartResult::DiskFull)) {
    // A full disk outranks a failed write: one part of each gives 507, and each name still carries
    // its own reason.
    status = "507 Insufficient Storage";
    text = "No file was stored: the disk of the upload folder is full. Not stored: " + NameList(lost, true) + ".";
  } else if (any(PartResult::WriteFailed)) {
    status = "500 Internal Server Error";
    text = "No file was stored: the upload folder could not be written. Not stored: " + NameList(lost, true) + ".";
  } else {
    // Left here are refused names, parts cut short, and uploads with no part at all; malformed
    // counts only for the last.
    status = "400 Bad Request";
    if (!lost.empty()) {
      text = "No file was stored. Not stored: " + NameList(lost, true) + ".";
    } else if (outcome.malformed) {
      text = "No file was stored: the upload could not be read.";
    } else {
      text = "No file was sent.";
    }
  }
  // No Content-Length is sent, so the client knows the end of the page by the connection closing.
  // The names in the text are already escaped.
  return "HTTP/1.0 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Upload</title></head><body>\r\n"
         "<p id=\"upload-answer\">" +
         text + "</p>\r\n<p><a href=\"/\">Back to the shared files</a></p>\r\n</body></html>\r\n";
}

}  // namespace parvane::web
