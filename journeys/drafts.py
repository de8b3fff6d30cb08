"""A draft survives a restart and its edit survives closing the Drafts window: save a reply as a
draft, quit, start again, open it from the Drafts list, edit it, close the Drafts window; the
edit is asked about or kept, never lost."""

import time

import flows
from journey import run

FIRST = "Draft words kept over a restart."
EDIT = " And an edit made later."


def steps(j):
    flows.point_reading_area(j)
    j.say("R, a line, Save draft (which closes the reply)")
    j.key("r")
    body = j.find("text", "Reply", timeout=5)
    j.click(body)
    j.key("ctrl+End")
    j.type_text(FIRST)
    j.click(j.find("push button", "Save draft", exact=True))
    if not flows.wait_true(lambda: not j.all("push button", "Save draft"), 3):
        j.click(j.find("push button", "Close", exact=True))
    j.wait_for(lambda: not j.all("push button", "Save draft"), 5, "the reply did not close")
    j.say("quit with the title bar's close button and start again")
    j.close_window(j.window("Larkwing"))
    j.check(j.wait_exit(5) == 0, "the program did not end after the close with nothing unsaved")
    j.launch()
    j.say("Drafts in the folder pane")
    j.click(j.find("list item", "Drafts", timeout=15), double=True)
    drafts = j.window("Drafts", timeout=5)
    j.check(any(FIRST in (b or "") for (b,) in j.db("SELECT body FROM drafts")),
            "the saved draft is not in the database after the restart")
    row = j.find("list item", "First test", within=drafts, timeout=5)
    j.say("open the draft: the list closes, the composer opens in front")
    j.click(row, double=True)
    body = j.wait_for(lambda: [b for b in j.all("text") if FIRST in (j.text_of(b) or "")], 5,
                      "opening the draft showed no composer with its text")[0]
    gone = flows.wait_true(lambda: not [w for w in j.windows() if w.name == "Drafts"], 3)
    j.expect(gone, "the draft opened in the main window under the Drafts window")
    j.screenshot("draft-opened")
    j.say("add to it")
    j.click(body)
    j.key("ctrl+End")
    j.type_text(EDIT)
    j.check(EDIT in (j.text_of(body) or ""), "the edit did not land in the draft's body")
    j.say("open the Drafts list again and close it: the edited composer stays")
    j.click(j.find("list item", "Drafts", timeout=5), double=True)
    drafts = j.window("Drafts", timeout=5)
    j.close_window(drafts)
    asked = flows.wait_true(lambda: j.all(name="Save draft?"), 1)
    if asked:
        j.say("asked about the edit: Save")
        j.click(j.find("push button", "Save", exact=True, timeout=5))
        j.wait_for(lambda: any(EDIT in (b or "") for (b,) in j.db("SELECT body FROM drafts")),
                   5, "Save after closing the Drafts window did not store the edit")
        return
    kept = [b for b in j.all("text") if EDIT in (j.text_of(b) or "")]
    stored = any(EDIT in (b or "") for (b,) in j.db("SELECT body FROM drafts"))
    j.check(kept or stored, "closing the Drafts window closed the edited composer without "
            "asking, and the edit is lost")
    j.say("Save draft keeps the edit")
    j.click(j.find("push button", "Save draft", exact=True, timeout=5))
    j.wait_for(lambda: any(EDIT in (b or "") for (b,) in j.db("SELECT body FROM drafts")),
               5, "Save draft did not store the edit")

run(steps)
