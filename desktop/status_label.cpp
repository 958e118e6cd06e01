/*
 * Shows one bold, centred line on a dark strip, shortened with an ellipsis when too wide; the tool
 * tip keeps the whole text, trimmed. SetText drives both, and a left double click is passed on as
 * a signal.
 */
#include "desktop/status_label.h"

#include <QMouseEvent>
#include <QPainter>

namespace parvane::desktop {

namespace {
constexpr int kPadding = 4;  // pixels above and below the line
}

StatusLabel::StatusLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
}

void StatusLabel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text.trimmed());
  update();
}

// The fixed vertical policy makes this height binding, while the width of 200 is just a
// preference.
QSize StatusLabel::sizeHint() const { return {200, fontMetrics().height() + 2 * kPadding}; }

void StatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Dark));
  painter.setPen(Qt::white);
  const QRect area = rect().adjusted(6, 0, -6, 0);
  painter.drawText(area, Qt::AlignCenter, fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
}

void StatusLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked();
}

}  // namespace parvane::desktop
