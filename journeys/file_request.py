"""Files from the uplink: a point opens its server editor (Tools → Edit server), chooses "Request
files from the uplink", types two file names and queues them; the next exchange hands the hub the
request file under the hub's BSO name, one line per file."""

import os

import flows
from journey import run

REQUEST = "139c0412.req"  # 2:5020/1042: net and node in hexadecimal


def steps(j):
    hub = flows.point_reading_area(j)
    j.say("Tools → Edit server; the row \"Request files from the uplink\"")
    flows.choose_menu(j, "Tools", "Edit server")
    j.find("label", "Edit server", exact=True, timeout=10)
    row = j.find("push button", "Request files from the uplink", timeout=10)
    _, _, _, h = j.extents(row)
    j.check(h > 0, "the file request row is laid out with no height")
    j.screenshot("editor-file-request-row")
    j.click(row)

    j.say("the dialog takes the keyboard in its field: two names, Queue request")
    field = flows.focused_field(j, "Files to request")
    j.type_text("FILES")
    j.key("Return")
    j.type_text("NODELIST.Z?? +7")
    j.screenshot("file-request-dialog")
    j.click(j.find("push button", "Queue request", timeout=5))
    j.wait_for(lambda: flows.shown_text(j, "File request queued"), 5,
               "queuing the request showed no \"File request queued\"")
    j.wait_for(lambda: not j.all("text", "Files to request"), 5,
               "Queue request left the dialog open (field: %r)" % j.text_of(field))

    j.say("Escape closes the unchanged editor; F5 exchanges with the hub")
    j.key("Escape")
    j.wait_for(lambda: not j.all("label", "Edit server", exact=True), 5,
               "Escape left the server editor open")
    sessions = hub.sessions_done()
    j.key("F5")
    j.wait_for(lambda: hub.sessions_done() > sessions, 20, "F5 brought no exchange with the hub")
    names = [os.path.basename(f) for f in hub.received_files()]
    j.check(REQUEST in names, "the hub received no %s (received: %s)" % (REQUEST, names))
    with open(os.path.join(hub.dir, "inbound", REQUEST), "rb") as f:
        content = f.read()
    j.check(content == b"FILES\r\nNODELIST.Z?? +7\r\n",
            "the request file holds %r, not the two lines typed" % content)


run(steps)
