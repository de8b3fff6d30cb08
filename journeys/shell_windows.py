"""The main window and the windows it opens, as a user meets them under a window manager: a
question answered gives the keyboard back where it was; Settings, Drafts and Search open whole on
the screen, title bar included, over the main window, and a window left hanging off the screen
comes back whole; with the menu bar switched off, the Menu button sits at the toolbar's end."""

import time

import flows
from journey import run

MESSAGES = (("Alice Feed", "First test", "Hello point, this is the first message.\r"),
            ("Bob Feed", "Second test", "The second message.\r"),
            ("Carol Feed", "Third test", "The third message.\r"))
MARK_READ = "Mark read"


def frame_of(j, title):
    """(x, y, w, h) of the window manager's frame around the program's window titled so, on the
    root window, or None while it has none."""
    target = j._x_window_named(title)
    if target is None:
        return None
    root = j._xd.screen().root
    extents = target.get_full_property(j._xd.intern_atom("_NET_FRAME_EXTENTS"), 0)
    if not extents:
        return None
    left, right, top, bottom = extents.value[:4]
    origin = root.translate_coords(target, 0, 0)
    g = target.get_geometry()
    return (origin.x - left, origin.y - top, g.width + left + right, g.height + top + bottom)


def window_titled(j, prefix, timeout=10):
    def found():
        for _, name in j._x_clients():
            if name.startswith(prefix):
                return name
        return None
    return j.wait_for(found, timeout, "no window titled %r opened (windows: %s)"
                      % (prefix, [n for _, n in j._x_clients()]))


