"""The real peers a journey talks to on 127.0.0.1: INN for news, dovecot for IMAP and aiosmtpd for
SMTP. Each writes a tree of its own below the workdir it is given, runs in the foreground through
Processes (so stop_all() ends it by its pid too) and touches no system service. Made for root, as
CI runs: INN then works as the news user and dovecot as nobody, each given its tree."""

import datetime
import email.utils
import grp
import hashlib
import itertools
import json
import os
import pwd
import shutil
import socket
import ssl
import stat
import subprocess
import tempfile
import time
import uuid

try:
    from .procs import find_program, free_port, wait_listening
except ImportError:
    from procs import find_program, free_port, wait_listening

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CERT = os.path.join(SOURCE_DIR, "net/tests/data/server_cert.pem")
KEY = os.path.join(SOURCE_DIR, "net/tests/data/server_key.pem")
PYTHON = "/usr/bin/python3"


def cert_sha256():
    """The pin of the test certificate all three peers present: SHA-256 of its DER form as 64
    lowercase hex digits, as the server editor stores it."""
    with open(CERT, encoding="ascii") as f:
        return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


def _peer_dir(workdir, name):
    """<workdir>/<name>, new and empty, reachable by other users: a folder above it that others
    cannot search is opened for searching when it is a temporary one, else refused."""
    d = os.path.abspath(os.path.join(workdir, name))
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    os.chmod(d, 0o755)
    top = os.path.abspath(workdir)
    tmp = os.path.realpath(tempfile.gettempdir())
    up = os.path.dirname(d)
    while True:
        mode = os.stat(up).st_mode
        if not mode & stat.S_IXOTH:
            real = os.path.realpath(up)
            if up == top or up.startswith(top + os.sep) or real.startswith(tmp + os.sep):
                os.chmod(up, stat.S_IMODE(mode) | stat.S_IXOTH)
            else:
                raise RuntimeError(f"{up} cannot be searched by other users; the peers need a "
                                   f"workdir they can reach (one below {tmp})")
        if up == os.path.dirname(up):
            return d
        up = os.path.dirname(up)


def _write(path, content):
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


def _chown_tree(top, uid, gid):
    os.chown(top, uid, gid)
    for base, dirs, files in os.walk(top):
        for n in dirs + files:
            os.lchown(os.path.join(base, n), uid, gid)


def _log_tail(path, limit=2000):
    try:
        with open(path, "rb") as f:
            return f.read()[-limit:].decode("utf-8", "replace").strip()
    except OSError:
        return ""


class _Peer:
    def __init__(self, workdir, procs, name):
        self.workdir = workdir
        self.procs = procs
        self.name = name
        self.dir = None
        self.processes = []  # Popen of each process this peer started
        self.cert_sha256 = cert_sha256()

    def _fresh_dir(self):
        """The peer's folder, new: every start() begins from an empty tree."""
        if self.processes:
            raise RuntimeError(f"{self.name} runs already")
        self.dir = _peer_dir(self.workdir, self.name)
        return self.dir

    def _run(self, name, argv, port, env=None, timeout=15.0, why=""):
        proc = self.procs.start(name, argv, env=env, cwd=self.dir)
        self.processes.append(proc)
        if not wait_listening(port, timeout, proc):
            log = os.path.join(self.procs.log_dir, name + ".log")
            how = f"exited with {proc.returncode}" if proc.poll() is not None else \
                f"did not listen on port {port} within {timeout:.0f} s"
            self.stop()
            raise RuntimeError(f"{name} {how}: {_log_tail(log) or why or '(no output)'}")
        return proc

    def stop(self):
        for proc in reversed(self.processes):
            self.procs.stop(proc)
        self.processes.clear()


