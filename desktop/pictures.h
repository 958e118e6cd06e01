// The program's own pictures, drawn from the SVG sources compiled into it.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace parvane::desktop {

// A picture by its name in desktop/resources ("account", "share", "parvane", ...).
// Window thread only.
QIcon Picture(const QString& name);
// The program icon, also the tray's.
QIcon ProgramIcon();
// A 16 by 16 cell of the activity light strip (48 by 128 cells of 16 pixels):
// column 0 lit, column 1 still; row y 16 the request light, y 64 the visitor light.
QPixmap LightFrame(int column, int y);

}  // namespace parvane::desktop