def expect_whole_on_screen(j, title, main_title):
    """The window's frame lies inside the screen; where there is room, centred on the main
    window's frame."""
    frame = j.wait_for(lambda: frame_of(j, title), 5, "the %r window got no frame" % title)
    # The window manager may settle the frame a moment after mapping.
    time.sleep(0.5)
    x, y, w, h = frame_of(j, title)
    sw, sh = j.screen_size
    j.say("the %r window's frame: %d,%d %dx%d" % (title, x, y, w, h))
    inside = x >= 0 and y >= 0 and x + w <= sw and y + h <= sh
    j.expect(inside, "the %r window's frame %d,%d %dx%d is not inside the %dx%d screen (its "
             "title bar is off the screen)" % (title, x, y, w, h, sw, sh))
    main = frame_of(j, main_title)
    if inside and main is not None:
        mx, my, mw, mh = main
        want_x = min(max(mx + (mw - w) // 2, 0), sw - w)
        want_y = min(max(my + (mh - h) // 2, 0), sh - h)
        j.expect(abs(x - want_x) <= 8 and abs(y - want_y) <= 8,
                 "the %r window is not centred on the main window (at %d,%d, centred %d,%d)"
                 % (title, x, y, want_x, want_y))


def move_frame_to(j, title, x, y):
    """What a user does by dragging the title bar: the window manager moves the window."""
    from Xlib import X, protocol
    target = j._x_window_named(title)
    root = j._xd.screen().root
    atom = j._xd.intern_atom("_NET_MOVERESIZE_WINDOW")
    # Static gravity (10): the client's own corner; flags: x and y given, from a pager (2).
    flags = 10 | (1 << 8) | (1 << 9) | (2 << 12)
    ev = protocol.event.ClientMessage(window=target, client_type=atom,
                                      data=(32, [flags, x & 0xffffffff, y & 0xffffffff, 0, 0]))
    root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    j._xd.sync()
    time.sleep(0.5)


def close_titled(j, title):
    j._ask_close(j._x_window_named(title))
    j.wait_for(lambda: j._x_window_named(title) is None, 5, "the %r window did not close" % title)


def search_all(j):
    j.key("ctrl+f")
    flows.focused_field(j, "Filter messages")
    j.key("ctrl+Return")


def steps(j):
    flows.point_reading_area(j, hub_messages=MESSAGES)
    main_title = window_titled(j, "RU.TEST (")

    j.say("a click on the first message; Shift+C asks whether to mark every message read; "
          "Escape answers no")
    j.click(j.find("list item", "First test, ", timeout=5))
    before = j.wait_for(j.focused, 5, "nothing has the keyboard in the open area")
    said = j.describe(before)
    j.say("the keyboard is on %s" % said)
    j.key("shift+C")
    window_titled(j, "Mark all read?", timeout=5)
    j.key("Escape")
    j.wait_for(lambda: j._x_window_named("Mark all read?") is None, 5,
               "Escape did not close the question")
    j.expect(flows.wait_true(lambda: j.describe(j.focused()) == said, 3),
             "after the question the keyboard is not back on %s (focus: %s)"
             % (said, j.describe(j.focused())))
    j.say("Shift+C again, and Mark read marks them")
    j.key("shift+C")
    window_titled(j, "Mark all read?", timeout=5)
    j.click(j.find("push button", MARK_READ, exact=True, timeout=5))
    j.wait_for(lambda: j._x_window_named("Mark all read?") is None, 5,
               "Mark read did not close the question")
    j.expect(flows.wait_true(lambda: j.focused() is not None and
                             j.focused().getRoleName() == before.getRoleName(), 3),
             "after marking all read the keyboard is not back in the message list (focus: %s)"
             % j.describe(j.focused()))

    j.say("Ctrl+, opens Settings over the main window")
    j.key("ctrl+comma")
    expect_whole_on_screen(j, window_titled(j, "Settings"), main_title)
    close_titled(j, window_titled(j, "Settings"))

    j.say("Drafts in the folder pane opens the Drafts window")
    j.click(j.find("list item", "Drafts", timeout=10), double=True)
    expect_whole_on_screen(j, window_titled(j, "Drafts"), main_title)
    close_titled(j, window_titled(j, "Drafts"))

    j.say("Ctrl+F and Ctrl+Enter in the filter field open the search of the area")
    j.click(j.find("list item", "First test, ", timeout=5))
    search_all(j)
    search = window_titled(j, "Search")
    expect_whole_on_screen(j, search, main_title)
    j.say("the Search window dragged half off the top of the screen, closed and opened again")
    move_frame_to(j, search, 200, -300)
    j.say("the Search window's frame after the drag: %s" % (frame_of(j, search),))
    close_titled(j, search)
    search_all(j)
    search = window_titled(j, "Search")
    frame = j.wait_for(lambda: frame_of(j, search), 5, "the Search window got no frame")
    time.sleep(0.5)
    x, y, w, h = frame_of(j, search)
    sw, sh = j.screen_size
    j.expect(x >= 0 and y >= 0 and x + w <= sw and y + h <= sh,
             "the Search window left off the screen came back at %d,%d %dx%d, not inside the "
             "%dx%d screen" % (x, y, w, h, sw, sh))
    close_titled(j, search)

    j.say("View → Menu bar switches the menu bar off; the Menu button sits on the toolbar's row")
    j.click(j.find("menu item", "View", exact=True, timeout=5))
    j.click(j.find(name="Menu bar", exact=True, timeout=5))
    button = j.find("push button", "Menu", exact=True, timeout=5)
    field = j.find("text", "Filter messages", exact=True, timeout=5)
    bx, by, bw, bh = j.extents(button)
    fx, fy, fw, fh = j.extents(field)
    j.say("the Menu button at %d,%d %dx%d; the filter field at %d,%d %dx%d"
          % (bx, by, bw, bh, fx, fy, fw, fh))
    j.expect(fy <= by + bh // 2 <= fy + fh and bx >= fx + fw,
             "the Menu button is not at the end of the toolbar's row (button at %d,%d, filter "
             "field at %d,%d %dx%d)" % (bx, by, fx, fy, fw, fh))
    j.screenshot("menu-button")


run(steps)