class InnServer(_Peer):
    """INN: innd (so that POST files articles) and two standalone nnrpd, one plain that offers
    STARTTLS on `port` and one with implicit TLS on `tls_port`, over an INNCONF tree of its own.
    Readers log in as `user`; `groups` are those of LIST ACTIVE, in its order."""

    user = "reader"
    password = "r3ader-Pass"
    # ckpasswd's file: the reader's password as a SHA-256 crypt hash.
    PASSWD_LINE = "reader:$5$larkwingtest$qYEpcHg0yXQ74sIroIfP9Z6bI.eZB1/qApfjh88BPrD\n"
    ACTIVE = ("local.test 0000000003 0000000001 y\n"
              "local.Empty 0000000010 0000000011 y\n"
              "alt.larkwing.misc 0000000000 0000000001 y\n")
    NEWSGROUPS = "local.test\tLocal test group\nalt.larkwing.misc\tLarkwing miscellany\n"

    def __init__(self, workdir, procs):
        super().__init__(workdir, procs, "inn")
        self.groups = ["local.test", "local.Empty", "alt.larkwing.misc"]
        self.port = self.tls_port = self.inn_port = None
        self.inn_conf = None

    def _tree(self):
        d = self.dir
        for sub in ("etc", "db", "run", "log", "tmp", "http", "spool/articles", "spool/overview",
                    "spool/incoming", "spool/archive", "spool/outgoing"):
            os.makedirs(os.path.join(d, sub))
        conf = [
            "domain: larkwing.test",
            "pathhost: news.larkwing.test",
            "server: 127.0.0.1",
            f"port: {self.inn_port}",
            "bindaddress: 127.0.0.1",
            'mta: "/bin/false %s"',
            'organization: "Larkwing test"',
            "pathnews: /usr/lib/news",
            "pathbin: /usr/lib/news/bin",
        ] + [f"path{k}: {d}/{v}" for k, v in (
            ("etc", "etc"), ("db", "db"), ("run", "run"), ("log", "log"), ("tmp", "tmp"),
            ("http", "http"), ("spool", "spool"), ("articles", "spool/articles"),
            ("overview", "spool/overview"), ("incoming", "spool/incoming"),
            ("archive", "spool/archive"), ("outgoing", "spool/outgoing"))] + [
            "ovmethod: tradindexed",
            "hismethod: hisv6",
            "enableoverview: true",
            "readerswhenstopped: true",
            # Articles of any date are filed, old ones a journey feeds too.
            "artcutoff: 0",
            # A busy machine must not turn readers away ("400 load at ...").
            "nnrpdloadlimit: 0",
            f"tlscapath: {d}/etc",
            f"tlscertfile: {d}/etc/cert.pem",
            f"tlskeyfile: {d}/etc/key.pem",
        ]
        readers = (f'auth "users" {{\n  hosts: "*"\n  auth: "ckpasswd -f {d}/etc/passwd.nntp"\n}}\n'
                   'access "all" {\n  users: "*"\n  newsgroups: "*"\n  access: RPA\n}\n')
        files = {
            "etc/inn.conf": "\n".join(conf) + "\n",
            "etc/storage.conf": "method tradspool {\n  newsgroups: *\n  class: 0\n}\n",
            "etc/readers.conf": readers,
            "etc/passwd.nntp": self.PASSWD_LINE,
            "etc/newsfeeds": "ME:*::\n",
            "etc/incoming.conf": 'peer ME {\n  hostname: "localhost, 127.0.0.1, ::1"\n}\n',
            "etc/moderators": "",
            # innd refuses to start without control, control.cancel and junk.
            "db/active": ("control 0000000000 0000000001 n\n"
                          "control.cancel 0000000000 0000000001 n\n"
                          "junk 0000000000 0000000001 n\n") + self.ACTIVE,
            "db/active.times": "",
            "db/newsgroups": self.NEWSGROUPS,
            "db/history": "",
        }
        for rel, content in files.items():
            _write(os.path.join(d, rel), content)
        shutil.copyfile(CERT, os.path.join(d, "etc/cert.pem"))
        shutil.copyfile(KEY, os.path.join(d, "etc/key.pem"))
        os.chmod(os.path.join(d, "etc/key.pem"), 0o600)

    def _give_to_news(self):
        if os.geteuid() == 0:
            news = pwd.getpwnam("news")
            _chown_tree(self.dir, news.pw_uid, news.pw_gid)

    def start(self):
        nnrpd = find_program("nnrpd")
        if nnrpd is None:
            raise RuntimeError("nnrpd is missing (Debian's inn2)")
        bin_dir = os.path.dirname(nnrpd)
        self._fresh_dir()
        self.inn_conf = os.path.join(self.dir, "etc/inn.conf")
        env = dict(os.environ, INNCONF=self.inn_conf)
        self.inn_port = free_port()
        self._tree()
        self._give_to_news()
        # The empty overview (nnrpd refuses readers without one), then the history innd files in.
        for argv, cwd, result in (([bin_dir + "/makehistory", "-O", "-x"], self.dir,
                                   "spool/overview/group.index"),
                                  ([bin_dir + "/makedbz", "-i", "-o"], self.dir + "/db",
                                   "db/history.dir")):
            run = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30)
            if not os.path.exists(os.path.join(self.dir, result)):
                raise RuntimeError(f"{os.path.basename(argv[0])} built no {result}: "
                                   f"{(run.stdout + run.stderr).decode(errors='replace')}")
        self._give_to_news()
        # In the foreground, its article log on stdout; its errors go to syslog alone.
        self._run("innd", [bin_dir + "/innd", "-d"], self.inn_port, env=env,
                  why="innd and nnrpd tell why only to syslog")
        ports = {self.inn_port}
        for attr, extra in (("port", []), ("tls_port", ["-S"])):
            port = free_port()
            while port in ports:
                port = free_port()
            ports.add(port)
            setattr(self, attr, port)
            self._run("nnrpd" + ("-tls" if extra else ""),
                      [nnrpd, "-D", "-f", "-n", "-b", "127.0.0.1", "-p", str(port)] + extra,
                      port, env=env, why="innd and nnrpd tell why only to syslog")

    def stop(self):
        if not self.processes:
            return
        innd = self.processes[0]
        for proc in reversed(self.processes[1:]):
            self.procs.stop(proc)
        del self.processes[1:]
        # innd heeds SIGTERM only once something wakes it; its own shutdown takes a second.
        ctlinnd = os.path.join(os.path.dirname(innd.args[0]), "ctlinnd")
        if innd.poll() is None:
            try:
                subprocess.run([ctlinnd, "-t", "5", "shutdown", "peer stopped"],
                               env=dict(os.environ, INNCONF=self.inn_conf),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                innd.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                pass
        super().stop()

    def post_article(self, group, subject, body, from_="Ann Poster <ann@example.org>",
                     headers=None):
        """Files an article in `group` through innd (IHAVE, as a peer feeds it); returns its
        Message-ID. `body` is text (sent as UTF-8) or bytes; `headers` adds or replaces header
        lines (a Content-Type, X-FTN-MSGID, ...)."""
        msg_id = f"<{uuid.uuid4().hex}@larkwing.test>"
        head = {"Path": "feeder.larkwing.test!not-for-mail", "From": from_, "Newsgroups": group,
                "Subject": subject, "Message-ID": msg_id,
                "Date": email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc))}
        raw = body if isinstance(body, bytes) else body.encode("utf-8")
        if any(b > 127 for b in raw):
            head.update({"MIME-Version": "1.0", "Content-Type": "text/plain; charset=utf-8",
                         "Content-Transfer-Encoding": "8bit"})
        head.update(headers or {})
        lines = [f"{k}: {v}".encode("utf-8") for k, v in head.items()] + [b""]
        lines += raw.replace(b"\r\n", b"\n").rstrip(b"\n").split(b"\n")
        text = b"".join((b"." + ln if ln.startswith(b".") else ln) + b"\r\n" for ln in lines)
        with socket.create_connection(("127.0.0.1", self.inn_port), timeout=15) as s:
            f = s.makefile("rwb")
            greeting = f.readline()
            if not greeting.startswith(b"200"):
                raise RuntimeError(f"innd greets with {greeting!r}")
            f.write(f"IHAVE {msg_id}\r\n".encode())
            f.flush()
            go = f.readline()
            if not go.startswith(b"335"):
                raise RuntimeError(f"innd answers IHAVE with {go!r}")
            f.write(text + b".\r\n")
            f.flush()
            done = f.readline()
            f.write(b"QUIT\r\n")
            f.flush()
        if not done.startswith(b"235"):
            raise RuntimeError(f"innd refuses the article: {done!r}")
        return msg_id

    def articles(self, group, raw=False):
        """The group's articles in the spool, by article number, as ARTICLE gives them (CRLF
        lines, no dot-stuffing): text (UTF-8, undecodable bytes replaced), or bytes with `raw`."""
        d = os.path.join(self.dir, "spool/articles", *group.split("."))
        numbers = sorted(int(n) for n in os.listdir(d) if n.isdigit()) if os.path.isdir(d) else []
        out = []
        for n in numbers:
            with open(os.path.join(d, str(n)), "rb") as f:
                wire = f.read()  # INN keeps the wire form: dot-stuffed, ending in ".\r\n"
            lines = wire.split(b"\r\n")
            if lines[-2:] == [b".", b""]:
                lines = lines[:-2] + [b""]
            data = b"\r\n".join(ln[1:] if ln.startswith(b".") else ln for ln in lines)
            out.append(data if raw else data.decode("utf-8", "replace"))
        return out


