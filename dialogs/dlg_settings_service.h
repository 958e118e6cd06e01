// Page "Service" of the settings sheet: the port, the upload folder, the hot key, HTTPS
// with its certificate, and whether to open the port on the router.
#pragma once

#include <QWidget>

#include "dialogs/settings_values.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvane::dialogs {

class CDlgSettingsService : public QWidget {
  Q_OBJECT
 public:
  // Texts of the hot key list, in the order of the "HotKey" index.
  static const QStringList& hotKeyTexts();

  explicit CDlgSettingsService(QWidget* parent = nullptr);
  void showValues(const SettingsValues& values);
  void takeValues(SettingsValues& values) const;
  QLineEdit* portField() const { return port_; }
  QCheckBox* mapPortBox() const { return mapPort_; }

 private slots:
  void onBrowse();

 private:
  QLineEdit* port_;
  QLineEdit* upload_;
  QPushButton* browse_;
  QComboBox* hotKey_;
  QCheckBox* https_;
  QLineEdit* certificate_;
  QLineEdit* key_;
  QLabel* fingerprint_;
  QCheckBox* mapPort_;
  long loadedHotKey_ = 1;
};

}  // namespace parvane::dialogs
