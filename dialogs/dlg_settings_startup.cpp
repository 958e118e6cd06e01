/*
 * Builds the page of start options and copies its check boxes from and to a SettingsValues. The
 * page saves nothing itself: showValues sets the boxes, and takeValues puts their state into the
 * caller's struct, which the sheet then writes.
 */
#include "dialogs/dlg_settings_startup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"

namespace parvane::dialogs {

CDlgSettingsStartup::CDlgSettingsStartup(QWidget* parent)
    : QWidget(parent),
      autoRun_(new QCheckBox(QStringLiteral("Start Parvane when I log in."), this)),
      autoOntop_(new QCheckBox(QStringLiteral("Always on top after run (shortcut is F4)."), this)),
      autoHide_(new QCheckBox(QStringLiteral("Auto minimize to system tray after run."), this)) {
  autoRun_->setObjectName(QStringLiteral("autoRun"));
  autoOntop_->setObjectName(QStringLiteral("autoOntop"));
  autoHide_->setObjectName(QStringLiteral("autoHide"));

  QHBoxLayout* top = dialogs::IconHeading(dialogs::DialogIcon("settings"),
                                          {QStringLiteral("You can learn more from the tips shown at start."),
                                           QStringLiteral("Press F4 to switch always on top or not.")},
                                          this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(12);
  layout->addWidget(autoRun_);
  layout->addWidget(autoOntop_);
  layout->addWidget(autoHide_);
  // The tray is looked for once, while the page is built, so the note does not follow a tray that
  // appears or goes later. The check box stays usable either way.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // A stock GNOME session has no notification area to hide the window to.
    auto* noTray = new QLabel(QStringLiteral("This desktop has no notification area: Parvane minimizes its window "
                                             "instead of hiding it."),
                              this);
    noTray->setObjectName(QStringLiteral("noNotificationArea"));
    noTray->setWordWrap(true);
    layout->addWidget(noTray);
  }
  layout->addStretch(1);
}

// Nothing on this page is connected to the boxes, so setting them has no effect beyond their look.
void CDlgSettingsStartup::showValues(const SettingsValues& values) {
  autoRun_->setChecked(values.autoRun);
  autoOntop_->setChecked(values.autoOntop);
  autoHide_->setChecked(values.autoHide);
}

// Writes only the start options. The sheet passes the struct that the Service page may have filled
// just before, and those fields must come through unchanged.
void CDlgSettingsStartup::takeValues(SettingsValues& values) const {
  values.autoRun = autoRun_->isChecked();
  values.autoOntop = autoOntop_->isChecked();
  values.autoHide = autoHide_->isChecked();
}

}  // namespace parvane::dialogs
