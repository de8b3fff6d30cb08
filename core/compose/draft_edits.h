// Edits of a draft as one plain text with a caret, and reply subjects.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace lw {

// How a reply's subject is derived; stored as the value's name.
enum class ReplyReMode { off, plain, numeric, strip };
QString name(ReplyReMode mode);
std::optional<ReplyReMode> replyReModeFromName(const QString& name);

// CR LF and CR become LF; each offset maps to the same place in the new text.
std::pair<QList<qsizetype>, QString> normalizeLineBreaks(const QString& text,
                                                         const QList<qsizetype>& offsets);
// Reflows the own paragraph around the caret: the new text and the caret at its end, or none.
std::optional<std::pair<QString, qsizetype>> reflowOwnParagraph(const QString& text,
                                                                qsizetype caret, int width);
// Removes the lines the selection covers (or the caret's line): the caret and the new text.
std::pair<qsizetype, QString> removeLines(const QString& text, qsizetype selectionStart,
                                          qsizetype selectionEnd);

QString applyReplyRe(const QString& subject, ReplyReMode mode);
// The subject without "Re:", "Re^2:", "Re[3]:" ... at its start.
QString stripReplyTokens(const QString& subject);

}  // namespace lw
