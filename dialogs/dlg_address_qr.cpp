/*
 * Encodes an address as a QR code with libqrencode and shows the picture beside the same address
 * as text. The constructor takes the image from CodeImage, which is static and can be used without
 * a dialog, and falls back to a message when there is none. The address is kept in address_, so
 * the picture, the text field and the copy button all work from the same string.
 */
#include "dialogs/dlg_address_qr.h"

#include <qrencode.h>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvane::dialogs {

namespace {
// Readers need four light modules around the code.
constexpr int kQuietModules = 4;
// Pixels a module: large enough for a phone's camera across a desk.
constexpr int kModulePixels = 6;
}  // namespace

// The side is the module count plus the margin on both sides, times the scale: a code of 21
// modules at 6 pixels gives (21 + 2 * 4) * 6 = 174 pixels. The image starts white, so only dark
// modules are painted, each as a square of `scale` by `scale` pixels.
QImage CDlgAddressQr::CodeImage(const QString& text, int scale) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest code that holds the text. The result is null when
  // the text does not fit into a code.
  QRcode* code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
  if (code == nullptr) return {};
  const int modules = code->width;
  const int side = (modules + 2 * kQuietModules) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;  // bit 0 marks a dark module
      const int left = (x + kQuietModules) * scale;
      const int top = (y + kQuietModules) * scale;
      for (int dy = 0; dy < scale; ++dy) {
        // The cast relies on Format_RGB32, which stores each pixel as one 32-bit QRgb.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(top + dy));
        for (int dx = 0; dx < scale; ++dx) row[left + dx] = qRgb(0, 0, 0);
      }
    }
  }
  // The library allocated the code, so it is released here, after the last read of its data.
  QRcode_free(code);
  return image;
}

CDlgAddressQr::CDlgAddressQr(const QString& address, QWidget* parent) : QDialog(parent), address_(address) {
  setWindowTitle(QStringLiteral("Show address as QR code"));
  setObjectName(QStringLiteral("CDlgAddressQr"));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("qrCode"));
  const QImage image = CodeImage(address_, kModulePixels);
  if (image.isNull()) {
    picture->setText(QStringLiteral("This address cannot be shown as a QR code."));
  } else {
    picture->setPixmap(QPixmap::fromImage(image));
  }
  picture->setAlignment(Qt::AlignCenter);

  auto* hint = new QLabel(QStringLiteral("A friend's phone opens this address with its camera:"), this);
  auto* text = new QLineEdit(address_, this);
  text->setObjectName(QStringLiteral("address"));
  text->setReadOnly(true);
  // Wide enough for the whole address plus 16 pixels for the frame and margins, so it can be read
  // without scrolling.
  text->setMinimumWidth(text->fontMetrics().horizontalAdvance(address_) + 16);
  auto* copy = new QPushButton(QStringLiteral("&Copy"), this);
  copy->setObjectName(QStringLiteral("copy"));
  // Keeps Enter from pressing Copy.
  copy->setAutoDefault(false);
  connect(copy, &QPushButton::clicked, this, &CDlgAddressQr::onCopy);

  auto* side = new QVBoxLayout;
  side->addWidget(hint);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(text, 1);
  textRow->addWidget(copy);
  side->addLayout(textRow);
  side->addStretch(1);

  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addSpacing(12);
  top->addLayout(side, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

void CDlgAddressQr::onCopy() { QGuiApplication::clipboard()->setText(address_); }

}  // namespace parvane::dialogs
