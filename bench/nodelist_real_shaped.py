#!/usr/bin/env python3
"""Writes a nodelist shaped like a large real one: 15,057 nodes whose lines carry long flag
strings (modem, Internet, mail-period and user flags) and 25,000 points, about 5.7 MB.

    python3 bench/nodelist_real_shaped.py OUT_FILE [--seed 57]

CR LF line ends, a header with its valid CRC-16 and a final Ctrl-Z. Points follow their boss
node as Point lines; a few hundred come in a Boss section at the end. Only the Python standard
library is used; the same seed gives the same bytes.
"""

import argparse
import binascii
import random

HEADER = ";A FidoNet Nodelist for Friday, May 2, 2025 -- Day number 122 : %05d"
WORDS = ["Aurora", "Borealis", "Cedar", "Dune", "Echo", "Falcon", "Granite", "Harbor", "Iris",
         "Juniper", "Kestrel", "Lagoon", "Meadow", "Nimbus", "Orchid", "Pioneer", "Quartz",
         "Raven", "Summit", "Tundra", "Umber", "Valley", "Willow", "Zephyr", "Northern",
         "Southern", "Lights", "Fortress", "Lighthouse", "Crossroads", "Station"]
CITIES = ["Moscow_Russia", "Saint_Petersburg_Russia", "Novosibirsk_Russia", "Kyiv_Ukraine",
          "Minsk_Belarus", "Berlin_Germany", "Hamburg_Germany", "Amsterdam_Netherlands",
          "Stockholm_Sweden", "Helsinki_Finland", "Barcelona_Spain", "Milano_Italy",
          "Toronto_ON_Canada", "Portland_OR_USA", "Sydney_NSW_Australia", "Tver_Russia"]
FIRST = ["Ivan", "Sergey", "Alexey", "Dmitry", "Olga", "Anna", "Michael", "John", "Erik",
         "Jan", "Pieter", "Mario", "Hans", "Kari", "Juan", "Pavel", "Andrey", "Nikolay"]
LAST = ["Petrov", "Ivanov", "Sidorov", "Smirnov", "Kuznetsov", "Larsen", "de_Vries",
        "Rossi", "Mueller", "Virtanen", "Garcia", "Novak", "Kowalski", "Smith", "Johnson"]
MODEM = ["V34", "V32B", "V42B", "V90C", "V90S", "HST", "H16", "ZYX", "X75", "V110H", "V120H",
         "ISDN", "MNP", "V32T", "VFC"]
USER = ["ENC", "NEC", "REC", "NC", "SDS", "SMH", "RPK", "NPK", "CDP", "NOREQ"]
TIMES = ["Tab", "TCX", "TEL", "TXA", "Tgx", "TBa", "Tel"]


def sysop(rng):
    return rng.choice(FIRST) + "_" + rng.choice(LAST)


def system(rng):
    return "_".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4))) + rng.choice(
        ["_BBS", "_Station", "", "_Node", "_Online"])


def node_flags(rng, n):
    host = "bbs-f%d.node%d.fidonet-example.net" % (rng.randrange(100000), n)
    flags = ["CM"] if rng.random() < 0.6 else [rng.choice(TIMES)]
    flags += ["MO"] if rng.random() < 0.3 else []
    flags += rng.sample(MODEM, rng.randrange(3, 10))
    flags += [rng.choice(["XA", "XW", "XX"])]
    k = rng.randrange(6)
    if k == 0:
        flags += ["IBN", "IFC", "ITN", "INA:" + host]
    elif k == 1:
        flags += ["IBN:" + host, "ITN:" + host + ":2323", "IFC"]
    elif k == 2:
        flags += ["INA:" + host, "IBN", "IBN:24555", "ITN", "IVM"]
    elif k == 3:
        flags += ["IBN:%s" % host, "IBN:[2001:db8::%x]:24554" % rng.randrange(1, 60000)]
    elif k == 4:
        flags += ["IBN", "INA:" + host, "IEM:sysop@" + host, "ITX"]
    else:
        flags += ["IBN:" + host, "IFT:" + host, "IP:192.0.2.%d" % rng.randrange(1, 255)]
    flags += ["PING"] if rng.random() < 0.3 else []
    flags += ["#02"] if rng.random() < 0.2 else []
    flags += ["IEM:sysop@" + host] if rng.random() < 0.4 else []
    if rng.random() < 0.8:
        flags += ["U"] + rng.sample(USER, rng.randrange(2, 7))
    return flags


