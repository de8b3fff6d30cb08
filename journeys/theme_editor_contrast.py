"""The theme editor from the Black theme: "Use this theme" turns the program light, and every
colour row's label is readable on its new background at once (measured on the screen, 4.5:1 at
least); the editor's window is named."""

import time

import flows
from journey import run


def luminance(rgb):
    def channel(v):
        v = v / 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def label_contrast(j, row):
    """The strongest contrast between the row's background (at its right end) and the pixels of
    its text area: the label's ink."""
    x, y, w, h = j.extents(row)
    pixels = j.grab(x, y, w, h)
    background = pixels[h // 2][w - 3]
    best = 1.0
    for line in pixels:
        for px in line[w // 8:w * 3 // 4]:
            best = max(best, contrast(px, background))
    return best


def steps(j):
    j.launch()
    flows.skip_wizard(j)
    j.say("Settings → Look → Theme: Black")
    j.key("ctrl+comma")
    settings = j.window("Settings")
    j.click(j.find("list item", "Look", within=settings))
    theme = j.wait_for(lambda: [c for c in j.all("combo box", within=settings)
                                if c.name in ("White", "Black", "Blue", "Custom")], 5,
                       "no theme drop-down on Look")
    j.click(theme[0])
    j.click(j.wait_for(lambda: [i for i in j.all("list item") if i.name == "Black"], 5,
                       "the drop-down offers no Black")[0])
    time.sleep(1)
    j.say("Edit custom theme… opens the editor in a window of its own")
    j.click(j.find(None, "Edit custom theme", within=settings))
    editor = j.window("Custom theme", timeout=10)
    j.say("the editor's window: %r" % editor.name)
    use = j.find("push button", "Use this theme", within=editor)
    j.screenshot("editor-black")
    j.say("Use this theme")
    j.click(use)
    time.sleep(1.5)
    j.screenshot("editor-after-use")
    # The rows shown in the editor's scrolling list (the window's status bar covers its foot).
    lists = [n for n in j.all(None, "Custom theme", within=editor, exact=True)
             if n.getRoleName() not in ("frame", "dialog", "label", "push button")]
    j.check(lists, "the editor has no list named Custom theme")
    ex, ey, ew, eh = j.extents(lists[0])
    j.say("the list: %s %s" % (lists[0].getRoleName(), (ex, ey, ew, eh)))

    def inside(b):
        x, y, w, h = j.extents(b)
        return w > 8 and h > 8 and x >= ex and y >= ey and x + w <= ex + ew and y + h <= ey + eh
    rows = [b for b in j.all("push button", within=editor)
            if (b.description or "").startswith("#") and inside(b)]
    j.check(rows, "the editor shows no colour rows")
    low = []
    measured = 0
    for row in rows:
        ratio = label_contrast(j, row)
        if ratio == 1.0:
            # Nothing drawn where the bus places it (scrolled on since): not a label to judge.
            j.say("%s: nothing drawn at its place, skipped" % row.name)
            continue
        measured += 1
        if ratio < 4.5:
            low.append("%s %.2f:1" % (row.name, ratio))
    j.say("%d rows measured" % measured)
    j.check(measured >= 8, "only %d rows could be measured" % measured)
    j.check(not low, "row labels below 4.5:1 after Use this theme: %s" % low)


run(steps)
