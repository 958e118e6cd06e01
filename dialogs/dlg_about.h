// The about box "About Parvane": the product, its version and two links.
#pragma once

#include <QDialog>

class QLabel;

namespace parvane::dialogs {

class CDlgAbout : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgAbout(QWidget* parent = nullptr);
  // The web-site link's target: the shipped help page as a file address.
  static QString WebSiteAddress();
  // The support mail address, "System"/"SupportMail"; "" when not set.
  static QString SupportMail();
};

}  // namespace parvane::dialogs
