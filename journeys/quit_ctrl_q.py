"""Ctrl+Q in the main window with nothing unsaved ends the program at once, with status 0;
where it does not, the title bar's close button still does."""

import flows
from journey import run


def steps(j):
    j.launch()
    flows.skip_wizard(j)
    j.say("Ctrl+Q")
    j.key("ctrl+q")
    if not flows.ended_within(j, 3, "Ctrl+Q", soft=True):
        j.say("the user tries the title bar's close button instead")
        j.close_window(j.window("Larkwing"))
        flows.ended_within(j, 3, "the window manager's close after Ctrl+Q")


run(steps)
