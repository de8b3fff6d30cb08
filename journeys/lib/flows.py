"""Steps that several journeys take the same way, written as a user takes them."""

import ftn_hub


def wizard_point_setup(j, hub, user_name="Journey Point"):
    """The welcome wizard by keyboard alone: Enter on each step's default button, Finish too."""
    j.say("wizard: Enter on Continue")
    j.wait_for(lambda: j.focused() is not None and j.focused().name == "Continue", 15,
               "the wizard did not open with Continue focused (focus: %s)" %
               j.describe(j.focused()))
    j.key("Return")
    j.say("wizard: uplink address, host and port, Enter")
    j.wait_for(lambda: j.focused() is not None and j.focused().getRoleName() == "text", 5,
               "the uplink step did not put the keyboard in its first field")
    j.type_text(ftn_hub.HUB)
    j.key("Tab")
    j.type_text("127.0.0.1")
    j.key("Tab")
    j.type_text(str(hub.port))
    j.key("Return")
    j.say("wizard: point number and name, Enter")
    j.find("push button", "Back", timeout=5)
    j.type_text(str(ftn_hub.POINT_NUMBER))
    j.key("Tab")
    j.type_text(user_name)
    j.key("Return")
    j.say("wizard: session password, Enter")
    j.find("password text", None, timeout=5)
    j.type_text(ftn_hub.PASSWORD)
    j.key("Return")
    j.say("wizard: review, Enter on Finish")
    finish = j.find("push button", "Finish", timeout=5)
    j.wait_for(lambda: finish.getState().contains(j.atspi.STATE_FOCUSED), 5,
               "Finish did not get the keyboard on the review step")
    j.key("Return")
    gone = _wizard_closed(j, 5)
    if not j.expect(gone, "Enter on the focused Finish does nothing"):
        j.key("space")
        j.check(_wizard_closed(j, 10), "Finish did not close the wizard")


def _wizard_closed(j, timeout):
    import time
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not j.all("label", "Set up Fidonet", exact=True):
            return True
        time.sleep(0.2)
    return False


def wait_true(predicate, timeout, interval=0.1):
    import time
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if predicate():
                return True
        except Exception:
            pass
        time.sleep(interval)
    return False


def area_shown(j, area, timeout):
    """Whether the main window shows the area (its title names it)."""
    return wait_true(lambda: any(w.name.startswith(area + " (") for w in j.windows()), timeout)


def retype_after_greeting(j, body, line, greeting="Hello, "):
    """Takes back what landed before the greeting and types the line on the line after it."""
    import time
    text = j.text_of(body) or ""
    stray = max(text.find(greeting), 0)
    j.click(body)
    j.key("ctrl+Home")
    for _ in range(stray):
        j.key("shift+Right", 0.02)
    if stray:
        j.key("Delete")
    j.key("End")
    j.key("Return")
    j.type_text(line)
    time.sleep(0.2)


def skip_wizard(j):
    """A user who has no point yet: Skip on the wizard, the main window opens."""
    j.click(j.find("push button", "Skip", timeout=15))
    j.wait_for(lambda: not j.all("label", "Set up Fidonet", exact=True), 10,
               "Skip did not leave the wizard")
    return j.window("Larkwing")


def ended_within(j, seconds, how, soft=False):
    """Checks that the program ended with status 0 within the time a person waits; with soft,
    a program still running is recorded and False returned, so the user can try another way."""
    code = j.wait_exit(seconds)
    if code is None and soft:
        return j.expect(False, "%s left the program running after %d s" % (how, seconds))
    j.check(code is not None, "%s left the program running after %d s" % (how, seconds))
    j.check(code == 0, "%s ended the program with status %s" % (how, code))
    return True


def point_reading_area(j, hub_messages=(("Alice Feed", "First test",
                                         "Hello point, this is the first message.\r"),),
                       other_areas=()):
    """A point set up through the wizard against a fresh hub that carries the messages, with
    RU.TEST open (double-click: the way the folder pane opens an area today for everyone).
    other_areas are further (area, author, subject, text) posts, each area carried by the hub."""
    from ftn_hub import AREA, FtnHub
    areas = [AREA] + sorted({a for a, _, _, _ in other_areas})
    hub = FtnHub(j.work, j.procs, areas)
    hub.start()
    for author, subject, text in hub_messages:
        hub.post_echo(author, subject, text)
    for area, author, subject, text in other_areas:
        hub.post_echo(author, subject, text, area)
    j.launch()
    j.faults_before_setup = len(j.faults)
    wizard_point_setup(j, hub)
    # Faults of the wizard belong to the first-run journey; the others judge their own steps.
    del j.faults[j.faults_before_setup:]
    area = j.find("list item", "RU.TEST", timeout=30)
    j.click(area, double=True)
    j.check(area_shown(j, "RU.TEST", 5), "a double-click on RU.TEST did not open it")
    j.find("label", "Subj: " + hub_messages[0][1], timeout=10)
    return hub


PLACEHOLDERS = ("This page does not exist.", "This page is empty.", "This page cannot be shown")


def placeholder_shown(j):
    """The text of a route placeholder or error page on any window, or None: a page that names
    its route path ("/message/:mid/raw") or says it cannot be shown."""
    for node in j.all("label"):
        name = node.name or ""
        if any(name.startswith(p) for p in PLACEHOLDERS):
            return name
        if name.startswith("/") and " " not in name and len(name) > 1:
            return name
    return None


