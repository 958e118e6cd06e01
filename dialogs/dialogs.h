// The program's modal dialogs, as the main window opens them. Each runs modally over
// `parent` and returns when it has closed; what it changed is in the store (whose
// notifications refresh the lists) and in the settings file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/start_at_logon.h"

class QWidget;

namespace parvane {

class ShareStore;

// Settings sheet. On OK it writes every value, applies the start-at-logon entry and
// calls `applyHotKey` with the new hot key index; true when closed with OK (the caller
// then restarts the web service when the port changed).
bool RunSettingsSheet(QWidget* parent, const std::function<void(int hotKey)>& applyHotKey);

// Account dialog. Create mode seeds from `seedAccountno` (the row in focus, -1 for none);
// modify mode edits `accountno`. True when an account was written; the visitors have
// then been matched again (ApplyAccountAction with Rematch after a create, with
// RematchAfterEdit after a modify), so the caller only refreshes its lists.
bool RunCreateAccountDialog(QWidget* parent, ShareStore& store, std::int32_t seedAccountno);
bool RunModifyAccountDialog(QWidget* parent, ShareStore& store, std::int32_t accountno);

// Share files dialog: pick files and share them as auth or free.
void RunShareFilesDialog(QWidget* parent, ShareStore& store);

// File detail of one share: mode, remove, delete, open its folder.
void RunFileDetailDialog(QWidget* parent, ShareStore& store, std::int32_t fileno);

// "Visit more shares": friends' share addresses and the own address (`addresses`, first
// entry first, with the port in use).
void RunFriendsSharesDialog(QWidget* parent, const std::vector<std::string>& addresses, int portInUse);

// "Show address as QR code" for the first of `addresses` with the port in use.
void RunAddressQrDialog(QWidget* parent, const std::vector<std::string>& addresses, int portInUse);

// Tips of the Day.
void RunTipsDialog(QWidget* parent);

// About box.
void RunAboutBox(QWidget* parent);

// Exit prompt: -1 none (Cancel, Escape, close box), 0 hide, 1 exit.
enum class ExitChoice { None = -1, Hide = 0, Exit = 1 };
ExitChoice RunExitPrompt(QWidget* parent);

}  // namespace parvane
