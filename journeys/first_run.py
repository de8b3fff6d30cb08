"""A new point's first run: the wizard by keyboard alone, the first exchange with the hub, an
area opened by one click, reading with Space and N, a reply with R typed straight away and sent
with Ctrl+Enter; the hub's tosser finds the reply once, with its REPLY kludge."""

import time

import flows
from ftn_hub import FtnHub
from journey import run

LINE = "Thanks, the first message arrived."


def steps(j):
    hub = FtnHub(j.work, j.procs)
    hub.start()
    hub.post_echo("Alice Feed", "First test", "Hello point, this is the first message.\r")
    hub.post_echo("Bob Feed", "Second test", "And here is the second one.\r")

    j.launch()
    flows.wizard_point_setup(j, hub)

    j.say("the first exchange brings the area with its counter")
    area = j.find("list item", "RU.TEST", timeout=30)
    j.wait_for(lambda: hub.sessions_done() >= 1, 20, "no exchange with the hub")
    j.say("one click on the area opens it")
    j.click(area)
    opened = flows.area_shown(j, "RU.TEST", 3)
    if not j.expect(opened, "one click on an area in the folder pane does not open it"):
        j.key("Return")
        j.check(flows.area_shown(j, "RU.TEST", 5), "Enter on the area did not open it either")
    messages = j.find("list", "Messages", timeout=10)
    j.wait_for(lambda: len(j.all("list item", within=messages)) >= 2, 10,
               "the area does not list both messages")

    j.say("the area opens on its first unread message; Space reads on to the next")
    j.find("label", "Subj: First test", timeout=5)
    j.key("space")
    j.find("label", "Subj: Second test", timeout=5)
    j.say("back to the first message with the Up arrow")
    j.key("Up")
    j.find("label", "Subj: First test", timeout=5)

    j.say("R opens the reply; the line typed at once lands in its body after the greeting")
    j.key("r")
    j.type_text(LINE)
    body = j.find("text", "Reply", timeout=5)
    text = j.text_of(body) or ""
    landed = LINE in text and text.index(LINE) > text.find("Hello, Alice!") >= 0 and \
        text.index(LINE) < text.find("wrote:")
    if not j.expect(landed, "the line typed after R is not in the reply's body after the "
                    "greeting (body: %r)" % text[:160]):
        # Put the line where the user meant it: a click on the line under the greeting.
        flows.retype_after_greeting(j, body, LINE)
    composers = j.all("push button", "Save draft")
    j.expect(len(composers) == 1, "a key typed into the reply ran a shell shortcut "
             "(%d composers open)" % len(composers))

    j.say("Ctrl+Enter sends the reply; the next exchange carries it to the hub")
    before = hub.sessions_done()
    j.key("ctrl+Return")
    j.say("the first post asks to agree to the terms: Enter on Agree")
    j.window("Before you post", timeout=5)
    j.key("Return")
    j.wait_for(lambda: not j.all("push button", "Save draft"), 10, "Ctrl+Enter did not send")
    if not flows.wait_true(lambda: hub.sessions_done() > before, 5):
        j.key("F5")
    j.wait_for(lambda: hub.sessions_done() > before, 30, "the reply was not carried to the hub")
    hub.toss()
    replies = [m for m in hub.area_messages("rutest") if LINE.encode() in m["text"]]
    j.check(len(replies) == 1, "the hub's tosser found the reply %d times" % len(replies))
    j.check(b"\x01REPLY:" in replies[0]["text"], "the reply reached the hub without REPLY kludge")
    j.check(replies[0]["to"] == b"Alice Feed", "the reply is addressed to %r" % replies[0]["to"])


run(steps)
