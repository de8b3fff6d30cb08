"""Quitting with an edited reply in the main window asks "Save draft?": Cancel keeps the window
and the reply, and a second Quit answered with Discard ends the program."""

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    j.say("R, a line typed into the reply")
    j.key("r")
    body = j.find("text", "Reply", timeout=5)
    j.click(body)
    j.key("ctrl+End")
    j.type_text("Unsaved words")
    j.say("Ctrl+Q asks about the reply")
    j.key("ctrl+q")
    j.wait_for(lambda: j.all(name="Save draft?"), 5, "Quit with an edited reply did not ask "
               "\"Save draft?\"")
    j.say("Cancel keeps the window and the reply")
    j.click(j.find("push button", "Cancel", timeout=5))
    j.check(j.wait_exit(1) is None, "Cancel on the question ended the program")
    j.check("Unsaved words" in (j.text_of(j.find("text", "Reply", timeout=5)) or ""),
            "Cancel lost the edited reply")
    j.say("Quit again, Discard")
    j.key("ctrl+q")
    j.wait_for(lambda: j.all(name="Save draft?"), 5, "the second Quit did not ask again")
    j.click(j.find("push button", "Discard", timeout=5))
    flows.ended_within(j, 3, "Quit after Discard")


run(steps)
