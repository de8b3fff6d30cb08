"""The mouse wheel over a form scrolls the form: a point opens its server editor (Tools → Edit
server), rests the mouse on a drop-down and turns the wheel; the form scrolls and every drop-down
still shows what it showed. Once a click has given a drop-down the keyboard, the wheel changes
it."""

import flows
from journey import run


def combos(j):
    return j.all("combo box")


def visible_in(j, acc, area):
    """Whether the middle of acc lies inside area on the screen."""
    x, y, w, h = j.extents(acc)
    ax, ay, aw, ah = j.extents(area)
    return ax <= x + w // 2 < ax + aw and ay <= y + h // 2 < ay + ah


def steps(j):
    flows.point_reading_area(j)
    j.say("Tools → Edit server")
    flows.choose_menu(j, "Tools", "Edit server")
    title = j.find("label", "Edit server", exact=True, timeout=10)
    # The editor's scrolled form sits in the pane under its title.
    form = j.wait_for(lambda: [p for p in j.all("layered pane")
                               if j.extents(p)[1] > j.extents(title)[1]], 10,
                      "the server editor shows no scrolled form")[0]
    shown = j.wait_for(lambda: [c.name for c in combos(j)], 10,
                       "the server editor shows no drop-down")
    first = j.wait_for(lambda: [c for c in combos(j) if visible_in(j, c, form)], 5,
                       "no drop-down of the server editor is in view")[0]
    before = first.name
    top = j.extents(first)[1]

    j.say("the mouse on %r, three notches of the wheel down" % before)
    j.wheel(first, 3)
    j.expect(flows.wait_true(lambda: j.extents(first)[1] < top, 3),
             "the wheel over the drop-down %r did not scroll the server editor" % before)
    now = [c.name for c in combos(j)]
    j.expect(now == shown, "the wheel over the server editor changed its drop-downs: %r became %r"
             % (shown, now))
    focused = j.focused()
    j.expect(focused is None or focused.getRoleName() != "combo box",
             "the wheel gave the keyboard to the drop-down %s" % j.describe(focused))

    target = j.wait_for(lambda: [c for c in combos(j) if visible_in(j, c, form)], 5,
                        "no drop-down of the server editor is in view after scrolling")[0]
    value = target.name
    j.say("a click on %r and Escape give it the keyboard; one notch of the wheel changes it"
          % value)
    j.click(target)
    j.key("Escape")
    j.wait_for(lambda: target.getState().contains(j.atspi.STATE_FOCUSED), 5,
               "a click on the drop-down %r did not give it the keyboard (focus: %s)"
               % (value, j.describe(j.focused())))
    j.wheel(target, 1)
    j.expect(flows.wait_true(lambda: target.name != value, 3),
             "the wheel over the focused drop-down %r did not change it" % value)


run(steps)
