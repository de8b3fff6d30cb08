// Reading gated Internet articles: header fields that arrive as raw 8-bit text, RFC 2047 encoded
// words, quoted-printable and format=flowed bodies, Content-Type parameters, the Date and From
// headers, and the charset of a gated article with a small per-sync memory.
//
// Everything is pure apart from ArticleCharsetMemory, which its caller owns.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/message_types.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

class CharsetCodec;
class CharsetCodecRegistry;

// The charset verdicts of one sync run, by header combination; at most 32 keys. It keeps them
// in a map of its own, or in the caller's map (a transport's marks), which must outlive it. A
// copy always holds its own copy of the entries. `consulted` tells whether a verdict was looked
// up, learnt or forgotten since it was made: a parse that did none of these neither depends on the
// memory nor changed it.
class ArticleCharsetMemory {
 public:
  static constexpr int kMaxKeys = 32;
  using Map = QMap<QString, QString>;

  ArticleCharsetMemory() : _byKey(&_own) {}
  explicit ArticleCharsetMemory(Map& backing) : _byKey(&backing) {}
  ArticleCharsetMemory(const ArticleCharsetMemory& other) : _own(*other._byKey), _byKey(&_own) {}
  ArticleCharsetMemory& operator=(const ArticleCharsetMemory& other) {
    if (this != &other) {
      _own = *other._byKey;
      _byKey = &_own;
      _consulted = false;
    }
    return *this;
  }

  // Stores the pair when the key is known already or fewer than 32 keys are stored.
  void learn(const QString& key, const QString& charset);
  void forget(const QString& key);
  std::optional<QString> charsetFor(const QString& key) const;
  qsizetype size() const { return _byKey->size(); }
  const Map& entries() const { return *_byKey; }
  bool consulted() const { return _consulted; }

 private:
  Map _own;
  Map* _byKey;
  mutable bool _consulted = false;
};

// A header field read as Latin-1 (one character per byte): decoded with the declared charset or
// the fallback when it holds 8-bit characters, encoded words decoded, controls made spaces
// (tab kept), trimmed.
QString decodeWireHeaderField(const QString& field, const CharsetCodecRegistry& registry,
                              const QString& fallback,
                              const std::optional<QString>& declaredCharset);

// RFC 2047 encoded words; white space between two adjacent words is dropped, a word that cannot
// be decoded stays as written (with its encoding letter upper-cased).
QString decodeEncodedWords(const QString& text, const CharsetCodecRegistry& registry);

// The value of an outgoing header field: `text` unchanged when it is plain ASCII, otherwise RFC 2047
// "B" encoded words of its bytes in `codec`, labelled `mimeCharset`. Each word is at most 75
// characters long and holds whole characters; words are separated by a fold (CR LF and a blank),
// which decodeEncodedWords drops again. A plain text that holds "=?" is encoded too, so that it
// reads back as written.
QString encodeHeaderWords(const QString& text, const CharsetCodec& codec,
                          const QString& mimeCharset);

// RFC 2045 quoted-printable; malformed escapes stay literal.
QByteArray decodeQuotedPrintableBody(const QByteArray& bytes);

// RFC 3676 format=flowed; keeps the text's line ending (CR LF when it has one, else LF).
QString decodeFlowed(const QString& text, bool delSp);

// The value of a Content-Type parameter (name compared without case), quotes dropped.
std::optional<QString> contentTypeParameter(const std::optional<QString>& contentType,
                                            const QString& name);

// The sender's wall-clock time of a Date header (zone not applied); none when unreadable or not
// a real date.
std::optional<NaiveDateTime> parseRfc5322Date(const std::optional<QString>& value);

// Name and raw address of a From header (no FTN address).
MessageAddressee parseFromHeader(const QString& value);

// Drops a " -> <recipient>" suffix that some gateways append to the sender's name.
MessageAddressee withoutShowTo(const MessageAddressee& from, const QString& toName);

// The charset to decode a gated article with. `headerValues` are the raw values of the header
// fields that hold 8-bit characters, as Latin-1 text. Gives `declared` itself when the registry
// does not know it, so that decoding reports it.
std::optional<QString> gatewayCharset(const CharsetCodecRegistry& registry,
                                      const std::optional<QString>& declared,
                                      const QString& fallback,
                                      const std::optional<QString>& ftnChrs, bool hasFtnHeaders,
                                      ArticleCharsetMemory& memory, const QByteArray& bodyBytes,
                                      const QStringList& headerValues,
                                      bool declaredIsPlaceholder = false);

}  // namespace lw