class DovecotServer(_Peer):
    """dovecot: imaps only ("ssl = required") with the test certificate on `port`, one
    passwd-file user whose mail is maildir:~/Maildir:LAYOUT=fs, and a public namespace
    "Echoes/" with the separator "/". Under root the whole instance runs as nobody."""

    user = "alice"
    password = "Wonder-Land-9 pw"
    CONF = """base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
instance_name = larkwing-test-{port}
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{d}/server_cert.pem
ssl_key = <{d}/server_key.pem
auth_mechanisms = plain
disable_plaintext_auth = yes
auth_verbose = yes
default_internal_user = {user}
default_internal_group = {group}
default_login_user = {user}
first_valid_uid = 1
mail_location = maildir:~/Maildir:LAYOUT=fs
namespace inbox {{
  inbox = yes
  separator = /
  prefix =
}}
namespace echoes {{
  type = public
  separator = /
  prefix = Echoes/
  location = maildir:{d}/public:LAYOUT=fs
  subscriptions = no
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home/%u
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  inet_listener http {{
    port = 0
  }}
}}
"""

    def __init__(self, workdir, procs):
        super().__init__(workdir, procs, "dovecot")
        self.port = None
        self._uid, self._gid = os.getuid(), os.getgid()
        self._serial = itertools.count(1)

    def _own(self, path):
        if os.geteuid() == 0:
            os.chown(path, self._uid, self._gid)

    def start(self):
        dovecot = find_program("dovecot")
        if dovecot is None:
            raise RuntimeError("dovecot is missing (Debian's dovecot-imapd)")
        argv = [dovecot]
        if os.geteuid() == 0:
            # dovecot refuses mail processes of uid 0 and login processes as root.
            setpriv = find_program("setpriv")
            if setpriv is None:
                raise RuntimeError("running dovecot under root needs util-linux's setpriv")
            nobody = pwd.getpwnam("nobody")
            self._uid, self._gid = nobody.pw_uid, nobody.pw_gid
            argv = [setpriv, f"--reuid={self._uid}", f"--regid={self._gid}", "--clear-groups",
                    dovecot]
        self._fresh_dir()
        self.port = free_port()
        d = self.dir
        for sub in ("home", "public") + tuple(f"home/{self.user}/Maildir/{s}"
                                               for s in ("cur", "new", "tmp")):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        shutil.copyfile(CERT, os.path.join(d, "server_cert.pem"))
        shutil.copyfile(KEY, os.path.join(d, "server_key.pem"))
        _write(os.path.join(d, "passwd"), f"{self.user}:{{PLAIN}}{self.password}::::::\n")
        _write(os.path.join(d, "dovecot.conf"), self.CONF.format(
            d=d, port=self.port, uid=self._uid, gid=self._gid,
            user=pwd.getpwuid(self._uid).pw_name, group=_group_name(self._gid)))
        if os.geteuid() == 0:
            _chown_tree(d, self._uid, self._gid)
        try:
            self._run("dovecot", argv + ["-F", "-c", os.path.join(d, "dovecot.conf")], self.port)
        except RuntimeError as e:
            raise RuntimeError(f"{e}\n{_log_tail(os.path.join(d, 'dovecot.log'))}") from None

    def _folder_path(self, folder):
        mail = os.path.join(self.dir, "home", self.user, "Maildir")
        if folder.upper() == "INBOX":
            return mail
        if folder.startswith("Echoes/"):
            return os.path.join(self.dir, "public", folder[len("Echoes/"):])
        return os.path.join(mail, folder)

    def create_folder(self, folder):
        """An empty folder of the user's ("Drafts") or a public one ("Echoes/FIDO.TEST")."""
        if folder.startswith("Echoes/"):
            walk, rel = os.path.join(self.dir, "public"), folder[len("Echoes/"):]
        else:
            walk, rel = os.path.join(self.dir, "home", self.user, "Maildir"), folder
        for part in rel.split("/"):
            walk = os.path.join(walk, part)
            os.makedirs(walk, exist_ok=True)
            self._own(walk)
        for sub in ("cur", "new", "tmp"):
            p = os.path.join(walk, sub)
            os.makedirs(p, exist_ok=True)
            self._own(p)

    def deliver(self, folder, message, flags=""):
        """Puts a message (bytes) into a folder ("INBOX" when None, "Drafts", "Echoes/FIDO.TEST"),
        new and unseen, or in cur/ with the maildir flag letters `flags` ("S"). Returns its
        file."""
        folder = folder or "INBOX"
        root = self._folder_path(folder)
        if not os.path.isdir(os.path.join(root, "new")):
            self.create_folder(folder)
        base = f"{int(time.time())}.M{next(self._serial)}P{os.getpid()}.larkwing"
        tmp = os.path.join(root, "tmp", base)
        final = os.path.join(root, "cur", f"{base}:2,{flags}") if flags else \
            os.path.join(root, "new", base)
        _write(tmp, message)
        self._own(tmp)
        os.rename(tmp, final)
        return final

    def log(self):
        return _log_tail(os.path.join(self.dir, "dovecot.log"), limit=1 << 20)


