// Small helpers shared by the dialogs: text conversion, the module's pictures, the
// message boxes and opening folders and pages. Window thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <string>

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace parvane::dialogs {

// Caption of every message box of the dialogs.
inline constexpr char kMessageCaption[] = "Parvane";
// Side of the decorative pictures at the top left of the dialogs.
inline constexpr int kDialogIconSize = 32;

inline QString ToQ(const std::string& text) { return QString::fromStdString(text); }
inline std::string ToStd(const QString& text) { return text.toStdString(); }

// One of the module's own pictures (resources/<name>.svg).
QIcon DialogIcon(const char* name);
// The program's main icon: the application's window icon once the program has set
// one, else the module's own butterfly.
QIcon ProgramIcon();
// A label showing `icon` at kDialogIconSize, for the top left of a dialog.
QLabel* IconLabel(const QIcon& icon, QWidget* parent);

// The top of a dialog: its picture, then informational lines beside it.
QHBoxLayout* IconHeading(const QIcon& icon, const QStringList& lines, QWidget* parent);
// A push button with one of the style's pictures that Enter does not press.
QPushButton* IconButton(QStyle::StandardPixmap picture, const QString& text, const char* objectName,
                        QWidget* parent);
// OK and Cancel ("ok" and "cancel"), wired to the dialog's accept and reject; empty
// texts keep the platform's own.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const QString& okText = {}, const QString& cancelText = {});

// An information message with an OK button.
void ShowInformation(QWidget* parent, const QString& text);
// A question with Yes and No; true only for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

// Opens a local folder in the file manager (the system's "open" action).
void OpenLocalFolder(const QString& folder);
// The folder part of a path: everything before its last "/", and "/" for a file in
// the root (the root stands as itself, as a bare drive does elsewhere).
QString FolderOfPath(const QString& path);

}  // namespace parvane::dialogs
