"""A new user reads a run of messages from different senders, makes a score rule from one and
writes a template: the sender line of the next message is as wide as its own name, the score rule
dialog shows its rows without scrolling sideways, and a click on a template token chip leaves the
keyboard in the field after the token."""

import time

import flows
from journey import run

LONG = ("Michiel van der Vlist", "Nodelist for the coming year",
        "The segment goes out on Friday.\r")
SHORT = ("Janis Kracht", "Hub hours", "The hub is down on Sunday morning.\r")


def name_width(j, name):
    """The width of the sender line's name part, "From: <name>"."""
    label = j.find("label", "From: " + name, exact=True, timeout=10)
    return j.extents(label)[2]


def steps(j):
    flows.point_reading_area(j, hub_messages=(LONG, SHORT))

    j.say("the long sender's message, then the short sender's")
    j.click(j.find("list item", LONG[1], timeout=10))
    j.find("label", "Subj: " + LONG[1], timeout=10)
    long_width = name_width(j, LONG[0])
    j.click(j.find("list item", SHORT[1], timeout=10))
    j.find("label", "Subj: " + SHORT[1], timeout=10)
    time.sleep(0.5)
    short_width = name_width(j, SHORT[0])
    j.screenshot("short-sender")
    # The header is set in a monospaced face: each name part is as wide as its characters.
    per_char_long = long_width / len("From: " + LONG[0])
    per_char_short = short_width / len("From: " + SHORT[0])
    j.expect(abs(per_char_short - per_char_long) <= 0.15 * per_char_long,
             "after %r the line \"From: %s\" is %d px wide, %.1f px a character against %.1f"
             % (LONG[0], SHORT[0], short_width, per_char_short, per_char_long))

    j.say("Message → Create score rule…: every row without sideways scrolling")
    flows.choose_menu(j, "Message", "Create score rule…")
    dialog = j.window("Create score rule", timeout=5)
    time.sleep(0.5)
    j.screenshot("score-rule-dialog")
    horizontal = [b for b in j.all("scroll bar", within=dialog)
                  if b.getState().contains(j.atspi.STATE_HORIZONTAL)]
    j.expect(not horizontal, "the score rule dialog scrolls sideways at the size it opens with")
    j.click(j.find("push button", "Cancel", within=dialog, exact=True))
    j.wait_for(lambda: not [w for w in j.windows() if w.name == "Create score rule"], 5,
               "Cancel did not close the score rule dialog")

    j.say("Tools → Settings → Message templates → Manage templates → New template")
    flows.choose_menu(j, "Tools", "Settings")
    j.click(j.find("list item", "Message templates", timeout=10))
    j.click(j.find(name="Manage templates", timeout=10))
    j.find(name="Message templates", timeout=10)
    j.key("ctrl+n")
    greeting = j.find("text", "Greeting (new message)", timeout=10)
    j.say("type \"Hi \" in the greeting, click {to_first}, type \"!\"")
    j.click(greeting)
    j.type_text("Hi ")
    j.click(j.find("push button", "{to_first}", exact=True, timeout=5))
    time.sleep(0.3)
    j.type_text("!")
    time.sleep(0.3)
    j.screenshot("template-greeting")
    text = j.text_of(greeting)
    j.expect(text == "Hi {to_first}!", "the greeting reads %r after typing, a chip click and "
             "typing again" % text)
    focused = j.focused()
    j.expect(focused is not None and focused.name == greeting.name,
             "after the chip click the keyboard is in %s" % j.describe(focused))


run(steps)
