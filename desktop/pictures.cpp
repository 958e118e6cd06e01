#include "desktop/pictures.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// Resources of a static library must be registered by hand before the first use.
static void InitDesktopResources() { Q_INIT_RESOURCE(desktop); }

namespace parvane::desktop {

namespace {

void EnsureResources() {
  static const bool done = [] {
    InitDesktopResources();
    return true;
  }();
  (void)done;
}

}  // namespace

QIcon Picture(const QString& name) {
  EnsureResources();
  // One shared icon per picture: a list of thousands of rows draws from the same one.
  static QHash<QString, QIcon> cache;
  auto found = cache.find(name);
  if (found == cache.end()) found = cache.insert(name, QIcon(QStringLiteral(":/desktop/%1.svg").arg(name)));
  return found.value();
}

QIcon ProgramIcon() { return Picture(QStringLiteral("parvane")); }

QPixmap LightFrame(int column, int y) {
  EnsureResources();
  constexpr int kCell = 16;
  const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap cell(QSize(kCell, kCell) * ratio);
  cell.fill(Qt::transparent);
  QSvgRenderer strip(QStringLiteral(":/desktop/lights.svg"));
  QPainter painter(&cell);
  painter.scale(ratio, ratio);
  // The whole strip drawn shifted so that only the wanted cell lands in the pixmap.
  strip.render(&painter, QRectF(-column * kCell, -y, 48, 128));
  painter.end();
  cell.setDevicePixelRatio(ratio);
  return cell;
}

}  // namespace parvane::desktop
