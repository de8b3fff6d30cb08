"""A notice stays its time and goes: after F5 the exchange's "Mail exchange complete — 0
received" shows over the reader and is gone again a few seconds later, although this journey
reads the program through the accessibility bus (an assistive client, but no screen reader)."""

import time

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    j.say("F5 exchanges with the hub; the outcome shows in the window's message area")
    j.key("F5")
    j.find("label", "Mail exchange complete", timeout=20)
    shown = time.time()
    j.screenshot("notice")
    j.wait_for(lambda: not j.all("label", "Mail exchange complete"), 15,
               "the notice \"Mail exchange complete\" still shows 15 s after it came")
    j.say("the notice went after %.1f s" % (time.time() - shown))


run(steps)
