/*
 * Paints a vertical strip of items, each a picture above a label, and reports left clicks on them
 * by index. Painting and hit testing both take their boxes from ItemRect, so the drawn item and
 * the area that answers the mouse stay the same. Mouse events keep hovered_ and the owner sets
 * marked_; both start at -1, which matches no item. A click only emits itemClicked, and the mark
 * moves when MarkItem is called.
 */
#include "desktop/side_bar.h"

#include <QMouseEvent>
#include <QPainter>

namespace parvane::desktop {

namespace {
constexpr int kPicture = 30;     // pixels of an item's picture
constexpr int kItemHeight = 76;  // picture, label and the gaps around them
constexpr int kTop = 10;
}  // namespace

SideBar::SideBar(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  // Without tracking, move events would arrive only while a button is held, and the hover fill
  // would not follow the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void SideBar::AddItem(const QIcon& picture, const QString& label) {
  items_.push_back({picture, label});
  update();
}

void SideBar::MarkItem(int index) {
  marked_ = index;
  update();
}

// At the bar's width of 100, item 1 gets x 6, y 10 + 76 = 86, width 88 and height 68; the 8 pixels
// left below it belong to no item.
QRect SideBar::ItemRect(int index) const { return {6, kTop + index * kItemHeight, width() - 12, kItemHeight - 8}; }

int SideBar::ItemAt(const QPoint& pos) const {
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (ItemRect(i).contains(pos)) return i;
  }
  return -1;
}

void SideBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  painter.fillRect(rect(), pal.color(QPalette::Mid).lighter(125));
  painter.setPen(pal.color(QPalette::Mid));
  painter.drawLine(width() - 1, 0, width() - 1, height());
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const QRect box = ItemRect(i);
    if (i == marked_ || i == hovered_) {
      QColor fill = pal.color(QPalette::Base);
      fill.setAlpha(i == marked_ ? 230 : 120);
      painter.setPen(i == marked_ ? pal.color(QPalette::Highlight) : Qt::NoPen);
      painter.setBrush(fill);
      // The half-pixel inset puts the one-pixel outline on pixel centres, so antialiasing does not
      // smear it over two.
      painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    const QRect pictureBox(box.center().x() - kPicture / 2, box.top() + 8, kPicture, kPicture);
    items_[static_cast<std::size_t>(i)].picture.paint(&painter, pictureBox);
    QColor ink = pal.color(QPalette::WindowText);
    if (i != marked_) ink = pal.color(QPalette::Disabled, QPalette::WindowText);
    painter.setPen(ink);
    // For item 0 the box spans y 10 to 77 and the picture ends at 47, so the label starts at 51
    // with 26 pixels of height.
    const QRect labelBox(box.left(), pictureBox.bottom() + 4, box.width(), box.bottom() - pictureBox.bottom() - 4);
    painter.drawText(labelBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, items_[static_cast<std::size_t>(i)].label);
  }
}

void SideBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (const int index = ItemAt(event->position().toPoint()); index >= 0) emit itemClicked(index);
}

void SideBar::mouseMoveEvent(QMouseEvent* event) {
  const int index = ItemAt(event->position().toPoint());
  if (index != hovered_) {
    hovered_ = index;
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

void SideBar::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

}  // namespace parvane::desktop
