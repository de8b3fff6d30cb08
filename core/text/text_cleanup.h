// Clean-up of text from outside the program (shared text, typed names and subjects): control
// characters an FTN packet cannot carry, a subject derived from the text, and decorative emoji
// bullets at the start of lines.
#pragma once

#include <QString>
#include <QStringView>

namespace lw {

// Each character U+0000–U+0008 and U+000B–U+001F becomes one space; tab and line feed stay.
QString sanitizeBody(QStringView text);
// Each run of characters U+0000–U+001F (tab, LF and CR included) becomes one space.
QString sanitizeLine(QStringView text);
// The words of the first line that has any, joined by single spaces; "(no subject)" otherwise.
QString deriveSubject(QStringView text);
// Removes leading decoration (emoji, their joiners and the blanks after them) from every line.
QString stripDecorativeBullets(QStringView text);
// The same for one line.
QString stripLeadingDecoration(QStringView line);

}  // namespace lw
