// A reply body as a sequence of quoted and own parts, its line geometry and its edits with
// grouped undo.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

namespace lw {

enum class MessagePartKind { quote, own };
QString name(MessagePartKind kind);
std::optional<MessagePartKind> messagePartKindFromName(const QString& name);

// One part. The text is normalised: CR LF and CR become LF, then the LFs at the end and at the
// start are removed (other white space stays).
class MessagePart {
 public:
  MessagePart(MessagePartKind kind, const QString& text);
  static MessagePart own(const QString& text = {}) {
    return MessagePart(MessagePartKind::own, text);
  }
  static MessagePart quote(const QString& text) {
    return MessagePart(MessagePartKind::quote, text);
  }

  MessagePartKind kind() const { return _kind; }
  const QString& text() const { return _text; }
  // A UUE file frame: begin line, a data line, ..., "end".
  bool isUue() const { return _isUue; }
  // The file name of the frame's begin line.
  const std::optional<QString>& uueFileName() const { return _uueFileName; }
  QString toString() const;

  friend bool operator==(const MessagePart& a, const MessagePart& b) {
    return a._kind == b._kind && a._text == b._text;
  }

 private:
  MessagePartKind _kind;
  QString _text;
  bool _isUue = false;
  std::optional<QString> _uueFileName;
};
size_t qHash(const MessagePart& part, size_t seed = 0) noexcept;

// One run of an answered body: plain text, with the line indexes that stay preformatted.
struct QuoteRun {
  QString text;
  QSet<int> verbatimLines;
  // Every line of the text is verbatim.
  static QuoteRun verbatim(const QString& text);
};

// The editable sequence of parts; never empty.
class MessageParts {
 public:
  static MessageParts of(const QList<MessagePart>& parts);
  // Splits a body: quote runs that begin a paragraph, UUE frames and own text.
  static MessageParts fromText(const QString& text);
  // The parts of a new reply to `fromName`'s body: quote blocks between empty own parts.
  static MessageParts replyRuns(const QString& fromName, const QList<QuoteRun>& runs, bool unwrap,
                                int width);

  QList<MessagePart> parts() const { return _parts; }
  const MessagePart& operator[](qsizetype index) const { return _parts.at(index); }
  qsizetype count() const { return _parts.size(); }
  // The non-empty part texts joined by an empty line.
  QString render() const;

  // Undoable edits; each records nothing when it changes nothing. Bad indexes: RangeError.
  void insertOwnAfter(qsizetype index, const QString& text);
  void editPart(qsizetype index, const QString& text);
  void removePart(qsizetype index);
  void splitPartAtOffset(qsizetype index, qsizetype offset);
  void keepOnlyRange(qsizetype index, qsizetype start, qsizetype end);
  void extractRange(qsizetype index, qsizetype start, qsizetype end);
  // Reverts the last operation (all records of its group); false when there is nothing to undo.
  bool undo();

  // Wholesale deletions: they clear the undo history and merge neighbouring own parts.
  void deleteAbove(qsizetype index);
  void deleteBelow(qsizetype index);
  void clearToTop(qsizetype index);
  void clearToBottom(qsizetype index);
  void deleteOverquoting(int depth);
  bool containsOverquoting(int depth) const;

  // Without a record, keeping the history valid.
  void insertOwnSilently(qsizetype index, const QString& text);
  void editPartSilently(const QString& text);

 private:
  enum class UndoAction { deleted, inserted, edited };
  struct UndoRecord {
    UndoAction action;
    qsizetype index;
    MessagePart part;
    int group;
  };

  explicit MessageParts(QList<MessagePart> parts);
  void checkIndex(qsizetype index) const;
  void record(UndoAction action, qsizetype index, const MessagePart& part);
  void coalesceOwn();
  void ensureNotEmpty();
  void wholesaleDone();

  QList<MessagePart> _parts;
  QList<UndoRecord> _history;
  int _group = 0;
};

// Where a quote begins when Enter is pressed inside a quoted line: the new text and the caret,
// or none when Enter should insert an ordinary line break.
std::optional<std::pair<QString, qsizetype>> quoteEnter(const QString& text,
                                                        qsizetype selectionStart,
                                                        qsizetype selectionEnd);

// The line geometry of cuts inside part texts; offsets in UTF-16 units.
namespace parts_geometry {
qsizetype lineStartAt(const QString& text, qsizetype a);
qsizetype lineEndAt(const QString& text, qsizetype a);
// The line's composer-form quote prefix with one following space; "" without a chain.
QString linePrefix(const QString& line);
// A position inside a quote prefix moves to the start of its line.
qsizetype snapStart(const QString& text, qsizetype a);
// A position inside a quote prefix moves to the end of the previous line.
qsizetype snapEnd(const QString& text, qsizetype a);
std::pair<qsizetype, qsizetype> normalizeRange(const QString& text, qsizetype a, qsizetype b);
// Splits at a > 0 so that both halves of a quoted line keep the prefix and no line is left
// holding only a prefix.
std::pair<QString, QString> cutAt(const QString& text, qsizetype a);
}  // namespace parts_geometry

}  // namespace lw
