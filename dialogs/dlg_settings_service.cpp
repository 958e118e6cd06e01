/*
 * Builds the service form and moves values between its widgets and a SettingsValues: showValues
 * fills the widgets, takeValues reads them back, and saving is left to the caller. The fingerprint
 * label is not a setting; it follows the certificate field through textChanged, whether the text
 * is typed or set by showValues. The hot key travels as an index into a fixed list of texts, and
 * the loaded number is kept aside in case the list has no entry for it.
 */
#include "dialogs/dlg_settings_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"
#include "tls/tls.h"

namespace parvane::dialogs {

// A text's position is the number kept in the settings: 0 is no key, 3 is Ctrl + 9 and 5 is Ctrl +
// F1. Inserting or reordering entries would give numbers already stored another meaning. The list
// is built on the first call and shared by later ones.
const QStringList& CDlgSettingsService::hotKeyTexts() {
  static const QStringList texts = {
      QStringLiteral("(none)"),    QStringLiteral("Ctrl + 1"),  QStringLiteral("Ctrl + 2"),
      QStringLiteral("Ctrl + 9"),  QStringLiteral("Ctrl + 0"),  QStringLiteral("Ctrl + F1"),
      QStringLiteral("Ctrl + F2"), QStringLiteral("Ctrl + F9"), QStringLiteral("Ctrl + F10")};
  return texts;
}

CDlgSettingsService::CDlgSettingsService(QWidget* parent)
    : QWidget(parent),
      port_(new QLineEdit(this)),
      upload_(new QLineEdit(this)),
      browse_(new QPushButton(QStringLiteral("&Browse"), this)),
      hotKey_(new QComboBox(this)),
      https_(new QCheckBox(QStringLiteral("Offer HTTPS on the same port"), this)),
      certificate_(new QLineEdit(this)),
      key_(new QLineEdit(this)),
      fingerprint_(new QLabel(this)),
      mapPort_(new QCheckBox(QStringLiteral("Open the port on my router (UPnP / NAT-PMP)"), this)) {
  https_->setObjectName(QStringLiteral("https"));
  certificate_->setObjectName(QStringLiteral("certificateFile"));
  key_->setObjectName(QStringLiteral("keyFile"));
  fingerprint_->setObjectName(QStringLiteral("fingerprint"));
  // Read out to friends, who compare it with their browser's view of the certificate.
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fingerprint_->setWordWrap(true);
  port_->setObjectName(QStringLiteral("port"));
  upload_->setObjectName(QStringLiteral("upload"));
  browse_->setObjectName(QStringLiteral("browse"));
  hotKey_->setObjectName(QStringLiteral("hotKey"));
  mapPort_->setObjectName(QStringLiteral("mapPort"));
  mapPort_->setToolTip(QStringLiteral("Friends outside your network can reach this computer once the router "
                                      "forwards the port. Asking it is traffic on your network, so it is off "
                                      "until you turn it on."));
  browse_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  // Without this, Browse would be auto-default inside the dialog, and Enter would press it while
  // it has focus.
  browse_->setAutoDefault(false);
  hotKey_->addItems(hotKeyTexts());

  QHBoxLayout* top = dialogs::IconHeading(dialogs::DialogIcon("settings"),
                                          {QStringLiteral("If default port failed will auto try next."),
                                           QStringLiteral("Press hotkey to show/hide interface quickly.")},
                                          this);

  auto* portRow = new QHBoxLayout;
  port_->setMaximumWidth(90);
  portRow->addWidget(port_);
  portRow->addWidget(new QLabel(QStringLiteral("(default:80)"), this));
  portRow->addStretch(1);
  auto* uploadRow = new QHBoxLayout;
  uploadRow->addWidget(upload_, 1);
  uploadRow->addWidget(browse_);
  auto* hotKeyRow = new QHBoxLayout;
  hotKeyRow->addWidget(hotKey_);
  // Only a note is added: the list stays enabled on Wayland too, so the stored choice can still be
  // seen and changed.
  if (QGuiApplication::platformName() == QStringLiteral("wayland")) {
    // Wayland gives no program a key of the whole desktop.
    auto* noHotKey = new QLabel(QStringLiteral("(not available on Wayland)"), this);
    noHotKey->setObjectName(QStringLiteral("noHotKey"));
    hotKeyRow->addWidget(noHotKey);
  }
  hotKeyRow->addStretch(1);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Service port"), portRow);
  form->addRow(QStringLiteral("Upload folder"), uploadRow);
  form->addRow(QStringLiteral("Switch hotkey"), hotKeyRow);
  form->addRow(QStringLiteral("HTTPS"), https_);
  form->addRow(QStringLiteral("Certificate"), certificate_);
  form->addRow(QStringLiteral("Key"), key_);
  form->addRow(QStringLiteral("Fingerprint"), fingerprint_);
  form->addRow(QString(), mapPort_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(12);
  layout->addLayout(form);
  layout->addStretch(1);

  connect(browse_, &QPushButton::clicked, this, &CDlgSettingsService::onBrowse);
  // Runs at each change of the text, so the fingerprint is worked out again with every character
  // typed into the path. An empty result shows the placeholder, which is what an incomplete path
  // is expected to give until it names a certificate.
  connect(certificate_, &QLineEdit::textChanged, this, [this](const QString& path) {
    const std::string fingerprint = tls::FingerprintOfFile(dialogs::ToStd(path));
    fingerprint_->setText(fingerprint.empty() ? QStringLiteral("(no certificate yet)")
                                              : QStringLiteral("SHA-256 %1").arg(dialogs::ToQ(fingerprint)));
  });
}

void CDlgSettingsService::showValues(const SettingsValues& values) {
  port_->setText(dialogs::ToQ(values.port));
  upload_->setText(dialogs::ToQ(values.upload));
  // Kept for takeValues, which falls back on it when the list has no selection.
  loadedHotKey_ = values.hotKey;
  // An index outside the table shows no choice and is written back as it was read.
  const bool known = values.hotKey >= 0 && values.hotKey < hotKeyTexts().size();
  hotKey_->setCurrentIndex(known ? static_cast<int>(values.hotKey) : -1);
  https_->setChecked(values.https != 0);
  certificate_->setText(dialogs::ToQ(values.certificateFile));
  key_->setText(dialogs::ToQ(values.keyFile));
  mapPort_->setChecked(values.mapPort == 1);
}

// Overwrites only the fields edited on this page and leaves the start options in the struct as
// passed in. The texts are taken as they stand; the sheet checks the port afterwards.
void CDlgSettingsService::takeValues(SettingsValues& values) const {
  values.port = dialogs::ToStd(port_->text());
  values.upload = dialogs::ToStd(upload_->text());
  // If 12 was loaded and nothing was picked, the index is still -1 and 12 is returned; picking
  // Ctrl + 9 returns 3.
  values.hotKey = hotKey_->currentIndex() >= 0 ? hotKey_->currentIndex() : loadedHotKey_;
  values.https = https_->isChecked() ? 1 : 0;
  values.certificateFile = dialogs::ToStd(certificate_->text());
  values.keyFile = dialogs::ToStd(key_->text());
  values.mapPort = mapPort_->isChecked() ? 1 : 0;
}

// Runs a modal folder picker that starts at the root, whatever the upload field holds. Cancelling
// leaves the field alone, and a chosen folder reaches the settings only through takeValues.
void CDlgSettingsService::onBrowse() {
  QFileDialog picker(this, QStringLiteral("Please select a folder to save uploaded files."),
                     QStringLiteral("/"));
  picker.setObjectName(QStringLiteral("folderPicker"));
  // Directory mode makes the picker return a folder instead of a file; ShowDirsOnly then leaves
  // files out of its view.
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly, true);
  if (picker.exec() != QDialog::Accepted) return;
  const QStringList chosen = picker.selectedFiles();
  // The unsaved edits of the other fields stay as typed.
  if (!chosen.isEmpty() && !chosen.first().isEmpty()) upload_->setText(chosen.first());
}

}  // namespace parvane::dialogs