def line(keyword, number, name, location, op, phone, speed, flags):
    return ",".join([keyword, str(number), name, location, op, phone, speed] + flags).encode(
        "ascii")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=57)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    nodes_total, points_total = 15057, 25000
    lines = [b";S A list shaped like a large real one (generated test data)", b";"]
    nodes = 0
    points = 0
    bosses = []
    zones = [(1, 3000), (2, 9000), (3, 1000), (4, 2057)]
    net_counter = 100
    for zone, share in zones:
        lines.append(line("Zone", zone, system(rng), rng.choice(CITIES), sysop(rng),
                          "-Unpublished-", "300", ["CM", "XA", "IBN:zc%d.example.org" % zone]))
        nodes += 1
        region = zone * 10
        zone_nodes = 1
        while zone_nodes < share and nodes < nodes_total:
            if net_counter % 25 == 0:
                region += 1
                lines.append(line("Region", region, system(rng), rng.choice(CITIES), sysop(rng),
                                  "-Unpublished-", "300", node_flags(rng, nodes)))
                nodes += 1
                zone_nodes += 1
            net_counter += 1
            net = net_counter
            lines.append(line("Host", net, system(rng), rng.choice(CITIES), sysop(rng),
                              "%d-%d-555-%04d" % (zone, rng.randrange(10, 99), rng.randrange(9999)),
                              "33600", node_flags(rng, nodes)))
            nodes += 1
            zone_nodes += 1
            used = set()
            for _ in range(rng.randrange(8, 24)):
                if zone_nodes >= share or nodes >= nodes_total:
                    break
                n = rng.randrange(1, 9999)
                if n in used:
                    continue
                used.add(n)
                kw = rng.choice(["", "", "", "", "", "", "", "", "Pvt", "Hold", "Down", "Hub"])
                phone = "-Unpublished-" if kw == "Pvt" or rng.random() < 0.4 else \
                    "%d-%d-555-%04d" % (zone, rng.randrange(10, 99), rng.randrange(9999))
                lines.append(line(kw, n, system(rng), rng.choice(CITIES), sysop(rng), phone,
                                  rng.choice(["9600", "33600", "300"]), node_flags(rng, nodes)))
                nodes += 1
                zone_nodes += 1
                if kw != "Hub" and rng.random() < 0.55 and points < points_total:
                    count = min(rng.randrange(1, 6), points_total - points)
                    if rng.random() < 0.05:
                        bosses.append(("%d:%d/%d" % (zone, net, n), count))
                        continue
                    for p in range(1, count + 1):
                        lines.append(line("Point", p, system(rng), rng.choice(CITIES),
                                          sysop(rng), "-Unpublished-", "300",
                                          ["IBN", "XA", "CM"] if rng.random() < 0.2 else ["MO", "XA"]))
                        points += 1
    lines.append(b";S Points")
    for boss, count in bosses:
        lines.append(("Boss,%s" % boss).encode("ascii"))
        for p in range(1, count + 1):
            lines.append(line("Point", p, system(rng), rng.choice(CITIES), sysop(rng),
                              "-Unpublished-", "300", ["MO", "XA"]))
            points += 1
    # Fill the remaining points under the last nodes in a Boss section.
    while points < points_total:
        boss = "4:%d/%d" % (net_counter, 9000 + points // 200)
        lines.append(("Boss,%s" % boss).encode("ascii"))
        for p in range(1, min(200, points_total - points) + 1):
            lines.append(line("Point", p, system(rng), rng.choice(CITIES), sysop(rng),
                              "-Unpublished-", "300", ["MO", "XA"]))
            points += 1
    body = b"".join(l + b"\r\n" for l in lines)
    crc = binascii.crc_hqx(body, 0)
    with open(args.out, "wb") as f:
        f.write((HEADER % crc).encode("ascii") + b"\r\n" + body + b"\x1a")
    print("%d nodes, %d points, %d bytes" % (nodes, points, len(body)))


if __name__ == "__main__":
    main()
