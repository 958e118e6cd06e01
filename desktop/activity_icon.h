// A status bar light: a still frame, or the lit and still frames in turn while busy.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace parvane::desktop {

class ActivityIcon : public QLabel {
  Q_OBJECT

 public:
  // `y` picks the light's row of the frame strip.
  ActivityIcon(int y, QWidget* parent = nullptr);
  // Begins blinking with the period; a light that blinks already keeps its rhythm.
  void Start(int periodMs);
  // Ends blinking and shows the still frame.
  void Stop();
  bool IsBlinking() const { return timer_.isActive(); }
  bool ShowsLitFrame() const { return lit_; }

 private:
  void Show(bool lit);

  QPixmap litFrame_;
  QPixmap stillFrame_;
  QTimer timer_;
  bool lit_ = false;
};

}  // namespace parvane::desktop
