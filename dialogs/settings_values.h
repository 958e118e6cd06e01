// The values the settings sheet edits, as its pages hold them between loading and OK.
#pragma once

#include <string>

#include "settings/settings_file.h"

namespace parvane {

struct SettingsValues {
  int autoRun = 0;                         // Setting::AutoRun
  int autoOntop = 0;                       // Setting::AutoOntop
  int autoHide = 0;                        // Setting::AutoHide
  std::string port;                        // Setting::Port, the text as typed
  std::string upload;                      // Setting::Upload, the text as typed
  long hotKey = Setting::HotKey.fallback;  // the index of the hot key table
};

}  // namespace parvane
