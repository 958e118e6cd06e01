// The bar at the window's left edge with the two large items that switch the view.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

namespace parvane::desktop {

class SideBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 100;  // pixels, as the window's layout expects

  explicit SideBar(QWidget* parent = nullptr);
  void AddItem(const QIcon& picture, const QString& label);
  // The item whose label is drawn in the normal text colour; the others are dimmed.
  void MarkItem(int index);
  int MarkedItem() const { return marked_; }
  // Where item `index` is drawn, for clicks and tests.
  QRect ItemRect(int index) const;

 signals:
  void itemClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int ItemAt(const QPoint& pos) const;

  struct Item {
    QIcon picture;
    QString label;
  };
  std::vector<Item> items_;
  int marked_ = -1;
  int hovered_ = -1;
};

}  // namespace parvane::desktop
