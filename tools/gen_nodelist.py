#!/usr/bin/env python3
"""Writes a realistic, seeded FTN nodelist and a JSON file of what it wrote.

    python3 tools/gen_nodelist.py --out DIR [--seed 95] [--nets 400] [--lines 0]

Writes into DIR:
  nodelist.005        the list: CR LF line ends, a final Ctrl-Z, a header with its valid CRC-16
  nodelist.005.json   the truth: header, every entry with its place in the hierarchy, the
                      endpoints of the sampled entries, the zones and the problem counts
  lf.005              the same list with LF line ends (same CRC)
  badcrc.005          the same list with a wrong CRC in its header
  noyear.005          the same list with a header that names no year
  dups.005            the list with some node lines repeated (see its "duplicates" in the truth)
  longline.005        the list with one line of 1,025 bytes
  nodediff.a05        a NODEDIFF of edit commands
  nodelist.z05        the list as a ZIP archive (nodelist.005 inside)
  nodelist.005.gz     the list compressed with gzip
With --lines N, only big.txt is written instead: a list of N data lines (a bench input).

Only the Python standard library is used; the same seed gives the same bytes.
"""

import argparse
import binascii
import gzip
import json
import os
import random
import zipfile

HEADER = ";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005 : %05d"
CHARSET = "cp437"

LATIN = ["Aurora", "Borealis", "Cedar", "Dune", "Echo", "Falcon", "Granite", "Harbor", "Iris",
         "Juniper", "Kestrel", "Lagoon", "Meadow", "Nimbus", "Orchid", "Pioneer", "Quartz",
         "Raven", "Summit", "Tundra", "Umber", "Valley", "Willow", "Zephyr"]
# Names with characters of code page 437 (written in CP437).
ACCENTED = ["Caf\u00e9", "M\u00fcnchen", "Z\u00fcrich", "Gen\u00e8ve", "Malm\u00f6",
            "K\u00e4rnten", "Espa\u00f1a", "Stra\u00dfe"]
# Cyrillic names written in CP866: read as CP437 they come out as other characters, which is
# what a reader of a mixed list sees.
CYRILLIC = ["\u041c\u043e\u0441\u043a\u0432\u0430", "\u041f\u0438\u0442\u0435\u0440",
            "\u0421\u0438\u0431\u0438\u0440\u044c", "\u0412\u043e\u043b\u0433\u0430"]
SYSOPS = ["John_Doe", "Jane_Roe", "Erik_Larsen", "Anna_Berg", "Ivan_Petrov", "Mario_Rossi",
          "Li_Wei", "Olga_Ivanova", "Pat_Smith", "Kim_Lee"]
MODEM = ["V34", "V32B", "V42B", "HST", "H16", "ZYX", "V90C", "X75", "ISDN"]


