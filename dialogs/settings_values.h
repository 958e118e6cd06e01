// The values the settings sheet edits, as its pages hold them between loading and OK.
#pragma once

#include <string>

namespace parvane {

struct SettingsValues {
  int autoRun = 0;    // "AutoRun"
  int autoOntop = 0;  // "AutoOntop"
  int autoHide = 0;   // "AutoHide"
  std::string port;   // "Port", the text as typed
  std::string upload; // "Upload", the text as typed
  long hotKey = 1;    // "HotKey", the index of the hot key table
};

}  // namespace parvane
