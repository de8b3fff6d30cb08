"""With an area open, the language goes Russian, Catalan and Russian again in Settings → Look:
the window title still names the area, the toolbar's overflow button speaks Russian, and every
entry of the menus, of the group row menu and of the Menu button's drop-down is on the
accessibility bus with its label."""

import time

import flows
from journey import run

LANGUAGES = ("System default", "English", "Русский", "Nederlands", "Español", "Català",
             "Predeterminat del sistema", "Как в системе")
ENTRY_ROLES = ("menu item", "check menu item", "radio menu item", "menu")


def choose_language(j, native):
    j.key("ctrl+comma")
    settings = j.wait_for(lambda: [w for w in j.windows() if w.name in ("Settings", "Настройки",
                                                                       "Configuració")] or None,
                          10, "Ctrl+, opened no settings window")[0]
    look = [i for i in j.all("list item", within=settings)
            if i.name in ("Look", "Внешний вид", "Aspecte")]
    if look:
        j.click(look[0])
    combo = j.wait_for(lambda: [c for c in j.all("combo box", within=settings)
                                if any(c.name.startswith(n) for n in LANGUAGES)], 5,
                       "no language drop-down on Look")
    j.click(combo[0])
    entry = j.wait_for(lambda: [i for i in j.all("list item") if i.name == native], 5,
                       "the drop-down offers no %s" % native)
    j.say("choose %s" % native)
    j.click(entry[0])
    time.sleep(1)
    j.key("Escape")
    j.wait_for(lambda: len([w for w in j.windows() if w.getRoleName() == "frame"]) == 1, 5,
               "the settings stay open after Escape (%s)" % flows.window_names(j))


def entries(j, popup):
    """The entries of an open menu: (role, name) of each, separators left out."""
    out = []
    for node in j.all(within=popup):
        role = node.getRoleName()
        if node is not popup and role in ENTRY_ROLES:
            out.append((role, (node.name or "").split("\t")[0]))
    return out


def open_popups(j):
    return [w for w in j.windows() if w.getRoleName() in ("popup menu", "menu")]


def check_popup(j, what, entry=None):
    """The entries of the open menu: a menu bar's entry holds its open menu, a pop-up of its own
    is a child of the application."""
    if entry is not None:
        popup = entry
        j.wait_for(lambda: entries(j, entry) or None, 5, "%s did not open" % what)
    else:
        popup = j.wait_for(lambda: open_popups(j) or None, 5, "%s did not open" % what)[0]
    found = entries(j, popup)
    j.say("%s: %d entries, e.g. %s" % (what, len(found), [n for _, n in found[:4]]))
    j.check(found, "%s has no entry on the accessibility bus" % what)
    unnamed = [r for r, n in found if not n.strip()]
    j.check(not unnamed, "%s has %d entries without a label" % (what, len(unnamed)))
    return found


def steps(j):
    flows.point_reading_area(j)
    for native in ("Русский", "Català", "Русский"):
        choose_language(j, native)
    main = j.window()
    j.say("title: %r" % main.name)
    j.check("RU.TEST" in (main.name or ""),
            "the window title dropped the open area: %r" % main.name)

    j.say("the menu bar's menus, each opened")
    bar = j.find("menu bar", within=main)
    tops = [i for i in j.all(within=bar) if i.getRoleName() == "menu item" and i.name]
    j.check(len(tops) >= 4, "the menu bar shows %d menus" % len(tops))
    names = [t.name for t in tops]
    j.say("menus: %s" % names)
    j.check("Файл" in names, "the menu bar is not in Russian: %s" % names)
    for name in names:
        item = [i for i in j.all(within=bar) if i.getRoleName() == "menu item" and i.name == name]
        j.click(item[0])
        check_popup(j, "the menu %s" % name, item[0])
        j.screenshot("menu-" + name)
        j.key("Escape")
        time.sleep(0.3)

    j.say("the group row menu: right click on RU.TEST")
    pane = j.find("list", within=main, name="Группы")
    j.click(j.find("list item", "RU.TEST", within=pane), button=3)
    check_popup(j, "the group row menu")
    j.key("Escape")
    j.wait_for(lambda: not open_popups(j), 3, "the group row menu stays open")

    j.say("the overflow button, with the text grown until the toolbar overflows")
    more = None
    for _ in range(10):
        more = [b for b in j.all("push button", within=main) if b.name == "Другие кнопки"]
        if more:
            break
        j.key("ctrl+plus")
        time.sleep(0.4)
    j.check(more, "no overflow button named «Другие кнопки» (buttons: %s)" % sorted(
        {b.name for b in j.all("push button", within=main)}))
    j.screenshot("overflow")
    j.key("ctrl+0")

    j.say("View → Строка меню hides the menu bar; the Menu button's drop-down")
    flows.choose_menu(j, "Вид", "Строка меню")
    button = j.find("push button", "Меню", within=main, exact=True)
    j.click(button)
    found = check_popup(j, "the Menu button's drop-down")
    j.check(any(n == "Файл" for _, n in found), "the drop-down has no Файл menu: %s" % found)
    j.screenshot("menu-button")
    j.key("Escape")


run(steps)
