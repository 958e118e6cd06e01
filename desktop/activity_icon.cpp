/*
 * Blinks a light by swapping two pixmaps obtained once at construction; timer ticks, Start and
 * Stop all go through Show, which keeps lit_ in step with the frame on display.
 */
#include "desktop/activity_icon.h"

#include "desktop/pictures.h"

namespace parvane::desktop {

ActivityIcon::ActivityIcon(int y, QWidget* parent)
    : QLabel(parent), litFrame_(LightFrame(0, y)), stillFrame_(LightFrame(1, y)) {
  setAlignment(Qt::AlignCenter);
  setFixedSize(20, 20);
  connect(&timer_, &QTimer::timeout, this, [this] { Show(!lit_); });
  Show(false);
}

void ActivityIcon::Start(int periodMs) {
  if (timer_.isActive()) return;
  Show(true);
  timer_.start(periodMs);
}

void ActivityIcon::Stop() {
  timer_.stop();
  Show(false);
}

void ActivityIcon::Show(bool lit) {
  lit_ = lit;
  setPixmap(lit ? litFrame_ : stillFrame_);
}

}  // namespace parvane::desktop