def _group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


# The aiosmtpd server the C++ tests run too: argv is the port and the folder holding the
# certificate, the key, "script.json" and the log "envelopes.jsonl"; the login comes through the
# environment.
SMTP_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "testing", "data", "smtp_server.py")


class SmtpServer(_Peer):
    """Debian's aiosmtpd run by /usr/bin/python3: implicit TLS with the test certificate on
    `port`, AUTH PLAIN required for `user`, EHLO name "smtp.test.example", every accepted
    message logged. The login defaults to its own; a whole sync gives the IMAP server's."""

    SERVER_NAME = "smtp.test.example"

    def __init__(self, workdir, procs, user="Ivan Petrov", password="Smtp-Secret-7 pw"):
        super().__init__(workdir, procs, "smtp")
        self.user, self.password = user, password
        self.port = None

    def start(self):
        if not os.access(PYTHON, os.X_OK):
            raise RuntimeError(f"{PYTHON} is missing")
        self._fresh_dir()
        self.port = free_port()
        shutil.copyfile(CERT, os.path.join(self.dir, "server_cert.pem"))
        shutil.copyfile(KEY, os.path.join(self.dir, "server_key.pem"))
        _write(os.path.join(self.dir, "script.json"), "{}")
        env = dict(os.environ, LW_SMTP_USER=self.user, LW_SMTP_PASSWORD=self.password)
        self._run("aiosmtpd", [PYTHON, "-u", SMTP_SERVER, str(self.port), self.dir], self.port,
                  env=env)

    def messages(self):
        """The accepted messages in order: {"mail_from", "rcpt_tos", "mail_options", "data"}."""
        try:
            with open(os.path.join(self.dir, "envelopes.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
