// The values the settings sheet edits, as its pages hold them between loading and OK.
#pragma once

#include <string>

#include "settings/settings_file.h"

namespace parvane::dialogs {

struct SettingsValues {
  bool autoRun = false;                    // Setting::AutoRun
  bool autoOntop = false;                  // Setting::AutoOntop
  bool autoHide = false;                   // Setting::AutoHide
  std::string port;                        // Setting::Port, the text as typed
  std::string upload;                      // Setting::Upload, the text as typed
  long hotKey = Setting::HotKey.fallback;  // the index of the hot key table
  int https = 1;                           // Setting::Https
  std::string certificateFile;             // Setting::CertificateFile
  std::string keyFile;                     // Setting::KeyFile
  int mapPort = 0;                         // Setting::MapPort: 1 asks the router to open the port
};

}  // namespace parvane::dialogs
