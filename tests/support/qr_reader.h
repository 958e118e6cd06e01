// What a real QR reader (Debian's zbarimg) reads from a picture file, for the tests of
// the address's QR code; "" when it finds no code or cannot run.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace parvane::testing {

inline QString DecodedQrCode(const QString& pictureFile) {
  QProcess reader;
  reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), pictureFile});
  if (!reader.waitForFinished(20000) || reader.exitCode() != 0) return {};
  return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

}  // namespace parvane::testing
