"""Reading mail: a user without a point skips the wizard, adds an IMAP server through the server
selector's "Add a server…" by keyboard, with the pin of the server's self-signed certificate,
saves it, gets mail and reads the message that waited in INBOX (the server's netmail, the folder
Netmail): subject, sender and body show in the reading pane. Sending is left out: the program
sends to the IMAP host on port 465 alone, and the editor has no SMTP host or port to point it at
a test peer."""

import flows
from journey import run
from peers import DovecotServer

SUBJECT = "Lunch on Friday"
BODY_LINE = "Shall we meet at noon by the fountain?"
MESSAGE = ("From: Bob Sender <bob@example.org>\r\n"
           "To: Alice <alice@example.org>\r\n"
           "Subject: %s\r\n"
           "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n"
           "Message-ID: <lunch-friday@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "Hi Alice,\r\n"
           "%s\r\n"
           "Bob\r\n" % (SUBJECT, BODY_LINE)).encode()


def steps(j):
    imap = DovecotServer(j.work, j.procs)
    imap.start()
    imap.deliver("INBOX", MESSAGE)

    j.launch()
    flows.skip_wizard(j)

    j.say("the server selector offers \"Add a server…\"; the keyboard picks it")
    flows.open_new_server_editor(j)
    j.say("the editor by keyboard: name, IMAP with the arrow keys, host, port, login")
    j.type_text("Home mail")
    flows.choose_server_kind(j, "IMAP")
    j.key("Tab")
    j.type_text("127.0.0.1")
    j.key("Tab")
    j.type_text(str(imap.port))
    j.key("Tab")  # Connect over
    flows.type_login(j, imap.user, imap.password)

    j.say("the certificate is self-signed: its SHA-256 pin goes into the pin field")
    j.key("Tab")
    pin = flows.focused_field(j, "certificate SHA-256 pin")
    j.type_text(imap.cert_sha256)
    flows.expect_field_shown(j, pin, "certificate pin")
    j.expect(j.text_of(pin) == imap.cert_sha256, "the pin typed is not in its field (%r)"
             % j.text_of(pin))
    j.screenshot("imap-editor-pin")

    flows.save_new_server(j, "Home mail")
    rows = j.db("SELECT host, port, username, tls_cert_sha256 FROM servers WHERE kind = 'imap'")
    j.check(rows == [("127.0.0.1", imap.port, imap.user, imap.cert_sha256)],
            "the saved server is not the one typed: %r" % rows)

    j.say("F5 gets mail: the message waiting in INBOX arrives")
    j.key("F5")
    j.find("label", "Mail exchange complete", timeout=20)
    j.check(not j.all("label", "Mail exchange complete — 0 received"),
            "the exchange brought no message")
    j.check(flows.area_shown(j, "Netmail", 5), "the window does not show Netmail, the folder "
            "INBOX is read into (windows: %s)" % [w.name for w in j.windows()])
    messages = j.find("list", "Messages", timeout=10)
    item = j.find("list item", SUBJECT, within=messages, timeout=10)

    j.say("the message in the list opens in the reading pane")
    j.click(item)
    j.find("label", "Subj: " + SUBJECT, timeout=5)
    j.find("label", "From: Bob Sender", timeout=5)
    j.wait_for(lambda: flows.shown_text(j, BODY_LINE), 5,
               "the reading pane does not show the message's body")


run(steps)