def crc16(data):
    """The nodelist CRC: CRC-16/XMODEM of the bytes after the first line (CR LF line ends)."""
    return binascii.crc_hqx(data, 0)


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.lines = []  # encoded lines without line ends
        self.entries = []
        self.samples = {}
        self.zones = []
        self.problems = {}
        self.seen = set()
        self.host_counter = 0

    def problem(self, kind, n=1):
        self.problems[kind] = self.problems.get(kind, 0) + n

    def raw(self, text_bytes):
        self.lines.append(text_bytes)
        return len(self.lines) + 1  # line 1 is the header

    def name(self):
        r = self.rng.random()
        if r < 0.08:
            word, enc = self.rng.choice(ACCENTED), "cp437"
        elif r < 0.14:
            word, enc = self.rng.choice(CYRILLIC), "cp866"
        else:
            word, enc = self.rng.choice(LATIN), "ascii"
        text = word + "_" + self.rng.choice(["BBS", "Point", "Station", "Node", "Online"])
        data = text.encode(enc)
        return data, data.decode(CHARSET)

    def flags_profile(self, system_name):
        """Flags, a replacement system name (or None), a replacement phone (or None), expected
        endpoints, user flags, bad value count."""
        rng = self.rng
        k = rng.randrange(26)
        h = "n%d.example.net" % rng.randrange(100000)
        base = ["CM"] if rng.random() < 0.5 else ["XA"]
        if k == 0:
            return base + ["IBN:" + h], None, None, [("ibn", h, 24554, "inline")], [], 0
        if k == 1:
            return base + ["IBN:%s:24555" % h], None, None, [("ibn", h, 24555, "inline")], [], 0
        if k == 2:
            v6 = "2001:db8::%x" % rng.randrange(1, 4096)
            return (base + ["IBN:[%s]:24556" % v6], None, None, [("ibn", v6, 24556, "inline")],
                    [], 0)
        if k == 3:
            return (base + ["IBN", "ITN", "INA:" + h], None, None,
                    [("ibn", h, 24554, "ina"), ("itn", h, 23, "ina")], [], 0)
        if k == 4:
            return (["IBN", "CM"], h, None, [("ibn", h, 24554, "systemName")], [], 0)
        if k == 5:
            a, b = rng.randrange(1, 255), rng.randrange(1, 255)
            phone = "000-192-168-%03d-%03d" % (a, b)
            return (["IBN"], None, phone, [("ibn", "192.168.%d.%d" % (a, b), 24554, "phoneIpv4")],
                    [], 0)
        if k == 6:
            return (base + ["IBN:" + h, "ITN"], None, None,
                    [("ibn", h, 24554, "inline"), ("itn", h, 23, "sameType")], [], 0)
        if k == 7:
            return (base + ["IBN:24555", "INA:" + h], None, None, [("ibn", h, 24555, "ina")], [], 0)
        if k == 8:
            return (base + ["INA:%s:IBN" % h], None, None, [("ibn", h, 24554, "ina")], [], 0)
        if k == 9:
            return base + ["IBN:bad_host"], None, None, [], [], 1
        if k == 10:
            return base + ["ITN:" + h, "TEL:t" + h], None, None, [
                ("itn", h, 23, "inline"), ("itn", "t" + h, 23, "inline")], [], 0
        if k == 11:
            return ["BND:" + h, "TAX"], None, None, [("ibn", h, 24554, "inline")], [], 0
        if k == 12:
            return (base + ["IBN:" + h, "#02!09", "U", "ENC", "NEC"], None, None,
                    [("ibn", h, 24554, "inline")], ["ENC", "NEC"], 0)
        if k == 13:
            return (base + ["IFC:" + h, "UENC"], None, None, [("ifc", h, 60179, "inline")],
                    ["UENC"], 0)
        if k == 14:
            return ([rng.choice(MODEM), "V42B", "XA", "Tab"], None, None, [], [], 0)
        if k == 15:
            return base + ["IBN:99999"], None, None, [], [], 1
        if k == 16:
            return (["XA", "IBN:[2001:db8::1", "INA:" + h], None, None, [], [], 1)
        return ["CM", "MO", rng.choice(MODEM)], None, None, [], [], 0

    def entry(self, kind, keyword_text, number, zone, net, node, point, region, host_net, hub,
              sample=False, name=None, phone=None, flags=None, sysop=None, location=None):
        name_bytes, name_text = name if name else self.name()
        sysop = sysop or self.rng.choice(SYSOPS)
        location = location or self.rng.choice(["Some_City", "Another_Town", "Big_Port",
                                                 "Lake_Side"])
        speed = self.rng.choice(["9600", "33600", "300", "XX"])
        if phone is None:
            phone = "-Unpublished-" if kind == "pvt" or self.rng.random() < 0.2 else \
                "%d-%d-555-%04d" % (zone, self.rng.randrange(10, 99), self.rng.randrange(10000))
        expected, user_flags, bad = None, [], 0  # None: endpoints not recorded
        if flags is None:
            flags, sys_name, new_phone, expected, user_flags, bad = self.flags_profile(name_text)
            if sys_name is not None:
                name_text, name_bytes = sys_name, sys_name.encode("ascii")
            if new_phone is not None:
                phone = new_phone
        fields = [keyword_text.encode("ascii"), str(number).encode("ascii"), name_bytes,
                  location.encode("ascii"), sysop.encode("ascii"), phone.encode("ascii"),
                  speed.encode("ascii")] + [f.encode("ascii") for f in flags]
        line = self.raw(b",".join(fields))
        if bad:
            self.problem("badFlagValue", bad)
        address = "%d:%d/%d" % (zone, net, node) + (".%d" % point if point else "")
        self.seen.add(address)
        item = {"line": line, "kind": kind, "address": address, "zone": zone, "region": region,
                "hostNet": host_net, "hub": hub}
        if kind == "other":
            item["keyword"] = keyword_text
        self.entries.append(item)
        if sample or (expected is not None and self.rng.random() < 0.2):
            self.samples[str(line)] = {
                "systemName": name_text, "location": location, "sysopName": sysop,
                "phone": phone, "speed": int(speed) if speed.isdigit() else 0,
                "userFlags": user_flags,
                "endpoints": [list(e) for e in expected] if expected is not None else None}
        return item

    def build(self, nets_total):
        rng = self.rng
        self.raw(b";S This list is generated test data")
        self.raw(b";")
        self.raw(b"")
        zones = [1, 2, 3, 4]
        nets_per_zone = [nets_total * 3 // 10, nets_total * 4 // 10, nets_total // 10]
        nets_per_zone.append(nets_total - sum(nets_per_zone))
        for zi, zone in enumerate(zones):
            self.entry("zone", "Zone", zone, zone, zone, 0, 0, None, 0, None, sample=True,
                       flags=["CM", "IBN:zc%d.example.org" % zone])
            self.zones.append(zone)
            # Nodes right under the zone.
            for node in range(1, 4):
                self.entry("node", "", node, zone, zone, node, 0, None, 0, None)
            regions = list(range(zone * 10, zone * 10 + 5))
            nets_left = nets_per_zone[zi]
            for ri, region in enumerate(regions):
                self.entry("region", "Region", region, zone, region, 0, 0, region, 0, None)
                for node in range(1, 3):
                    self.entry("node", "", node, zone, region, node, 0, region, 0, None)
                share = nets_left // (len(regions) - ri)
                nets_left -= share
                for _ in range(share):
                    self.host_counter += 1
                    net = 100 + region * 100 + (self.host_counter % 97)
                    while "%d:%d/0" % (zone, net) in self.seen:
                        net += 1
                    self.net(zone, region, net)
            if zone == 2:
                self.fixed_nets(zone, regions[-1])
            # A bad line or two per zone.
            self.raw(b",1a,Bad_Number,Somewhere,Sysop,-Unpublished-,300,CM")
            self.problem("badNumber")
            self.raw(b",7,Too_Few,Fields")
            self.problem("tooFewFields")
        # A Boss/Point section at the end.
        self.raw(b";S Points")
        for boss in rng.sample([e for e in self.entries if e["kind"] == "node" and
                                e["address"].startswith("2:")], 40):
            z, rest = boss["address"].split(":")
            net, node = rest.split("/")
            self.raw(("Boss,%s" % boss["address"]).encode("ascii"))
            for p in range(1, rng.randrange(2, 6)):
                if "%s.%d" % (boss["address"], p) in self.seen:
                    continue
                # A point under a Boss line lies in no region or hub, its net as host net.
                self.entry("point", "Point", p, int(z), int(net), int(node), p, None, int(net),
                           None)
        # A refused boss: its points are without one.
        self.raw(b"Boss,2:5020/0")
        self.problem("badNumber")
        self.raw(b"Point,1,Lost_Point,Nowhere,Sysop,-Unpublished-,300,CM")
        self.problem("pointWithoutBoss")

    def fixed_nets(self, zone, region):
        """Net 5020 (nodes 1, 10 and 100, points 1, 2 and 5 of node 1) and net 50201 with node 1,
        at fixed numbers for address searches; 5020/100 alone is in Tver with sysop Ivan
        Sidorov."""
        self.entry("host", "Host", 5020, zone, 5020, 0, 0, region, 0, None)
        for node in (1, 10, 100):
            extra = {"sysop": "Ivan_Sidorov", "location": "Tver"} if node == 100 else {}
            self.entry("node", "", node, zone, 5020, node, 0, region, 5020, None, **extra)
            if node == 1:
                for p in (1, 2, 5):
                    self.entry("point", "Point", p, zone, 5020, 1, p, region, 5020, None)
        self.entry("host", "Host", 50201, zone, 50201, 0, 0, region, 0, None)
        self.entry("node", "", 1, zone, 50201, 1, 0, region, 50201, None)

    def net(self, zone, region, net):
        rng = self.rng
        self.entry("host", "Host", net, zone, net, 0, 0, region, 0, None, sample=True)
        used = set()

        def fresh():
            while True:
                n = rng.randrange(1, 9999)
                if n not in used:
                    used.add(n)
                    return n

        # Nodes right under the host come first: a Hub line holds every node after it.
        for _ in range(rng.randrange(7, 32)):
            self.node(zone, region, net, None, fresh())
        for _ in range(rng.randrange(0, 3)):
            hub = fresh()
            self.entry("hub", "Hub", hub, zone, net, hub, 0, region, net, None)
            for _ in range(rng.randrange(5, 25)):
                self.node(zone, region, net, hub, fresh())

    def node(self, zone, region, net, hub, number):
        rng = self.rng
        r = rng.random()
        if r < 0.05:
            kind, kw = "pvt", "Pvt"
        elif r < 0.08:
            kind, kw = "hold", "Hold"
        elif r < 0.10:
            kind, kw = "down", "Down"
        elif r < 0.11:
            kind, kw = "other", rng.choice(["Wildcat", "Ghost"])
            self.problem("unknownKeyword")
        else:
            kind, kw = "node", ""
        self.entry(kind, kw, number, zone, net, number, 0, region, net, hub,
                   sample=rng.random() < 0.02)
        if kind in ("node", "pvt", "hold", "down", "other") and rng.random() < 0.04:
            # A point right after its boss node.
            self.entry("point", "Point", 1, zone, net, number, 1, region, net, hub)


def assemble(lines, header, eol=b"\r\n", trailer=b"\x1a"):
    body = b"".join(l + eol for l in lines)
    normalised = b"".join(l + b"\r\n" for l in lines)
    crc = crc16(normalised)
    head = (header % crc if "%05d" in header else header).encode("ascii")
    return head + eol + body + trailer, crc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=95)
    ap.add_argument("--nets", type=int, default=400)
    ap.add_argument("--lines", type=int, default=0)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)

    if args.lines:
        w = Writer(rng)
        w.raw(b"Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM")
        net, n = 5000, 0
        while len(w.entries) + 1 < args.lines:
            if n % 50 == 0:
                net += 1
                w.entry("host", "Host", net, 2, net, 0, 0, None, 0, None)
            else:
                w.entry("node", "", n % 50, 2, net, n % 50, 0, None, net, None)
            n += 1
        data, _ = assemble(w.lines, HEADER)
        with open(os.path.join(args.out, "big.txt"), "wb") as f:
            f.write(data)
        return

    w = Writer(rng)
    w.build(args.nets)
    data, crc = assemble(w.lines, HEADER)

    def write(name, content):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(content)

    write("nodelist.005", data)
    write("lf.005", assemble(w.lines, HEADER, eol=b"\n")[0])
    write("badcrc.005", assemble(w.lines, HEADER.replace("%05d", "%05d" % ((crc + 1) % 65536)))[0])
    write("noyear.005", assemble(w.lines, ";A FidoNet Nodelist for Friday -- Day number 005 : %05d")[0])

    # Duplicates: every 50th plain node line once more, right after itself.
    node_lines = [e["line"] for e in w.entries if e["kind"] == "node"][::50]
    repeat = set(node_lines)
    dup_lines = []
    for n, l in enumerate(w.lines, start=2):
        dup_lines.append(l)
        if n in repeat:
            dup_lines.append(l)
    write("dups.005", assemble(dup_lines, HEADER)[0])

    long_line = b",999,Long_Line,Somewhere,Sysop,-Unpublished-,300," + b"X" * 2000
    long_line = long_line[:1025]
    write("longline.005", assemble(w.lines[:3] + [long_line] + w.lines[3:], HEADER)[0])

    diff = [b"D3", b"A2", b"Zone,2,Europe,Somewhere,Sysop,-Unpublished-,300,CM", b"C12", b"A1"]
    write("nodediff.a05", assemble(diff, ";A FidoNet Nodediff for Friday, January 12, 2024 -- "
                                         "Day number 012 : %05d")[0])
    write("nodelist.005.gz", gzip.compress(data, mtime=0))
    with zipfile.ZipFile(os.path.join(args.out, "nodelist.z05"), "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("nodelist.005", date_time=(2024, 1, 5, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)

    truth = {
        "charset": "CP437",
        "defaultZone": 2,
        "header": {"day": 5, "year": 2024, "crc": crc},
        "zones": w.zones,
        "problems": w.problems,
        "problemCount": sum(w.problems.values()),
        "entries": w.entries,
        "samples": w.samples,
        "variants": {
            "lf.005": {"crc": crc},
            "badcrc.005": {"crcMismatch": 1},
            "noyear.005": {"year": None, "day": 5},
            "dups.005": {"duplicates": len(node_lines)},
            "longline.005": {"lineTooLong": 1},
            "nodediff.a05": {"nodediff": True, "diffCommandLines": 4},
        },
    }
    with open(os.path.join(args.out, "nodelist.005.json"), "w", encoding="utf-8") as f:
        json.dump(truth, f, ensure_ascii=False, indent=0)


if __name__ == "__main__":
    main()
