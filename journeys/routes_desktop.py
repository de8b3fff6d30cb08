"""Every screen the desktop main window's menus offer opens as a real screen, never as the
router's placeholder or error page: each menu command is chosen with the mouse, what opened is
looked at and closed again, and the next one follows."""

import time

import flows
from journey import run

# (menu, command): the commands that open a screen, a window or a dialog.
SCREENS = [
    ("File", "New message"), ("File", "Post file…"), ("File", "Outbox"),
    ("File", "Inbound files"),
    ("Message", "Reply in another group"), ("Message", "View raw article"),
    ("Message", "Create score rule…"), ("Message", "Block sender…"),
    ("Message", "Report message…"),
    ("Tools", "Search the whole server"), ("Tools", "Address book"),
    ("Tools", "New filter group"), ("Tools", "Subscriptions"), ("Tools", "New echo area"),
    ("Tools", "Group settings"), ("Tools", "Edit server"),
    ("Tools", "Mail activity"), ("Tools", "Settings"),
    ("Help", "About"),
]


def back_to_reading(j, main_title):
    """Closes what the command opened: other windows through the window manager, a composer
    through its Close button, a page in the main window with Escape; RU.TEST again."""
    for _ in range(3):
        j.close_windows_except(main_title)
        close = [b for b in j.all("push button", "Close", exact=True)]
        if close:
            j.click(close[0])
        if flows.window_names(j) == [main_title]:
            break
        j.key("Escape")
        time.sleep(0.3)
    if flows.window_names(j) != [main_title]:
        j.click(j.find("list item", "RU.TEST", timeout=5), double=True)
        time.sleep(0.5)


def steps(j):
    flows.point_reading_area(j)
    main_title = j.window("RU.TEST").name
    for menu, command in SCREENS:
        j.say("%s → %s" % (menu, command))
        before = flows.window_names(j)
        labels = set(l.name for l in j.all("label"))
        flows.choose_menu(j, menu, command)
        # A window or dialog of its own, or a page or sheet in the main window with texts of
        # its own.
        changed = flows.wait_true(lambda: flows.window_names(j) != before or
                                  set(l.name for l in j.all("label")) - labels, 4)
        time.sleep(0.5)
        shown = flows.placeholder_shown(j)
        j.expect(not shown, "%s → %s shows the placeholder %r instead of a screen"
                 % (menu, command, shown))
        if not shown:
            j.expect(changed, "%s → %s opened nothing" % (menu, command))
        back_to_reading(j, main_title)


run(steps)
