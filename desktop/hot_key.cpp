/*
 * Grabs Ctrl plus a chosen key on the X11 root window, so pressed() is emitted even while another
 * program has the focus. Apply turns an index into a keysym, then into this keyboard's keycode,
 * and grabs that; nativeEventFilter compares incoming key events with it. The shared state is
 * keycode_: nonzero means a grab is held, and zero turns the filter and Release into no-ops.
 * Without an xcb connection nothing is grabbed.
 */
#include "desktop/hot_key.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace parvane::desktop {

namespace {

// Lock and NumLock change a key's modifier state; the key is grabbed with each of
// their combinations so it works whatever those lights show.
constexpr std::uint16_t kIgnoredModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Of these, exactly Ctrl must be down: Ctrl with NumLock has state 0x14, which masks to 0x04 and
// matches, while Ctrl+Shift stays 0x05 and does not.
constexpr std::uint16_t kCheckedModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

xcb_connection_t* Connection() {
  auto* app = qGuiApp;
  if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  return it.rem > 0 ? it.data->root : 0;
}

std::uint8_t KeycodeFor(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  // Both ends count: keycodes 8 to 255 give 248, which still fits the request's 8-bit count.
  const int count = setup->max_keycode - first + 1;
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  std::uint8_t found = 0;
  for (int code = 0; code < count && found == 0; ++code) {
    for (int i = 0; i < perCode; ++i) {
      if (syms[code * perCode + i] == keysym) {
        found = static_cast<std::uint8_t>(first + code);
        break;
      }
    }
  }
  // syms points into the reply, so it is freed only after the search.
  std::free(reply);
  return found;
}

}  // namespace

HotKey::HotKey(QObject* parent) : QObject(parent) {}

HotKey::~HotKey() {
  Release();
  if (filterInstalled_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

std::uint32_t HotKey::KeySymFor(int index) {
  switch (index) {
    case 1: return 0x31;    // 1
    case 2: return 0x32;    // 2
    case 3: return 0x39;    // 9
    case 4: return 0x30;    // 0
    case 5: return 0xffbe;  // F1
    case 6: return 0xffbf;  // F2
    case 7: return 0xffc6;  // F9
    case 8: return 0xffc7;  // F10
    default: return 0;
  }
}

void HotKey::Apply(int index) {
  if (index <= 0) {
    Release();
    return;
  }
  const std::uint32_t keysym = KeySymFor(index);
  xcb_connection_t* c = Connection();
  // While a key is held, another positive index changes nothing; Apply(0) has to release the old
  // key first.
  if (keysym == 0 || c == nullptr || keycode_ != 0) return;
  const xcb_window_t root = RootWindow(c);
  const std::uint8_t code = KeycodeFor(c, keysym);
  if (root == 0 || code == 0) return;
  bool held = false;
  for (std::uint16_t extra : kIgnoredModifiers) {
    // The checked form waits for the server's answer, so a refusal is known before keycode_ is
    // set.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | extra), code,
                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      // Only a refusal of plain Ctrl gives up the key; losing a lock combination merely leaves
      // that combination dead.
      held = held || extra == 0;
      std::free(error);
    }
  }
  if (held) {  // another program holds Ctrl with this key: take nothing
    for (std::uint16_t extra : kIgnoredModifiers) {
      xcb_ungrab_key(c, code, root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | extra));
    }
    xcb_flush(c);
    return;
  }
  keycode_ = code;
  // The filter is installed once and outlives Release; only the destructor removes it.
  if (!filterInstalled_) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    filterInstalled_ = true;
  }
}

bool HotKey::HasInputFocus(std::uintptr_t window) {
  xcb_connection_t* c = Connection();
  if (c == nullptr || window == 0) return false;
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (reply == nullptr) return false;
  // Only an exact match counts: focus on a child window gives false.
  const bool focused = reply->focus == static_cast<xcb_window_t>(window);
  std::free(reply);
  return focused;
}

void HotKey::Release() {
  if (keycode_ == 0) return;
  if (xcb_connection_t* c = Connection()) {
    const xcb_window_t root = RootWindow(c);
    for (std::uint16_t extra : kIgnoredModifiers) {
      xcb_ungrab_key(c, keycode_, root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | extra));
    }
    xcb_flush(c);
  }
  // Cleared even without a connection, so the filter stops matching.
  keycode_ = 0;
}

bool HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (keycode_ == 0 || eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client and is not part of the type.
  const std::uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (key->detail != keycode_ || (key->state & kCheckedModifiers) != XCB_MOD_MASK_CONTROL) return false;
  if (type == XCB_KEY_PRESS) emit pressed();
  // The release is swallowed along with the press, so Qt sees neither.
  return true;
}

}  // namespace parvane::desktop
