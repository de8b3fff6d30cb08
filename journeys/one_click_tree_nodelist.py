"""On this desktop a tap is one click: in the folder pane one click on a folder of the echo tree
opens it and a second one closes it again, and in the nodelist browser one click on a search hit
opens that node's card. The hub carries two areas under one dotted name beside RU.TEST; the
nodelist is a small file the user imports in Settings → Nodelist."""

import os

import flows
from journey import run

FOLDER_AREAS = (
    ("LW.ALPHA", "Bob Feed", "Alpha post", "The first area of the folder.\r"),
    ("LW.BETA", "Carol Feed", "Beta post", "The second area of the folder.\r"),
)

# A nodelist of the hub's own net: the header declares the CRC-16 of the lines after it.
NODELIST_LINES = [
    "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM,IBN",
    "Region,50,Russia,Moscow,Region_Coordinator,-Unpublished-,300,CM,IBN",
    "Host,5020,Moscow_Net,Moscow,Net_Coordinator,-Unpublished-,300,CM,IBN",
    ",2,Journey_Feed,Moscow,Feed_Sysop,-Unpublished-,300,CM,IBN",
    ",1042,Journey_Hub,Moscow,Hub_Sysop,-Unpublished-,300,CM,IBN:127.0.0.1",
]


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def write_nodelist(folder):
    body = "".join(line + "\r\n" for line in NODELIST_LINES).encode("ascii")
    header = (";A FidoNet Nodelist for Friday, December 25, 2026 -- Day number 359 : %05d\r\n"
              % crc16_xmodem(body)).encode("ascii")
    path = os.path.join(folder, "NODELIST.359")
    with open(path, "wb") as f:
        f.write(header + body + b"\x1a")
    return path


def card_windows(j):
    return [w for w in j.windows() if (w.name or "").startswith("2:5020/1042 ")]


def folder_pane(j):
    return j.find("list", "Groups", exact=True)


def leaf_rows(j, pane):
    return [i.name for i in j.all("list item", within=pane) if "ALPHA" in (i.name or "")]


def choose_tree_layout(j):
    """Settings → Desktop layout → Folder pane layout: Tree, then Escape closes the settings."""
    j.say("Settings → Desktop layout → Folder pane layout: Tree")
    j.key("ctrl+comma")
    settings = j.window("Settings")
    j.click(j.find("list item", "Desktop layout", within=settings))
    tree = j.find("check box", "Tree", within=settings, exact=True)
    j.click(tree)
    j.wait_for(lambda: tree.getState().contains(j.atspi.STATE_CHECKED), 5,
               "a click on Tree did not choose it")
    j.say("Escape closes the settings")
    j.key("Escape")
    j.wait_for(lambda: "Settings" not in flows.window_names(j), 5,
               "the settings stay open after Escape (%s)" % flows.window_names(j))


def steps(j):
    flows.point_reading_area(j, other_areas=FOLDER_AREAS)
    choose_tree_layout(j)
    pane = folder_pane(j)
    folder = j.wait_for(lambda: [i for i in j.all("list item", within=pane)
                                 if (i.name or "").startswith("LW")], 30,
                        "the folder pane shows no LW folder for LW.ALPHA and LW.BETA")[0]
    j.check(not leaf_rows(j, pane), "the LW folder is open before it was clicked")
    j.say("one click on the LW folder row opens it")
    j.click(folder)
    j.check(flows.wait_true(lambda: leaf_rows(j, pane), 5),
            "one click on the LW folder row did not open it")
    j.screenshot("folder-open")
    j.say("one more click on it closes it again")
    folder = [i for i in j.all("list item", within=pane) if (i.name or "").startswith("LW")][0]
    j.click(folder)
    j.check(flows.wait_true(lambda: not leaf_rows(j, pane), 5),
            "a second click on the LW folder row did not close it")

    path = write_nodelist(j.work)
    j.say("Settings → Nodelist")
    j.key("ctrl+comma")
    settings = j.window("Settings")
    j.click(j.find("list item", "Nodelist", within=settings))
    j.say("FidoNet → Import file…")
    j.click(j.find("push button", "FidoNet", within=settings, exact=True))
    j.click(j.find("push button", "Import file…", timeout=10))
    j.say("the file's path in File name, Enter")
    dialog = j.window("Open")
    j.wait_for(lambda: j.focused() is not None and j.focused().name == "File name:", 5,
               "the file dialog did not put the keyboard in File name (focus: %s)" %
               j.describe(j.focused()))
    j.type_text(path)
    j.key("Return")
    j.wait_for(lambda: dialog not in j.windows(), 5, "Enter left the file dialog open")
    j.find("label", "Nodelist installed: issue 359", timeout=10)
    j.say("Escape closes the form; Open nodelist browser")
    j.key("Escape")
    j.click(j.find("push button", "Open nodelist browser", within=settings))
    browser = j.window("Nodelist browser")
    j.say("the search for Hub Sysop finds the hub")
    search = j.find("text", "Address, sysop, system or location", within=browser)
    j.wait_for(lambda: search.getState().contains(j.atspi.STATE_FOCUSED), 5,
               "the nodelist browser did not put the keyboard in its search field")
    j.type_text("Hub Sysop")
    hit = j.wait_for(lambda: [i for i in j.all("list item", within=browser)
                              if (i.name or "").startswith("2:5020/1042,")], 10,
                     "the search for Hub Sysop found no 2:5020/1042 (rows: %s)" %
                     [i.name for i in j.all("list item", within=browser)])[0]
    j.say("one click on the hit opens its node card")
    j.click(hit)
    j.check(flows.wait_true(lambda: card_windows(j), 5),
            "one click on the nodelist hit 2:5020/1042 opened no node card")
    card = card_windows(j)[0]
    j.check(j.all("label", "Hub Sysop", within=card, exact=True),
            "the node card of 2:5020/1042 does not name its sysop")
    j.screenshot("node-card")
    j.say("Escape closes the card; Enter on the hit opens it again")
    j.key("Escape")
    j.wait_for(lambda: not card_windows(j), 5, "Escape left the node card open")
    j.wait_for(lambda: hit.getState().contains(j.atspi.STATE_FOCUSED), 5,
               "the hit does not have the keyboard after the card closed (focus: %s)" %
               j.describe(j.focused()))
    j.key("Return")
    j.check(flows.wait_true(lambda: card_windows(j), 5),
            "Enter on the nodelist hit opened no node card")

run(steps)
