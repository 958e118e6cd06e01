// "Show address as QR code": the code drawn decodes (Debian's zbarimg, a real reader)
// to the address shown beside it, and Copy puts that address on the clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QStandardPaths>

#include "dialog_test_support.h"
#include "qr_reader.h"
#include "dialogs/dlg_address_qr.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

// Tests the QR dialog from two sides: the static CodeImage is saved as a PNG and read back by an
// external decoder, and a dialog instance is driven through its named child widgets. The two tests
// share no state, but both depend on initTestCase, because a skip there skips the whole class, the
// clipboard test included.
class AddressQrTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
      QSKIP("zbarimg (zbar-tools) is not installed: scripts/setup installs it");
    }
  }

  void theCodeReadsAsTheAddress() {
    QTemporaryDir folder;
    const char* addresses[] = {"http://11.22.33.1:8080", "http://203.0.113.7", "http://192.168.1.20:65535"};
    for (const char* address : addresses) {
      const QImage image = CDlgAddressQr::CodeImage(QString::fromLatin1(address), 4);
      QVERIFY2(!image.isNull(), address);
      const QString file = folder.filePath(QStringLiteral("code.png"));
      // Each round overwrites the same file, so a failed save must stop the test here; otherwise
      // the decoder would read the previous round's code.
      QVERIFY(image.save(file));
      QCOMPARE(DecodedQrCode(file), QString::fromLatin1(address));
    }
  }

  void theDialogShowsTheAddressAndCopiesIt() {
    const QString address = QStringLiteral("http://11.22.33.1:8080");
    CDlgAddressQr dialog(address);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Show address as QR code"));
    auto* text = Child<QLineEdit>(&dialog, "address");
    QCOMPARE(text->text(), address);
    QVERIFY(text->isReadOnly());
    QVERIFY(!Child<QLabel>(&dialog, "qrCode")->pixmap().isNull());
    // Emptied first, so the comparison below can only pass through the click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(Child<QPushButton>(&dialog, "copy"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
  }
};

QTEST_MAIN(AddressQrTest)
#include "dialogs_address_qr_test.moc"