def window_names(j):
    """The titles of the program's showing windows and dialogs, popups and tooltips left out."""
    return sorted(w.name or "" for w in j.windows() if w.getRoleName() in ("frame", "dialog"))


def choose_menu(j, menu, command):
    """A command of the main window's menu bar, chosen with the mouse."""
    j.click(j.find("menu item", menu, exact=True))
    item = j.wait_for(lambda: [i for i in j.all("menu item") if (i.name or "").split("\t")[0] ==
                               command], 5, "the %s menu has no %s" % (menu, command))
    j.click(item[0])


def open_new_server_editor(j):
    """A user with no server yet: the server selector in the folder pane, its one entry "Add a
    server…" picked with Down and Enter (the selector's menu is not on the accessibility bus);
    the editor opens with the keyboard in its Name field."""
    j.click(j.find("push button", "Choose a server", timeout=10))
    j.key("Down")
    j.key("Return")
    j.find("label", "New server", exact=True, timeout=10)
    j.wait_for(lambda: j.focused() is not None and j.focused().name == "Name", 5,
               "the new server's editor did not put the keyboard in Name (focus: %s)" %
               j.describe(j.focused()))


def choose_server_kind(j, kind):
    """From the editor's Name field: Tab to the kind buttons (FTN is the one chosen), the Right
    arrow to kind ("NNTP" or "IMAP"); the rows of that kind show."""
    for _ in range(3):
        j.key("Tab")
    j.wait_for(lambda: j.focused() is not None and j.focused().name == "FTN", 5,
               "three Tabs from Name did not reach the kind (focus: %s)" % j.describe(j.focused()))
    for _ in range({"NNTP": 1, "IMAP": 2}[kind]):
        j.key("Right")
    j.wait_for(lambda: j.all("text", kind + " host"), 5,
               "the arrow keys did not choose %s (no %s host row)" % (kind, kind))


def focused_field(j, name, role="text", timeout=5):
    """The field that has the keyboard, once it is the one whose name holds name."""
    def hit():
        f = j.focused()
        if f is not None and f.getRoleName() == role and name in (f.name or ""):
            return f
        return None
    return j.wait_for(hit, timeout, "the keyboard is not in the %s field (focus: %s)" %
                      (name, j.describe(j.focused())))


def expect_field_shown(j, field, what):
    """Records a fault when an editor field the user types into has no height on the screen."""
    _, _, w, h = j.extents(field)
    return j.expect(h > 0, "the %s field is laid out with no height in the server editor (%dx%d):"
                    " the user cannot see what is typed there" % (what, w, h))


def shown_text(j, fragment):
    """Whether a showing label or text of the program holds fragment."""
    for node in j.all():
        try:
            if node.getRoleName() not in ("label", "text", "paragraph", "filler"):
                continue
            if fragment in (node.name or "") or fragment in (j.text_of(node) or ""):
                return True
        except Exception:
            continue
    return False


def check_subscription(j, subs, group):
    """In the subscriptions screen: the group's name in the filter, Tab into the list, Space
    checks the group found."""
    field = j.find("text", "Filter areas", within=subs, timeout=5)
    j.click(field)
    j.key("ctrl+a")
    j.type_text(group)
    j.wait_for(lambda: j.all("table cell", group + ", ", within=subs), 5,
               "the filter %r found no group of that name" % group)
    j.key("Tab")
    cell = j.wait_for(lambda: [c for c in j.all("table cell", group + ", ", within=subs)
                               if c.getState().contains(j.atspi.STATE_FOCUSED)], 5,
                      "Tab from the filter did not reach %s (focus: %s)" %
                      (group, j.describe(j.focused())))[0]
    j.key("space")
    j.wait_for(lambda: cell.getState().contains(j.atspi.STATE_CHECKED), 5,
               "Space did not check %s" % group)


def type_login(j, user, password):
    """From the field before it: Tab, the user name, Tab, the password; each must be seen while
    it is typed and hold what was typed."""
    j.key("Tab")
    user_field = focused_field(j, "Username")
    j.type_text(user)
    expect_field_shown(j, user_field, "user name")
    j.expect(j.text_of(user_field) == user, "the user name typed is not in its field (%r)"
             % j.text_of(user_field))
    j.key("Tab")
    password_field = focused_field(j, "Password", role="password text")
    j.type_text(password)
    expect_field_shown(j, password_field, "password")
    count = password_field.queryText().characterCount
    j.expect(count == len(password), "the password field holds %d characters after %d "
             "were typed" % (count, len(password)))


def save_new_server(j, name):
    """Ctrl+S in the editor of a new server: the editor closes, the folder pane shows it."""
    j.say("Ctrl+S saves the server; the folder pane shows it")
    j.key("ctrl+s")
    j.find("push button", name, timeout=10)
    j.wait_for(lambda: not j.all("label", "New server", exact=True), 5,
               "Ctrl+S left the server editor open")


def use_phone_layout(j):
    """Settings → Desktop layout → Use the phone layout, then Escape closes the settings."""
    j.say("Settings → Desktop layout → Use the phone layout")
    j.key("ctrl+comma")
    settings = j.window("Settings")
    j.click(j.find("list item", "Desktop layout", within=settings))
    j.click(j.find("check box", "Use the phone layout", within=settings))
    j.say("Escape closes the settings")
    j.key("Escape")
    j.wait_for(lambda: "Settings" not in window_names(j), 5,
               "the settings stay open after Escape (%s)" % window_names(j))
