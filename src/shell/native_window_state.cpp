/*
 * Keeps a window out of the taskbar and pager on X11 by adding two states to its _NET_WM_STATE
 * property. It has to be called before the window is shown; a visible window is left as it is. In
 * builds without xcb support the call does nothing.
 */
#include "shell/native_window_state.h"

#include <QGuiApplication>
#include <QWidget>

#if __has_include(<xcb/xcb.h>) && defined(QT_FEATURE_xcb) && QT_CONFIG(xcb)
#define DAYSTACK_X11 1
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace daystack::shell {

#ifdef DAYSTACK_X11
namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name);
    // xcb replies are allocated with malloc, so the pointer releases them with free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                    &free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void set_skip_states(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {intern(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 intern(connection, "_NET_WM_STATE_SKIP_PAGER")};

    // Qt merges what is already in _NET_WM_STATE when it maps the window, so the states
    // set here on the unmapped window survive the show.
    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &free);
    // A property that is not set yet has another type and leaves the list empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        atoms.assign(data, data + reply->value_len);
    }
    // An atom that could not be interned, or is already in the list, is not added.
    for (const xcb_atom_t atom : wanted) {
        if (atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) atoms.push_back(atom);
    }
    // Replace mode overwrites the whole property, which is why the existing states were read into
    // the list first.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    // xcb buffers requests; the flush sends the change out now.
    xcb_flush(connection);
}

}  // namespace
#endif

void keep_out_of_taskbar(QWidget* window) {
#ifdef DAYSTACK_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The interface is null when Qt runs on another platform plugin, such as Wayland.
    if (x11 == nullptr || window->isVisible()) return;
    // winId creates the native window if there is none yet, so the property has a window to be set
    // on.
    set_skip_states(x11->connection(), static_cast<xcb_window_t>(window->winId()));
#else
    (void)window;
#endif
}

}  // namespace daystack::shell
