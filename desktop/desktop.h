// The desktop program's start-up and end, and what it reaches outside the window:
// the command line, the instance server and the extension library.
#pragma once

#include <string>
#include <vector>

namespace parvane {

class WebService;

enum class CommandLineOption { Normal, Clipboard, Uninstall };

// The text after the program's name: the arguments joined by blanks, of which the
// first 1023 characters count, compared whole and ignoring letter case.
CommandLineOption ParseCommandLine(const std::vector<std::string>& arguments);

// Load the extension library by path and call its DllRegisterServer or
// DllUnregisterServer; true when it reported success. False when the library or the
// export is missing.
bool RegisterExtension(const std::string& libraryPath);
bool UnregisterExtension(const std::string& libraryPath);
// ProgramFile of the extension library.
std::string ExtensionLibraryPath();


// Stops the workers while this (the window) thread keeps answering the notifications
// of workers that are still reporting, so that none of them waits for it forever.
void StopWorkersWhileAnswering(WebService& web);

// The whole life of the program: command line, single instance, store, window, end.
int RunParvane(int argc, char** argv);

}  // namespace parvane
