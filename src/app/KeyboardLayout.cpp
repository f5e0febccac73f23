#include "app/KeyboardLayout.h"

#include <QKeyEvent>

#if defined(TESSALY_HAVE_XKB_X11) && QT_CONFIG(xcb)
#include <QGuiApplication>
#include <memory>
#include <xkbcommon/xkbcommon-x11.h>
#endif

namespace tessaly {

#if defined(TESSALY_HAVE_XKB_X11) && QT_CONFIG(xcb)

namespace {

struct XkbFree {
    void operator()(xkb_context* p) const { xkb_context_unref(p); }
    void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
    void operator()(xkb_state* p) const { xkb_state_unref(p); }
};
template <class T>
using XkbPtr = std::unique_ptr<T, XkbFree>;

}  // namespace

// The keymap is read from the X server on each call: recording a shortcut is
// rare, and a cached one would miss a layout switched since.
std::optional<QString> unshiftedKeyText(const QKeyEvent& event) {
    const xkb_keycode_t keycode = event.nativeScanCode();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || keycode == 0) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    XkbPtr<xkb_context> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (device < 0 || !context) return std::nullopt;
    XkbPtr<xkb_keymap> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    XkbPtr<xkb_state> current(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    XkbPtr<xkb_state> unshifted(xkb_state_new(keymap.get()));
    if (!current || !unshifted) return std::nullopt;
    // Keep Num Lock (a keypad digit stays a digit) and the active layout; drop
    // the held modifiers.
    xkb_state_update_mask(unshifted.get(), 0, 0, xkb_state_serialize_mods(current.get(), XKB_STATE_MODS_LOCKED), 0,
                          0, xkb_state_serialize_layout(current.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    const char32_t code = xkb_keysym_to_utf32(xkb_state_key_get_one_sym(unshifted.get(), keycode));
    if (code < 0x20 || code == 0x7f) return QString();
    return QString::fromUcs4(&code, 1);
}

#else

std::optional<QString> unshiftedKeyText(const QKeyEvent&) { return std::nullopt; }

#endif

}  // namespace tessaly
