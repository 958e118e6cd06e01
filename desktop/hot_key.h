// The global hot key: Ctrl with the key of a settings index, grabbed on the X11 root
// window. Without X11 (Wayland, offscreen) nothing is grabbed, silently.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace parvane::desktop {

class HotKey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit HotKey(QObject* parent = nullptr);
  ~HotKey() override;

  // The key symbol of an index (1 Ctrl+1, 2 Ctrl+2, 3 Ctrl+9, 4 Ctrl+0, 5 F1, 6 F2,
  // 7 F9, 8 F10); 0 for none.
  static std::uint32_t KeySymFor(int index);
  // Index 0 or less releases the key. A key another program holds, or an index above
  // 8, leaves none registered; nothing is reported.
  void Apply(int index);
  bool IsRegistered() const { return keycode_ != 0; }
  // Whether the X server's input focus is on the window. While the grabbed key is
  // down the toolkit may already count its window as inactive, the server does not.
  static bool HasInputFocus(std::uintptr_t window);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void pressed();

 private:
  void Release();

  std::uint8_t keycode_ = 0;  // the grabbed key, 0 for none
  bool filterInstalled_ = false;
};

}  // namespace parvane::desktop
