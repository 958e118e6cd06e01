// The answer to an upload: the usual redirect when every file of it was stored, else
// an error page that says what was stored and what was not, and why, in a short text the
// list page's script shows (the element with the id "upload-answer").
#pragma once

#include <string>

#include "web/upload_receiver.h"

namespace parvane::web {

// At least one file came and every file part was stored.
bool UploadFullyStored(const UploadOutcome& outcome);
// Head and page for an upload that was not fully stored: "507 Insufficient Storage" when
// nothing was stored for want of room, "500 Internal Server Error" when nothing could be
// written for another reason, "400 Bad Request" when nothing was stored because of what
// was sent (a malformed or cut-short body, a refused name, no file at all), and a 200
// that lists both when only some files were stored.
std::string UploadAnswer(const UploadOutcome& outcome);

}  // namespace parvane::web
