"""The folder pane as in every mail and news reader: one click on an area opens it, and only the
area shown looks selected."""

import flows
from journey import run


def selected_rows(j, pane):
    return [i.name for i in j.all("list item", within=pane)
            if i.getState().contains(j.atspi.STATE_SELECTED)]


def steps(j):
    flows.point_reading_area(j)
    pane = j.find("list", "Groups", exact=True)
    j.say("one click on Netmail opens it")
    j.click(j.find("list item", "Netmail", within=pane))
    j.check(flows.wait_true(lambda: any(w.name.startswith("Netmail (") for w in j.windows()), 3),
            "one click on Netmail did not open it")
    j.check(selected_rows(j, pane) == ["Netmail"], "rows looking selected after the click: %s"
            % selected_rows(j, pane))
    j.say("one click on RU.TEST opens it again")
    j.click(j.find("list item", "RU.TEST", within=pane))
    j.check(flows.area_shown(j, "RU.TEST", 3), "one click on RU.TEST did not open it")
    j.check(selected_rows(j, pane) == ["RU.TEST"], "rows looking selected after the second "
            "click: %s" % selected_rows(j, pane))


run(steps)
