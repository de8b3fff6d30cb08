"""Answering a message the user repaired: an echo message whose sender, subject and text are UTF-8
without a CHRS kludge reads as mojibake through the point's CP866; a click on the header's
"Chrs: looks broken, tap to repair" shows "Сергей Иванов", and R then opens a reply addressed to
"Сергей Иванов" with the repaired subject, the greeting "Hello, Сергей!" and the quote prefix
" СИ> " on the quoted text."""

import flows
from journey import run

NAME = "Сергей Иванов"
SUBJECT = "Модем опять висит"
TEXT = "Привет всем!\rМодем висит после второго звонка.\r"


def shown_as_cp866(text):
    return text.encode("utf-8").decode("cp866")


def steps(j):
    flows.point_reading_area(j, (
        ("Alice Feed", "First test", "Hello point, this is the first message.\r"),
        (NAME, SUBJECT, TEXT.encode("utf-8")),
    ))
    broken_subject = shown_as_cp866(SUBJECT)
    j.say("the message without CHRS reads as mojibake: %r" % broken_subject)
    row = j.find("list item", broken_subject, timeout=10)
    j.click(row)
    j.find("label", "Subj: " + broken_subject, timeout=10)
    repair = j.find(None, "looks broken", timeout=10)
    j.say("the user asks for the repair: %s" % j.describe(repair))
    j.click(repair)
    j.find("label", NAME, timeout=10)
    j.screenshot("repaired")

    j.say("R answers the repaired message")
    j.key("r")
    j.find("push button", "Save draft", timeout=10)
    to = j.find("text", "To", exact=True, timeout=5)
    j.wait_for(lambda: j.text_of(to) == NAME, 5,
               "the reply's To is %r, not the repaired %r" % (j.text_of(to), NAME))
    subject = [s for s in j.all("text") if j.text_of(s) == SUBJECT]
    j.check(subject, "no field of the reply holds the repaired subject %r (fields: %r)" %
            (SUBJECT, [j.text_of(t) for t in j.all("text")]))
    body = j.find("text", "Reply", timeout=5)
    text = j.text_of(body) or ""
    j.say("the reply's text: %r" % text[:200])
    j.check("Hello, Сергей!" in text, "the greeting is not \"Hello, Сергей!\": %r" % text[:120])
    j.check(" СИ> Привет всем!" in text and " СИ> Модем висит после второго звонка." in text,
            "the quoted text does not carry the prefix \" СИ> \" over the repaired text: %r" %
            text[:300])
    j.check(shown_as_cp866("Привет") not in text, "the reply still quotes the mojibake")
    j.screenshot("reply")


run(steps)
