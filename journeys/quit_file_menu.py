"""File → Quit with the mouse, nothing unsaved: the program ends at once, with status 0;
where it does not, the title bar's close button still does."""

import flows
from journey import run


def steps(j):
    j.launch()
    flows.skip_wizard(j)
    j.say("File, then Quit")
    j.click(j.find("menu item", "File", exact=True))
    j.click(j.find("menu item", "Quit", timeout=5))
    if not flows.ended_within(j, 3, "File → Quit", soft=True):
        j.say("the user tries the title bar's close button instead")
        j.close_window(j.window("Larkwing"))
        flows.ended_within(j, 3, "the window manager's close after File → Quit")


run(steps)
