// Pictures of the window with a few friends, visitors and shares in both views, saved
// under the build tree's screenshots/ for a look.
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <cstdlib>

#include "desktop/pictures.h"
#include "desktop_fixture.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

using ScreenshotTest = DesktopTest;

// The store is filled before the window opens, so both pictures show the lists as the set-up
// builds them.
TEST_F(ScreenshotTest, BothViewsWithFriendsVisitorsAndShares) {
  AddAccountByAddress("Sara", "192.168.1.20");
  AddAccountByPassword("Reza", "reza", "correct horse");
  AddAccountByAddress("Old laptop", "192.168.1.99", 0);
  // The first client comes from Sara's address; the other two match none of the accounts above,
  // the last one even with a name and password.
  store_->IdentifyClient("192.168.1.20", "", "");
  store_->IdentifyClient("203.0.113.7", "", "");
  store_->IdentifyClient("198.51.100.23", "guest", "nope");
  const char* files[] = {"Holiday photos.zip", "Thesis draft.pdf", "Song for Sara.mp3", "recipes.txt"};
  const std::size_t sizes[] = {48'213'001, 1'843'210, 5'204'118, 2'310};
  for (int i = 0; i < 4; ++i) {
    // Even places are Free and odd ones Auth, which gives two shares of each kind in the picture.
    const ShareMode mode = i % 2 == 0 ? ShareMode::Free : ShareMode::Auth;
    ASSERT_TRUE(store_->ShareFile(MakeFile(files[i], sizes[i]), mode, ShareOrigin::Local, ""));
  }

  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const char* dir = std::getenv("PARVANE_BUILD_DIR");
  const QString folder = QString::fromLocal8Bit(dir != nullptr ? dir : ".") + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (int view : {1, 0}) {
    w.SwitchView(view);
    // Gives the view just switched to time to lay out and paint before it is grabbed.
    QTest::qWait(50);
    const QPixmap picture = w.grab();
    ASSERT_FALSE(picture.isNull());
    const QString name = folder + (view == 1 ? QStringLiteral("/main-window-shares.png") : QStringLiteral("/main-window-friends.png"));
    EXPECT_TRUE(picture.save(name));
  }
}

TEST_F(ScreenshotTest, ThePicturesAtSixteenAndThirtyTwoPixels) {
  const char* names[] = {"parvane", "account", "share", "explorer", "settings", "connect", "hide", "exit",
                         "help", "check", "row_account", "row_account_off", "row_visitor", "row_visitor_off",
                         "row_share_auth", "row_share_free", "side_friends", "side_shares"};
  constexpr int kCell = 40;
  const int count = static_cast<int>(std::size(names));
  // One column for each of the 18 names and four rows of 40-pixel cells: 720 by 160. The upper two
  // rows hold the icons, the lower two the light frames.
  QPixmap sheet(count * kCell, 2 * kCell + 2 * kCell);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (int i = 0; i < count; ++i) {
    const QIcon icon = Picture(QString::fromLatin1(names[i]));
    EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << names[i];
    // The offsets centre each picture in its cell: (40 - 16) / 2 = 12 here and (40 - 32) / 2 = 4
    // for the larger size below.
    painter.drawPixmap(i * kCell + 12, 12, icon.pixmap(16, 16));
    painter.drawPixmap(i * kCell + 4, kCell + 4, icon.pixmap(32, 32));
  }
  for (int column : {0, 1}) {
    for (int y : {16, 64}) {
      const QPixmap frame = LightFrame(column, y);
      EXPECT_FALSE(frame.isNull());
      // The frames for y = 16 are drawn at 80 + 12 = 92 and those for y = 64 one cell lower, at
      // 132.
      painter.drawPixmap(column * kCell + 12, 2 * kCell + (y == 16 ? 12 : kCell + 12), frame);
    }
  }
  // The painter must let go of the sheet before it is saved, so that all drawing has reached it.
  painter.end();
  const char* dir = std::getenv("PARVANE_BUILD_DIR");
  const QString folder = QString::fromLocal8Bit(dir != nullptr ? dir : ".") + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(sheet.save(folder + QStringLiteral("/pictures.png")));
}

}  // namespace
}  // namespace parvane::testing
