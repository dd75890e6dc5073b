/*
 * Opens its own xcb connection to the display in DISPLAY and walks the children of the chosen
 * screen's root window in the server's stacking order. For each viewable child it finds the client
 * window at or below it, then reads that client's process id, title and screen rectangle. Children
 * without a client, and windows whose geometry cannot be read, are left out. Replies are freed
 * through Reply, and the connection is closed by its unique_ptr on every return.
 */
#include "X11Stacking.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands out its replies from malloc, so they are released with free. A failed request gives a
// null pointer.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *r)
{
    return Reply<T>(r, &std::free);
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // only_if_exists is 1, so an atom the server does not know comes back as NONE instead of being
    // created, and callers skip NONE.
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t name,
                                         xcb_atom_t type)
{
    // The length is counted in 32-bit units: at most 4096 bytes are read, so a longer title is
    // cut.
    return reply(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr));
}

struct Atoms {
    xcb_atom_t pid, netName, utf8, wmState;
};

// The client window at or below `w` (a window manager's frame holds its client).
xcb_window_t clientOf(xcb_connection_t *c, xcb_window_t w, const Atoms &atoms, int depth)
{
    // A window with _NET_WM_PID or WM_STATE counts as a client. A reply whose type is NONE means
    // the property is absent.
    for (xcb_atom_t a : {atoms.pid, atoms.wmState}) {
        if (a == XCB_ATOM_NONE)
            continue;
        auto p = property(c, w, a, XCB_GET_PROPERTY_TYPE_ANY);
        if (p && p->type != XCB_ATOM_NONE)
            return w;
    }
    if (depth == 0)
        return XCB_WINDOW_NONE;
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    // The children are checked from the top-most down, so of several clients under one frame the
    // top-most is taken.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        if (const xcb_window_t found = clientOf(c, children[i], atoms, depth - 1))
            return found;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

QList<X11Window> x11StackedWindows()
{
    QList<X11Window> windows;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return windows;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c))
        return windows;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Moves to the screen that xcb_connect named. If there are fewer screens, rem reaches 0 and
    // the list stays empty.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return windows;
    const xcb_window_t root = screens.data->root;

    const Atoms atoms{atom(c, "_NET_WM_PID"), atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"),
                      atom(c, "WM_STATE")};
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // stackIndex is the position in the root's child list. Skipped windows leave gaps, so indexes
    // are ordered but not consecutive.
    for (int i = 0; i < count; ++i) { // bottom to top
        auto attributes = reply(xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // Depth 3 finds a client nested up to three levels below a window manager's frame.
        const xcb_window_t client = clientOf(c, children[i], atoms, 3);
        if (client == XCB_WINDOW_NONE)
            continue;

        X11Window window;
        window.stackIndex = i;
        if (atoms.pid != XCB_ATOM_NONE) {
            auto p = property(c, client, atoms.pid, XCB_ATOM_CARDINAL);
            // Needs 32-bit format and at least one value; the first cardinal is the pid.
            if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4)
                window.pid = *static_cast<const uint32_t *>(xcb_get_property_value(p.get()));
        }
        // _NET_WM_NAME in UTF-8 is preferred. The WM_NAME fallback, of any type, is decoded as
        // UTF-8 as well.
        auto name = property(c, client, atoms.netName, atoms.utf8);
        if (!name || xcb_get_property_value_length(name.get()) == 0)
            name = property(c, client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        if (name)
            window.title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                                             xcb_get_property_value_length(name.get()));
        auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, client), nullptr));
        // Geometry x and y are relative to the parent frame, so the client's origin is translated
        // into root coordinates. The size is the client's own, without its border.
        auto origin = reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, client, root, 0, 0), nullptr));
        if (!geometry || !origin)
            continue;
        window.rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        windows.append(window);
    }
    return windows;
}
