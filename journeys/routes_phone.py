"""The phone layout, one screen at a time: switched on in Settings → Desktop layout, then every
group of the server opens as a real screen, never as the router's placeholder."""

import time

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    flows.use_phone_layout(j)
    j.say("the phone layout starts on the server list: open the server")
    server = j.wait_for(lambda: [i for i in j.all("list item") if i.name.startswith("Fidonet")],
                        10, "the phone layout shows no server list")
    j.click(server[0], double=True)
    j.wait_for(lambda: [i for i in j.all("list item") if i.name.startswith("Netmail")], 10,
               "opening the server in the phone layout shows no group list")
    names = [i.name.split(",")[0] for i in j.all("list item") if i.name]
    j.say("groups: %s" % names)
    j.check("RU.TEST" in names, "the phone layout's group list has no RU.TEST")
    for name in names:
        item = [i for i in j.all("list item") if i.name.startswith(name)]
        j.say("open %s" % name)
        j.click(item[0], double=True)
        time.sleep(1)
        shown = flows.placeholder_shown(j)
        j.expect(not shown, "%s in the phone layout shows the placeholder %r" % (name, shown))
        j.key("Escape")
        j.wait_for(lambda: [i for i in j.all("list item") if i.name.startswith(name)], 5,
                   "Escape did not lead back from %s to the group list" % name)


run(steps)
