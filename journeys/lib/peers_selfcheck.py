"""Starts each peer in a temporary folder, talks to it as a client would, stops it and checks that
none of its processes is left. Run: /usr/bin/python3 journeys/lib/peers_selfcheck.py"""

import email.message
import hashlib
import imaplib
import os
import shutil
import smtplib
import socket
import ssl
import sys
import tempfile
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import nntplib  # noqa: E402

from peers import DovecotServer, InnServer, SmtpServer  # noqa: E402
from procs import Processes  # noqa: E402


def client_tls():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def leftovers(pids):
    """Processes still alive that are one of `pids` or in their process groups or sessions."""
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid, state, pgid, sid = int(entry), fields[0], int(fields[2]), int(fields[3])
        if state != "Z" and (pid in pids or pgid in pids or sid in pids):
            left.append(pid)
    return left


def stopped(peer):
    pids = {p.pid for p in peer.processes}
    peer.stop()
    end = time.monotonic() + 5
    while leftovers(pids) and time.monotonic() < end:
        time.sleep(0.1)
    check(not leftovers(pids), f"{peer.name}: processes left: {leftovers(pids)}")


def timed(peer):
    t = time.monotonic()
    peer.start()
    took = time.monotonic() - t
    print(f"{peer.name}: started in {took:.2f} s", flush=True)
    return took


def check_inn(inn):
    with nntplib.NNTP("127.0.0.1", inn.port, timeout=15) as s:
        s.login(inn.user, inn.password)
        _, listed = s.list()
        check([g.group for g in listed if g.group in inn.groups] == inn.groups,
              f"LIST ACTIVE: {[g.group for g in listed]}")
        s.post(b"From: Reader <reader@example.org>\r\nNewsgroups: local.test\r\n"
               b"Subject: Through nnrpd\r\n\r\nPosted by a reader.\r\n")
    msg_id = inn.post_article("local.test", "Fed to innd", "Привет\n.dotted line\n")
    arts = inn.articles("local.test")
    check(len(arts) == 2, f"local.test holds {len(arts)} articles")
    check("Subject: Through nnrpd" in arts[0], arts[0])
    check(f"Message-ID: {msg_id}" in arts[1] and "\n.dotted line\r\n" in arts[1]
          and "Привет" in arts[1], arts[1])
    check(inn.articles("local.Empty") == [], "local.Empty is not empty")
    with nntplib.NNTP_SSL("127.0.0.1", inn.tls_port, ssl_context=client_tls(), timeout=15) as s:
        s.login(inn.user, inn.password)
        _, count, first, last, _ = s.group("local.test")
        check(count == 2, f"GROUP local.test over TLS: {count} {first}-{last}")
        _, info = s.article(msg_id)
        check(any("Привет".encode() in line for line in info.lines), "ARTICLE over TLS")
    with nntplib.NNTP("127.0.0.1", inn.port, timeout=15) as s:
        s.starttls(client_tls())
        s.login(inn.user, inn.password)
        check(s.group("alt.larkwing.misc")[1] == 0, "alt.larkwing.misc is not empty")


def check_dovecot(dovecot):
    with socket.create_connection(("127.0.0.1", dovecot.port), timeout=15) as raw:
        with client_tls().wrap_socket(raw) as tls:
            pin = hashlib.sha256(tls.getpeercert(binary_form=True)).hexdigest()
    check(pin == dovecot.cert_sha256, f"pin {pin} != {dovecot.cert_sha256}")
    dovecot.deliver("INBOX", b"From: Bob <bob@example.org>\r\nTo: alice@example.org\r\n"
                             b"Subject: Delivered\r\n\r\nHello Alice.\r\n")
    dovecot.deliver("Echoes/fidonet/RU.GENERAL", b"Subject: Echo\r\n\r\nAll.\r\n", flags="S")
    with imaplib.IMAP4_SSL("127.0.0.1", dovecot.port, ssl_context=client_tls(),
                           timeout=15) as s:
        s.login(dovecot.user, dovecot.password)
        _, data = s.select("INBOX")
        check(data == [b"1"], f"SELECT INBOX: {data}")
        _, data = s.fetch("1", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        check(b"Subject: Delivered" in data[0][1], f"FETCH: {data}")
        _, data = s.select('"Echoes/fidonet/RU.GENERAL"')
        check(data == [b"1"], f"SELECT the echo: {data}")
        _, data = s.search(None, "SEEN")
        check(data == [b"1"], f"SEARCH SEEN: {data}")
        s.logout()


def check_smtp(smtp):
    msg = email.message.EmailMessage()
    msg["From"], msg["To"], msg["Subject"] = "ivan@example.org", "boris@example.org", "Sent"
    msg.set_content("Через SMTP.\n")
    with smtplib.SMTP_SSL("127.0.0.1", smtp.port, context=client_tls(), timeout=15) as s:
        s.login(smtp.user, smtp.password)
        s.send_message(msg)
    got = smtp.messages()
    check(len(got) == 1 and got[0]["mail_from"] == "ivan@example.org"
          and got[0]["rcpt_tos"] == ["boris@example.org"] and "Subject: Sent" in got[0]["data"],
          f"envelopes: {got}")
    with smtplib.SMTP_SSL("127.0.0.1", smtp.port, context=client_tls(), timeout=15) as s:
        try:
            s.login(smtp.user, "wrong")
            check(False, "a wrong password logs in")
        except smtplib.SMTPAuthenticationError:
            pass


def main():
    work = tempfile.mkdtemp(prefix="peers-selfcheck-")
    logs = os.path.join(work, "logs")
    os.makedirs(logs)
    procs = Processes(logs)
    started = time.monotonic()
    ok = False
    try:
        for peer, body in ((InnServer(work, procs), check_inn),
                           (DovecotServer(work, procs), check_dovecot),
                           (SmtpServer(work, procs), check_smtp)):
            took = timed(peer)
            check(took < 5, f"{peer.name} took {took:.1f} s to start")
            body(peer)
            stopped(peer)
        ok = True
    finally:
        procs.stop_all()
        print(f"{'passed' if ok else 'FAILED'} in {time.monotonic() - started:.2f} s"
              + ("" if ok else f"; logs in {logs}"), flush=True)
        if ok:
            shutil.rmtree(work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
