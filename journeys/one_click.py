"""On this desktop a tap is one click: in the phone layout one click on the server row opens its
groups and one click on a group row opens the group. (The folder rows of the echo tree, which
need two areas under one name, are clicked in the group list's widget test.)"""

import flows
from journey import run


def steps(j):
    flows.point_reading_area(j)
    flows.use_phone_layout(j)
    server = j.wait_for(lambda: [i for i in j.all("list item") if i.name.startswith("Fidonet")],
                        10, "the phone layout shows no server list")
    j.say("one click on the server row opens its groups")
    j.click(server[0])
    j.check(flows.wait_true(lambda: [i for i in j.all("list item")
                                     if i.name.startswith("Netmail")], 5),
            "one click on the server row in the phone layout opened nothing")
    j.screenshot("phone-groups")
    j.say("one click on the group row RU.TEST opens it")
    j.wait_for(lambda: [i for i in j.all("list item") if i.name.startswith("RU")], 10,
               "the phone layout's group list has no RU row")
    group = [i for i in j.all("list item") if i.name.startswith("RU")]
    j.click(group[0])
    j.check(flows.wait_true(lambda: j.all("list item", "First test"), 5),
            "one click on RU.TEST in the phone layout did not open it")
    j.check(not flows.placeholder_shown(j), "RU.TEST shows a placeholder")
    j.screenshot("phone-area")


run(steps)
