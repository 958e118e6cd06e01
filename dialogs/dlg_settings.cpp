/*
 * Runs a two-page sheet over one set of values. The constructor loads the set from the settings
 * file and shows it on both pages; OK collects the edits into a copy, writes it back and then
 * applies the logon entry and the hot key. Until then edits live only in the pages' widgets, so
 * cancelling has nothing to undo. The Service page is read and checked only if it has been shown;
 * otherwise its values are written back as loaded.
 */
#include "dialogs/dlg_settings.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/base.h"
#include "common/common.h"
#include "dialogs/dialog_support.h"
#include "dialogs/dlg_settings_service.h"
#include "dialogs/dlg_settings_startup.h"
#include "dialogs/start_at_logon.h"
#include "settings/settings_file.h"

namespace parvane::dialogs {

CDlgSettings::CDlgSettings(ApplyHotKey applyHotKey, QWidget* parent)
    : QDialog(parent),
      applyHotKey_(std::move(applyHotKey)),
      values_(loadValues()),
      pages_(new QTabWidget(this)),
      startup_(new CDlgSettingsStartup),
      service_(new CDlgSettingsService) {
  setWindowTitle(QStringLiteral("Settings"));
  setObjectName(QStringLiteral("CDlgSettings"));
  pages_->setObjectName(QStringLiteral("pages"));
  startup_->setObjectName(QStringLiteral("CDlgSettingsStartup"));
  service_->setObjectName(QStringLiteral("CDlgSettingsService"));
  // The pages were created without a parent; addTab hands them to the tab widget, which then owns
  // them.
  pages_->addTab(startup_, QStringLiteral("Startup"));
  pages_->addTab(service_, QStringLiteral("Service"));
  startup_->showValues(values_);
  service_->showValues(values_);

  QDialogButtonBox* buttons = dialogs::OkCancelButtons(this, QStringLiteral("&OK"), QStringLiteral("&Cancel"));
  // The names must match those that OkCancelButtons gives its buttons: findChild returns null for
  // an unknown name, and cancel_ is dereferenced below.
  ok_ = buttons->findChild<QPushButton*>(QStringLiteral("ok"));
  cancel_ = buttons->findChild<QPushButton*>(QStringLiteral("cancel"));
  connect(pages_, &QTabWidget::currentChanged, this, &CDlgSettings::onPageChanged);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
  setMinimumWidth(480);
  cancel_->setFocus();
}

// Static because it runs in the constructor's initialiser list, before the pages exist.
SettingsValues CDlgSettings::loadValues() {
  SettingsValues values;
  values.autoRun = SettingsFile::Read(Setting::AutoRun);
  values.autoHide = SettingsFile::Read(Setting::AutoHide);
  values.autoOntop = SettingsFile::Read(Setting::AutoOntop);
  values.port = SettingsFile::ReadText(Setting::Port);
  values.upload = SettingsFile::Read(Setting::Upload);
  values.hotKey = SettingsFile::Read(Setting::HotKey);
  // Any nonzero number counts as on and becomes 1, so a 5 in the file is written back as 1 on OK.
  values.https = SettingsFile::Read(Setting::Https) != 0 ? 1 : 0;
  values.certificateFile = SettingsFile::Read(Setting::CertificateFile);
  values.keyFile = SettingsFile::Read(Setting::KeyFile);
  values.mapPort = SettingsFile::Read(Setting::MapPort) ? 1 : 0;
  return values;
}

bool CDlgSettings::isPortText(const std::string& text) {
  // Digits only; the number is not bounded and an empty text passes.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The flag is never reset, so a visit to the Service page counts even if the user goes back to
// Startup before pressing OK.
void CDlgSettings::onPageChanged(int index) {
  if (pages_->widget(index) == service_) serviceShown_ = true;
}

void CDlgSettings::accept() {
  // The pages write into a copy, so a refused port leaves values_ and the settings file unchanged
  // and the sheet open.
  SettingsValues edited = values_;
  if (serviceShown_) {
    service_->takeValues(edited);
    if (!isPortText(edited.port)) {
      dialogs::ShowInformation(this, QStringLiteral("Incorrect port for HTTP service."));
      pages_->setCurrentWidget(service_);
      service_->portField()->setFocus();
      return;
    }
  }
  startup_->takeValues(edited);
  values_ = edited;

  SettingsFile::Write(Setting::AutoRun, values_.autoRun);
  SettingsFile::Write(Setting::AutoHide, values_.autoHide);
  SettingsFile::Write(Setting::AutoOntop, values_.autoOntop);
  SettingsFile::WriteText(Setting::Port, values_.port);
  SettingsFile::Write(Setting::Upload, values_.upload);
  SettingsFile::Write(Setting::HotKey, values_.hotKey);
  SettingsFile::Write(Setting::Https, values_.https);
  SettingsFile::Write(Setting::CertificateFile, values_.certificateFile);
  SettingsFile::Write(Setting::KeyFile, values_.keyFile);
  SettingsFile::Write(Setting::MapPort, values_.mapPort);

  SetStartAtLogon(values_.autoRun);
  // The caller may pass no function; calling an empty std::function would throw.
  if (applyHotKey_) applyHotKey_(static_cast<int>(values_.hotKey));
  QDialog::accept();
}

}  // namespace parvane::dialogs
