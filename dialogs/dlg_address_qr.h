// "Show address as QR code": the best address for a friend's phone as a QR code, the
// same address as text beside it and a button that copies it.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QLabel;
class QLineEdit;

namespace parvane::dialogs {

class CDlgAddressQr : public QDialog {
  Q_OBJECT
 public:
  CDlgAddressQr(const QString& address, QWidget* parent = nullptr);
  // The code of `text` as black modules on white with a quiet zone of four modules,
  // `scale` pixels a module; a null image when the text cannot be encoded.
  static QImage CodeImage(const QString& text, int scale);

 private slots:
  void onCopy();

 private:
  QString address_;
};

}  // namespace parvane::dialogs
