"""The uplink of the FTN journeys, made of real programs: binkd as the hub's mailer and crashmail
as its tosser, sharing one inbound and one BSO outbound.

The hub is node 2:5020/1042@fidonet; the point is 2:5020/1042.7 with the session password below
(eight characters, so the packets carry it whole). The hub carries the echo area RU.TEST (and
any further areas a journey names), fed by node 2:5020/2 and exported to the point, and routes
netmail for the point through the outbound.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

from procs import find_program, free_port, wait_listening

HUB = "2:5020/1042"
POINT = "2:5020/1042.7"
POINT_NUMBER = 7
FEED = "2:5020/2"
PASSWORD = "secret77"
AREA = "RU.TEST"


def area_folder(area):
    """The hub's message folder of an echo area: "rutest" for RU.TEST."""
    return area.lower().replace(".", "")


class FtnHub:
    def __init__(self, workdir, procs, areas=(AREA,)):
        self.areas = list(areas)
        self.dir = os.path.join(workdir, "hub")
        self.procs = procs
        self.logs = procs.log_dir
        self.port = 0
        self._texts = 0
        self._msgids = set()
        self._binkd = None

    def start(self):
        binkd = find_program("binkd")
        self.crashmail = find_program("crashmail")
        self.crashwrite = find_program("crashwrite")
        zip_, unzip = find_program("zip"), find_program("unzip")
        if not all((binkd, self.crashmail, self.crashwrite, zip_, unzip)):
            raise RuntimeError("binkd, crashmail, crashwrite, zip or unzip is missing")
        d = self.dir
        for sub in ("outbound/139c0412.pnt", "inbound", "inbound-unsecure", "temp", "tmp", "pkt",
                    "msg/netmail", "msg/bad", "text") + tuple(
                        "msg/" + area_folder(a) for a in self.areas):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        self.port = free_port()
        with open(os.path.join(d, "binkd.cfg"), "w") as f:
            f.write("\n".join([
                f"domain fidonet {d}/outbound 2",
                f"address {HUB}@fidonet",
                'sysname "binkd journey hub"',
                'location "loopback"',
                'sysop "Hub Sysop"',
                "nodeinfo 115200,TCP,BINKP",
                f"iport {self.port}",
                "maxservers 8",
                f"inbound {d}/inbound",
                f"inbound-nonsecure {d}/inbound-unsecure",
                f"temp-inbound {d}/temp",
                f"log {self.logs}/binkd.log",
                "loglevel 4",
                "conlog 0",
                f"pid-file {d}/binkd.pid",
                f"node {POINT}@fidonet - {PASSWORD}",
            ]) + "\n")
        with open(os.path.join(d, "crashmail.prefs"), "w") as f:
            f.write("\n".join([
                'SYSOP "Hub Sysop"',
                f'LOGFILE "{self.logs}/crashmail.log"',
                "LOGLEVEL 6",
                f'DUPEFILE "{d}/dupes" 200',
                "DUPEMODE BAD",
                "DEFAULTZONE 2",
                f'INBOUND "{d}/inbound"',
                f'OUTBOUND "{d}/outbound"',
                f'TEMPDIR "{d}/tmp"',
                f'CREATEPKTDIR "{d}/tmp"',
                f'PACKETDIR "{d}/pkt"',
                f'STATSFILE "{d}/stats"',
                f'PACKER "ZIP" "{zip_} -j %a %f" "{unzip} -j %a" "PK"',
                f"AKA {HUB}",
                f'NODE {POINT} "ZIP" "{PASSWORD}"',
                f'NODE {FEED} "" ""',
                f'ROUTE "{POINT}" "{POINT}" {HUB}',
                f'NETMAIL "NETMAIL" {HUB} MSG "{d}/msg/netmail"',
                f'AREA "BAD" {HUB} MSG "{d}/msg/bad"',
            ] + [line for a in self.areas for line in (
                f'AREA "{a}" {HUB} MSG "{d}/msg/{area_folder(a)}"',
                f"EXPORT {POINT} {FEED}",
            )]) + "\n")
        self._binkd = self.procs.start("binkd", [binkd, "-s", os.path.join(d, "binkd.cfg")],
                                       cwd=d)
        if not wait_listening(self.port, 20, self._binkd):
            raise RuntimeError("binkd did not listen on port %d" % self.port)

    def _run(self, argv):
        r = subprocess.run(argv, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=60)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (os.path.basename(argv[0]),
                                                  r.stdout.decode(errors="replace")))

    def toss(self):
        """crashmail TOSS over the shared inbound: what binkd received is imported, echomail is
        exported to the point."""
        self._run([self.crashmail, "SETTINGS", os.path.join(self.dir, "crashmail.prefs"), "TOSS"])

    def post_echo(self, from_name, subject, text, area=AREA):
        """An echomail into the area (RU.TEST unless named) as it arrives from the hub's feed,
        tossed at once."""
        # crashwrite's MSGID serial comes from the clock: a post whose MSGID an earlier one already
        # has would be dropped by crashmail as a dupe, so such a packet is written again a moment
        # later.
        self._texts += 1
        path = os.path.join(self.dir, "text", "echo-%d.txt" % self._texts)
        with open(path, "wb") as f:
            f.write(text.encode("cp866") if isinstance(text, str) else text)
        for attempt in range(20):
            # crashwrite names its packet after the time: each gets a folder of its own first.
            fresh = tempfile.mkdtemp(dir=os.path.join(self.dir, "tmp"))
            self._run([self.crashwrite, "DIR", fresh,
                       "FROMNAME", from_name, "FROMADDR", FEED, "TONAME", "All", "AREA", area,
                       "SUBJECT", subject, "ORIGIN", "Larkwing journey hub", "TEXT", path,
                       "PKTTOADDR", HUB])
            ids = set()
            for n in os.listdir(fresh):
                with open(os.path.join(fresh, n), "rb") as f:
                    ids.update(re.findall(rb"\x01MSGID: ([^\r]*)\r", f.read()))
            if not ids & self._msgids or attempt == 19:
                self._msgids |= ids
                break
            shutil.rmtree(fresh)
            time.sleep(0.3)
        for n in os.listdir(fresh):
            shutil.move(os.path.join(fresh, n),
                        os.path.join(self.dir, "inbound", "%08x.pkt" % (0x10000 + self._texts)))
        os.rmdir(fresh)
        self.toss()

    def area_messages(self, folder="rutest"):
        """The stored *.MSG messages of a hub area folder: dicts of from, to, subject and text (the
        body with its kludges, CR line ends)."""
        out = []
        paths = glob.glob(os.path.join(self.dir, "msg", folder, "*.msg"))
        for p in sorted(paths, key=lambda q: int(os.path.basename(q).split(".")[0])):
            raw = open(p, "rb").read()
            if len(raw) < 190:
                continue

            def cstr(b):
                return b.split(b"\0", 1)[0]
            out.append({"from": cstr(raw[0:36]), "to": cstr(raw[36:72]),
                        "subject": cstr(raw[72:144]), "text": cstr(raw[190:])})
        return out

    def binkd_log(self):
        try:
            return open(os.path.join(self.logs, "binkd.log"), errors="replace").read()
        except OSError:
            return ""

    def sessions_done(self):
        """How many sessions with the point binkd finished successfully."""
        return self.binkd_log().count("done (from %s@fidonet, OK" % POINT)

    def received_files(self):
        """The files binkd received in password-protected sessions, not yet tossed."""
        return sorted(glob.glob(os.path.join(self.dir, "inbound", "*")))

    def bundle_texts(self):
        """The raw bytes of every packet in the secure inbound (bundles unpacked)."""
        out = []
        for p in self.received_files():
            if zipfile.is_zipfile(p):
                with zipfile.ZipFile(p) as z:
                    for n in z.namelist():
                        out.append(z.read(n))
            elif os.path.isfile(p):
                out.append(open(p, "rb").read())
        return out
