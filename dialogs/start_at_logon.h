// The start-at-logon entry: an XDG autostart file that runs the program folder's
// "parvane" when the user logs on.
#pragma once

#include <string>

namespace parvane {

// ConfigHomeFolder() + "/autostart/parvane.desktop"; "" without a home folder.
std::string StartAtLogonEntryPath();
// Writes the entry (creating its folder) when `enabled`, removes it otherwise; true when
// the entry is now as asked. The write is atomic: a logon never sees half a file.
bool SetStartAtLogon(bool enabled);

}  // namespace parvane
