// Page "Startup" of the settings sheet: what happens when the program starts.
#pragma once

#include <QWidget>

#include "dialogs/settings_values.h"

class QCheckBox;

namespace parvane::dialogs {

class CDlgSettingsStartup : public QWidget {
  Q_OBJECT
 public:
  explicit CDlgSettingsStartup(QWidget* parent = nullptr);
  void showValues(const SettingsValues& values);
  void takeValues(SettingsValues& values) const;

 private:
  QCheckBox* autoRun_;
  QCheckBox* autoOntop_;
  QCheckBox* autoHide_;
};

}  // namespace parvane::dialogs
