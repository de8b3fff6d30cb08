"""Forwarding a message: L opens a composer with the forward header and the original text, on
the group the user chooses; Message → Reply in another group does the same for a reply."""

import time

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    j.say("L forwards the open message: the user picks the group to forward to")
    j.key("l")
    picker = j.window("Forward to group", timeout=5)
    choices = j.find("list", "Forward to group", within=picker)
    j.wait_for(lambda: j.all("list item", within=choices), 5, "the group picker lists no group")
    names = [i.name for i in j.all("list item", within=choices)]
    j.say("groups offered: %s" % names)
    target = [i for i in j.all("list item", within=choices) if "RU.TEST" in i.name]
    j.check(target, "RU.TEST is not offered to forward to")
    j.click(target[0])
    j.key("Return")
    opened = flows.wait_true(lambda: j.all("push button", "Save draft"), 5)
    j.check(opened, "choosing the group to forward to opened no composer")
    j.check(j.all("push button", "Group: RU.TEST"), "the forward's composer is not on RU.TEST")
    time.sleep(0.5)
    bodies = [b for b in j.all("text") if "Hello point, this is the first message." in
              (j.text_of(b) or "")]
    j.check(bodies, "the forward's body does not carry the original text")
    text = j.text_of(bodies[0])
    j.check("Alice Feed" in text, "the forward header does not name the original author: %r"
            % text[:200])


run(steps)
