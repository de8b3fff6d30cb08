"""Switching the language to Russian in Settings → Look turns the open settings window and the
main window into Russian at once, without a restart."""

import flows
from journey import run


def steps(j):
    j.launch()
    flows.skip_wizard(j)
    j.say("Ctrl+, opens the settings; Look; the language drop-down")
    j.key("ctrl+comma")
    settings = j.window("Settings")
    j.click(j.find("list item", "Look", within=settings))
    j.find("label", "Language", within=settings, exact=True)
    combos = j.all("combo box", within=settings)
    language = [c for c in combos if c.name in ("System default", "English")]
    j.check(language, "no language drop-down on Look (drop-downs: %s)" % [c.name for c in combos])
    j.click(language[0])
    russian = j.wait_for(lambda: [i for i in j.all("list item") if "Рус" in i.name or
                                  "Russian" in i.name], 5, "the drop-down offers no Russian")
    j.say("choose %r" % russian[0].name)
    j.click(russian[0])
    j.say("the settings window and the main window speak Russian at once")
    in_russian = flows.wait_true(lambda: j.all("label", "Язык", within=j.window()), 5) or \
        flows.wait_true(lambda: [w for w in j.windows() if w.name == "Настройки"], 1)
    j.expect(in_russian or j.all("label", "Язык"),
             "the open settings window stays in English after choosing Russian")
    menus = [m.name for m in j.all("menu item") if m.getRoleName() == "menu item"]
    j.expect(flows.wait_true(lambda: j.all("menu item", "Файл", exact=True), 5),
             "the main window's menus stay in English after choosing Russian (%s)" % menus[:7])


run(steps)
