// The window behind a real router, on a real X server: the user takes the one-click
// offer, the router opens the port, the window says so and leads the address line with
// the public address, and the QR code on the screen reads as that address.
// router_window_test.sh runs it inside the lan namespace of its own test router.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "desktop/status_label.h"
#include "desktop_fixture.h"
#include "qr_reader.h"
#include "settings/settings_file.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

QString ScreenshotFile(const char* name) {
  const char* dir = std::getenv("PARVANE_BUILD_DIR");
  const QString folder = QString::fromLocal8Bit(dir != nullptr ? dir : ".") + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  return folder + QLatin1Char('/') + QLatin1String(name);
}

using RouterWindowTest = DesktopTest;

TEST_F(RouterWindowTest, TheOfferOpensThePortAndTheQrCodeReadsAsThePublicAddress) {
  const char* router = std::getenv("PARVANE_TEST_ROUTER_PUBLIC");
  if (router == nullptr) GTEST_SKIP() << "runs only inside the test router's namespaces (router_window_test.sh)";
  const QString publicAddress = QString::fromLatin1(router);
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(web_->PortMapping().outcome, PortMapOutcome::Off) << "MapPort=0: nothing asked before the click";

  // The user's click on "Open the port on my router".
  emit w.RouterStateLine()->linkActivated(QStringLiteral("map-port"));
  EXPECT_TRUE(SettingsFile::Read(Setting::MapPort));
  const QString reachable = QStringLiteral("Reachable from the internet at http://%1:%2 (port opened on the router)")
                                .arg(publicAddress)
                                .arg(port_);
  ASSERT_TRUE(WaitFor([&] { return w.RouterStateLine()->text() == reachable; }, 10000))
      << w.RouterStateLine()->text().toStdString();
  EXPECT_TRUE(w.AddressStrip()->Text().startsWith(QStringLiteral("http://%1 | ").arg(publicAddress)))
      << w.AddressStrip()->Text().toStdString();
  EXPECT_TRUE(w.AddressStrip()->toolTip().endsWith(reachable));
  QTest::qWait(100);  // one paint of the new lines, for the picture
  w.grab().save(ScreenshotFile("main-window-mapped.png"));

  QString decoded;
  DialogDriver look([&decoded](QWidget* dialog) {
    if (QTest::qWaitForWindowExposed(dialog)) {
      QTest::qWait(100);
      // The X server's own screen, as a phone's camera would see it.
      const QString file = ScreenshotFile("address-qr-screen.png");
      dialog->screen()->grabWindow(0).save(file);
      decoded = DecodedQrCode(file);
    }
    dialog->close();
  });
  w.ShowAddressQrAction()->trigger();
  EXPECT_TRUE(look.Ran());
  EXPECT_EQ(look.Title(), "Show address as QR code");
  EXPECT_EQ(decoded, QStringLiteral("http://%1:%2").arg(publicAddress).arg(port_));
}

}  // namespace
}  // namespace parvane::testing
