// Reading IMAP4rev1 server responses: the framing of the byte stream into whole responses
// (lines, and literals that may be split across reads) and the tokenizer that turns one response
// into atoms, strings (quoted or literal), NIL and nested lists, with the response code and
// text of status responses.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/runtime/errors.h"

namespace lw {

// A response that does not follow the protocol's grammar.
class ImapProtocolError : public FormatError {
 public:
  explicit ImapProtocolError(QString message);
};

struct ImapValue {
  enum class Kind { atom, string, nil, list };
  Kind kind = Kind::nil;
  QByteArray bytes;        // atom or string content
  QList<ImapValue> items;  // list content

  bool isAtom() const { return kind == Kind::atom; }
  bool isString() const { return kind == Kind::string; }
  bool isNil() const { return kind == Kind::nil; }
  bool isList() const { return kind == Kind::list; }
  // Atom or string content, absent for NIL and lists.
  std::optional<QByteArray> text() const;
  // A decimal atom, absent otherwise.
  std::optional<qint64> number() const;
  bool operator==(const ImapValue&) const = default;
};

struct ImapResponse {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  QByteArray tag;                // tagged responses
  std::optional<qint64> number;  // "* 5 EXISTS", "* 3 FETCH (…)"
  QByteArray name;          // upper case: OK, NO, BAD, BYE, PREAUTH, CAPABILITY, LIST, FETCH…
  QByteArray code;          // the response code's name in upper case ("UIDVALIDITY")
  QByteArray codeData;      // what follows the code's name inside the brackets
  QString text;             // the human text of a status response or a continuation
  QList<ImapValue> values;  // the data after the name
  QByteArray firstLine;     // the first line without its line end
  // An untagged response whose data could not be read (framed whole, so the stream stays in
  // step): the reader's error text; only `kind` and `name` are known then.
  std::optional<QString> unreadable;

  bool isStatus() const;  // OK, NO, BAD, BYE, PREAUTH
};

// Splits a byte stream into whole responses; a literal's bytes may come in any number of reads.
class ImapResponseFramer {
 public:
  void feed(const QByteArray& chunk);
  // The next whole response with its final line end, absent while incomplete. Fails with
  // ImapProtocolError for an unreadable literal length.
  std::optional<QByteArray> next();
  // Bytes buffered but not yet returned.
  qsizetype pending() const { return _buffer.size() - _start; }

 private:
  QByteArray _buffer;
  qsizetype _start = 0;      // where the current response begins
  qsizetype _lineStart = 0;  // where the current line segment begins (after a literal)
  qsizetype _scan = 0;       // where the search for a line end goes on
  qint64 _literalLeft = 0;
};

// Tokenizes one whole response (as returned by the framer). Fails with ImapProtocolError.
ImapResponse parseImapResponse(const QByteArray& bytes);

// For a whole response that parseImapResponse refused: an untagged response of that name marked
// unreadable with `error`, absent when the response is no untagged data with a readable name.
std::optional<ImapResponse> unreadableImapResponse(const QByteArray& bytes, const QString& error);

// Text of server bytes: UTF-8 when valid, else Latin-1 (no byte is lost).
QString imapText(const QByteArray& bytes);

}  // namespace lw
