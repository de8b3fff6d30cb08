"""Typing at once into a reply or a new message, again and again: after N or Space, R opens the
reply and the line typed straight away lands in its body under the greeting; the toolbar's Reply
does the same, and so does R pressed straight after a click on a row, replying to the row
clicked; Ctrl+N in an echo area (To already "All") puts it in Subject. No key runs a shortcut on
the way."""

import flows
from journey import run

MESSAGES = [("Alice Feed", "Test %d" % i, "Message number %d.\r" % i) for i in range(1, 5)]


def discard_composer(j):
    j.click(j.find("push button", "Close", exact=True))
    if flows.wait_true(lambda: j.all(name="Save draft?"), 2):
        j.click(j.find("push button", "Discard", exact=True))
    j.wait_for(lambda: not j.all("push button", "Save draft"), 5, "the composer did not close")


def reply_try(j, n, open_with, quoting=None):
    line = "Reply try %d." % n
    open_with()
    j.type_text(line)
    body = j.find("text", "Reply", timeout=5)
    text = j.text_of(body) or ""
    at = text.find(line)
    j.expect(at > text.find("Hello, Alice!") >= 0 and at < text.find("wrote:"),
             "try %d: the line typed at once is not in the reply's body under the greeting "
             "(body: %r)" % (n, text[:120]))
    if quoting:
        j.expect(quoting in text, "try %d: the reply does not quote the row clicked just before "
                 "R (%r missing from %r)" % (n, quoting, text[:200]))
    j.expect(len(j.all("push button", "Save draft")) == 1,
             "try %d: a key typed into the reply ran a shortcut" % n)
    discard_composer(j)


def steps(j):
    flows.point_reading_area(j, MESSAGES)
    tries = 0
    for i in range(10):
        tries += 1
        j.say("try %d: %s, then R, then a line at once" % (tries, "N" if i % 2 else "Space"))
        j.key("Home")
        j.key("n" if i % 2 else "space")
        reply_try(j, tries, lambda: j.key("r"))
    for _ in range(3):
        tries += 1
        j.say("try %d: the toolbar's Reply, then a line at once" % tries)
        reply_try(j, tries, lambda: j.click(j.find("push button", "Reply", exact=True)))
    for k in range(4):
        tries += 1
        row = 2 + k % 3
        j.say("try %d: a click on Test %d, R at once, then a line at once" % (tries, row))

        def click_then_r(row=row):
            j.click(j.find("list item", "Test %d, Alice Feed" % row, exact=True))
            j.key("r")
        reply_try(j, tries, click_then_r, quoting="Message number %d." % row)
    for _ in range(3):
        tries += 1
        j.say("try %d: Ctrl+N, then a subject at once" % tries)
        j.key("ctrl+n")
        j.type_text("New topic %d" % tries)
        subject = j.find("text", "Subject", exact=True, timeout=5)
        j.expect(j.text_of(subject) == "New topic %d" % tries, "try %d: the subject typed after "
                 "Ctrl+N is not in Subject (%r)" % (tries, j.text_of(subject)))
        discard_composer(j)


if __name__ == "__main__":
    run(steps)
