"""The window manager's close button with nothing unsaved ends the program, with status 0."""

import flows
from journey import run


def steps(j):
    j.launch()
    window = flows.skip_wizard(j)
    j.say("the title bar's close button")
    j.close_window(window)
    flows.ended_within(j, 3, "the window manager's close")


run(steps)
