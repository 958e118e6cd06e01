// The exit prompt "Parvane": hide to the tray, or shut the service down and quit.
#pragma once

#include <QDialog>

#include "dialogs/dialogs.h"

namespace parvane::dialogs {

class CDlgExitPrompt : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgExitPrompt(QWidget* parent = nullptr);
  ExitChoice choice() const { return choice_; }

 private:
  ExitChoice choice_ = ExitChoice::None;
};

}  // namespace parvane::dialogs
