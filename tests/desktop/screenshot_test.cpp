// Pictures of the window with a few friends, visitors and shares in both views, saved
// under the build tree's screenshots/ for a look.
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <cstdlib>

#include "desktop_fixture.h"

namespace parvane::testing {
namespace {

using ScreenshotTest = DesktopTest;

TEST_F(ScreenshotTest, BothViewsWithFriendsVisitorsAndShares) {
  AddAccountByAddress("Sara", "192.168.1.20");
  AddAccountByPassword("Reza", "reza", "correct horse");
  AddAccountByAddress("Old laptop", "192.168.1.99", 0);
  store_->IdentifyClient("192.168.1.20", "", "");
  store_->IdentifyClient("203.0.113.7", "", "");
  store_->IdentifyClient("198.51.100.23", "guest", "nope");
  const char* files[] = {"Holiday photos.zip", "Thesis draft.pdf", "Song for Sara.mp3", "recipes.txt"};
  const std::size_t sizes[] = {48'213'001, 1'843'210, 5'204'118, 2'310};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->ShareFile(MakeFile(files[i], sizes[i]), i % 2, 0, ""));

  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const char* dir = std::getenv("PARVANE_BUILD_DIR");
  const QString folder = QString::fromLocal8Bit(dir != nullptr ? dir : ".") + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (int view : {1, 0}) {
    w.SwitchView(view);
    QTest::qWait(50);
    const QPixmap picture = w.grab();
    ASSERT_FALSE(picture.isNull());
    const QString name = folder + (view == 1 ? QStringLiteral("/main-window-shares.png") : QStringLiteral("/main-window-friends.png"));
    EXPECT_TRUE(picture.save(name));
  }
}

}  // namespace
}  // namespace parvane::testing
