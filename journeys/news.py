"""Reading news: a user without a point skips the wizard, adds an NNTP server through the server
selector's "Add a server…" with the keyboard alone, subscribes to two groups, reads the article
waiting in one of them and posts a follow-up; INN files the follow-up once, with References."""

import flows
from journey import run
from peers import InnServer

SUBJECT = "Welcome to local.test"
BODY = "Hello readers,\nthis is the first article on the local server.\n"
LINE = "Thanks, the local server works."


def steps(j):
    inn = InnServer(j.work, j.procs)
    inn.start()
    original = inn.post_article("local.test", SUBJECT, BODY)

    j.launch()
    flows.skip_wizard(j)

    j.say("the server selector offers \"Add a server…\"; the keyboard picks it")
    flows.open_new_server_editor(j)
    j.say("the editor by keyboard: name, NNTP with the arrow key, host, port, no encryption")
    j.type_text("Local news")
    flows.choose_server_kind(j, "NNTP")
    j.key("Tab")
    j.type_text("127.0.0.1")
    j.key("Tab")
    j.type_text(str(inn.port))
    j.key("Tab")  # Connect over
    j.key("Tab")  # Encryption: the last choice is none, the loopback server's plain port
    j.key("End")
    j.check("cleartext" in (j.describe(j.focused())), "End on Encryption did not choose none "
            "(focus: %s)" % j.describe(j.focused()))
    j.key("Tab")  # Default charset

    j.say("user name and password, each seen while it is typed")
    flows.type_login(j, inn.user, inn.password)
    j.screenshot("nntp-editor-login")

    flows.save_new_server(j, "Local news")
    rows = j.db("SELECT host, port, username, password FROM servers WHERE kind = 'nntp'")
    j.check(rows == [("127.0.0.1", inn.port, inn.user, inn.password)],
            "the saved server is not the one typed: %r" % rows)

    j.say("Subscriptions: two groups found by the filter, each checked with Space, Apply")
    j.click(j.find("push button", "Subscriptions", exact=True))
    subs = j.window("Subscriptions")
    j.find("table cell", "local (2)", within=subs, timeout=15)
    for group in ("local.test", "alt.larkwing.misc"):
        flows.check_subscription(j, subs, group)
    j.click(j.find("push button", "Apply", within=subs))
    j.find("label", "2 added, 0 removed", timeout=10)
    j.find("list item", "local.test", timeout=5)
    j.find("list item", "alt.larkwing.misc", timeout=5)

    j.say("F5 fetches the groups' articles")
    j.key("F5")
    j.wait_for(lambda: j.db("SELECT count(*) FROM messages m JOIN groups g ON g.id = m.group_id "
                            "WHERE g.name = 'local.test'")[0][0] >= 1, 20,
               "F5 brought no article into local.test")

    j.say("one click on local.test opens it")
    j.click(j.find("list item", "local.test", exact=True))
    opened = flows.area_shown(j, "local.test", 3)
    if not j.expect(opened, "one click on an area in the folder pane does not open it"):
        j.key("Return")
        j.check(flows.area_shown(j, "local.test", 5), "Enter on local.test did not open it")
    messages = j.find("list", "Messages", timeout=10)
    j.find("list item", SUBJECT, within=messages, timeout=10)
    j.find("label", "Subj: " + SUBJECT, timeout=5)
    j.find("label", "From: Ann Poster", timeout=5)
    j.wait_for(lambda: flows.shown_text(j, "this is the first article on the local server"), 5,
               "the reading pane does not show the article's body")

    j.say("R opens the follow-up on the group; a line under the greeting, Ctrl+Enter")
    j.key("r")
    body = j.find("text", "Reply", timeout=5)
    j.find("push button", "Group: local.test", timeout=5)
    j.wait_for(lambda: body.getState().contains(j.atspi.STATE_FOCUSED), 5,
               "the follow-up's body did not get the keyboard")
    j.key("End")
    j.key("Return")
    j.type_text(LINE)
    j.wait_for(lambda: LINE in (j.text_of(body) or ""), 3, "the typed line is not in the body")
    j.key("ctrl+Return")
    if flows.wait_true(lambda: j.all(name="Before you post"), 3):
        j.say("the first post asks to agree to the terms: Enter on Agree")
        j.key("Return")
    j.wait_for(lambda: not j.all("push button", "Save draft"), 10, "Ctrl+Enter did not send")

    j.say("the follow-up reaches INN once, with References to the article")
    if not flows.wait_true(lambda: len(inn.articles("local.test")) > 1, 5):
        j.say("not posted yet: F5 exchanges with the server")
        j.key("F5")
    j.wait_for(lambda: len(inn.articles("local.test")) > 1, 20,
               "the follow-up did not reach the news server")
    follow_ups = [a for a in inn.articles("local.test") if LINE in a]
    j.check(len(follow_ups) == 1, "INN filed the follow-up %d times" % len(follow_ups))
    head = follow_ups[0].split("\r\n\r\n", 1)[0]
    refs = [ln for ln in head.split("\r\n") if ln.lower().startswith("references:")]
    j.check(refs and original in refs[0], "the follow-up's References do not name the article "
            "(%r)" % refs)
    j.say("posted: %s" % "; ".join(ln for ln in head.split("\r\n")
                                   if ln.split(":")[0] in ("From", "Subject", "References")))


run(steps)
