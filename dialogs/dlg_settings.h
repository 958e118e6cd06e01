// The settings sheet "Settings": pages "Startup" and "Service". It loads every value
// when it opens and writes them, applies the start-at-logon entry and re-registers
// the hot key only when closed with OK.
#pragma once

#include <QDialog>
#include <functional>

#include "dialogs/settings_values.h"

class QPushButton;
class QTabWidget;

namespace parvane::dialogs {

class CDlgSettingsService;
class CDlgSettingsStartup;

class CDlgSettings : public QDialog {
  Q_OBJECT
 public:
  using ApplyHotKey = std::function<void(int hotKey)>;

  CDlgSettings(ApplyHotKey applyHotKey, QWidget* parent = nullptr);
  // The values as loaded, or as written by the last OK.
  const SettingsValues& values() const { return values_; }

 public slots:
  void accept() override;

 private slots:
  void onPageChanged(int index);

 private:
  static SettingsValues loadValues();
  static bool isPortText(const std::string& text);

  ApplyHotKey applyHotKey_;
  SettingsValues values_;
  QTabWidget* pages_;
  CDlgSettingsStartup* startup_;
  CDlgSettingsService* service_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool serviceShown_ = false;
};

}  // namespace parvane::dialogs
