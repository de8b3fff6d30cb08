"""Escape where the cursor is: in the filter field the first Escape empties it and keeps the
keyboard there, with the open message still shown; the second hands the keyboard back."""

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    field = j.find("text", "Filter messages", exact=True)
    j.say("a click in the filter field, a few letters")
    j.click(field)
    j.type_text("zz")
    j.wait_for(lambda: j.text_of(field) == "zz", 3, "the letters did not land in the filter "
               "field (%r)" % j.text_of(field))
    j.say("the first Escape empties the field")
    j.key("Escape")
    j.expect(flows.wait_true(lambda: j.text_of(field) == "", 2),
             "Escape in the filter field did not empty it (%r)" % j.text_of(field))
    j.expect(j.all("label", "Subj: First test"), "Escape in the filter field closed the message")
    j.expect(flows.wait_true(lambda: j.focused() is not None and
                             j.focused().name == "Filter messages", 2),
             "the first Escape took the keyboard out of the filter field (focus: %s)"
             % j.describe(j.focused()))
    j.say("the second Escape hands the keyboard back")
    j.key("Escape")
    j.check(flows.wait_true(lambda: j.focused() is None or
                            j.focused().name != "Filter messages", 2),
            "the second Escape left the keyboard in the filter field")


run(steps)
