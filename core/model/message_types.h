// The values in which messages travel between the transports, the store, the reader and the
// composer: the envelope shared by incoming and stored messages, the stored summary and body, the
// incoming message, and the small values they are made of.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/charset/encoded_text.h"
#include "core/model/attr_word.h"
#include "core/model/ftn_address.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

// How a message reached this system: in a password-protected session, in a session without a
// password, or locally (written here, or received over IMAP or NNTP).
enum class SessionSecurity { secure, insecure, local };
// Why a message was quarantined in the bad-mail group.
enum class BadMailReason { insecureSession, unknownArea, malformed, notForUs, other };

template <>
struct EnumInfo<SessionSecurity> {
  static constexpr const char* typeName = "SessionSecurity";
  static constexpr std::array names{"secure", "insecure", "local"};
};
template <>
struct EnumInfo<BadMailReason> {
  static constexpr const char* typeName = "BadMailReason";
  static constexpr std::array names{"insecureSession", "unknownArea", "malformed", "notForUs",
                                    "other"};
};

// A sender or recipient: a name with an FTN address or another address text (an e-mail address).
class MessageAddressee {
 public:
  MessageAddressee() = default;
  explicit MessageAddressee(QString name, std::optional<FtnAddress> ftn = std::nullopt,
                            std::optional<QString> raw = std::nullopt)
      : _name(std::move(name)), _ftn(std::move(ftn)), _raw(std::move(raw)) {}

  const QString& name() const { return _name; }
  const std::optional<FtnAddress>& ftn() const { return _ftn; }
  const std::optional<QString>& raw() const { return _raw; }

  // The printed FTN address, else the raw address, else "".
  QString addressText() const;
  // "Name, 2:5020/1.2", "Name <user@example.org>" or the name alone.
  QString display() const;
  QString toString() const { return display(); }

  bool operator==(const MessageAddressee& other) const {
    return _name == other._name && _ftn == other._ftn && _raw == other._raw;
  }

 private:
  QString _name;
  std::optional<FtnAddress> _ftn;
  std::optional<QString> _raw;
};

size_t qHash(const MessageAddressee& value, size_t seed = 0);

// The user's state of a stored message. A message that has just arrived is (false, false, 0).
class MessageState {
 public:
  MessageState() = default;
  MessageState(bool isRead, bool isStarred, qint64 score)
      : _isRead(isRead), _isStarred(isStarred), _score(score) {}

  bool isRead() const { return _isRead; }
  bool isStarred() const { return _isStarred; }
  qint64 score() const { return _score; }

  MessageState copyWith(std::optional<qint64> score) const {
    return MessageState(_isRead, _isStarred, score.value_or(_score));
  }
  MessageState withRead(bool isRead) const { return MessageState(isRead, _isStarred, _score); }

  bool operator==(const MessageState& other) const {
    return _isRead == other._isRead && _isStarred == other._isStarred && _score == other._score;
  }

 private:
  bool _isRead = false;
  bool _isStarred = false;
  qint64 _score = 0;
};

size_t qHash(const MessageState& value, size_t seed = 0);

// Origin and serial of a MSGID kludge.
class FtnMsgId {
 public:
  FtnMsgId(QString origin, QString serial)
      : _origin(std::move(origin)), _serial(std::move(serial)) {}

  // Splits the trimmed text at its last space: the origin (trailing white space removed) before
  // it, the serial after it. Nothing for a text without a space.
  static std::optional<FtnMsgId> tryParse(const QString& text);

  const QString& origin() const { return _origin; }
  const QString& serial() const { return _serial; }

  bool operator==(const FtnMsgId& other) const {
    return _origin == other._origin && _serial == other._serial;
  }

 private:
  QString _origin;
  QString _serial;
};

size_t qHash(const FtnMsgId& value, size_t seed = 0);

// Origin and serial of a REPLY kludge. A type of its own: never equal to an FtnMsgId.
class FtnReplyId {
 public:
  FtnReplyId(QString origin, QString serial)
      : _origin(std::move(origin)), _serial(std::move(serial)) {}

  // The same split as FtnMsgId::tryParse.
  static std::optional<FtnReplyId> tryParse(const QString& text);

  const QString& origin() const { return _origin; }
  const QString& serial() const { return _serial; }
  // "origin serial".
  QString key() const { return _origin + u' ' + _serial; }
  QString toString() const { return key(); }

  bool operator==(const FtnReplyId& other) const {
    return _origin == other._origin && _serial == other._serial;
  }

 private:
  QString _origin;
  QString _serial;
};

size_t qHash(const FtnReplyId& value, size_t seed = 0);

// A kludge name (upper case) with its values in order of appearance.
using FtnKludge = std::pair<QString, QStringList>;

// The kludges and control lines of an FTN message. Compared by identity.
class FtnMessageExtras {
 public:
  struct Fields {
    // Kludge names, upper-cased, each with its values in order of appearance; the names keep
    // the order in which they first appeared.
    QList<FtnKludge> kludges;
    // The kludge lines as they stood, without their leading control character.
    QStringList rawKludgeLines;
    // The text after the tearline's dashes.
    std::optional<QString> tearline;
    // The text of the Origin line after " * Origin: ".
    std::optional<QString> origin;
    QList<FtnAddress> seenBy;
    QList<FtnAddress> path;
  };

  FtnMessageExtras() = default;
  explicit FtnMessageExtras(Fields f) : _f(std::move(f)) {}

  const QList<FtnKludge>& kludges() const { return _f.kludges; }
  const QStringList& rawKludgeLines() const { return _f.rawKludgeLines; }
  const std::optional<QString>& tearline() const { return _f.tearline; }
  const std::optional<QString>& origin() const { return _f.origin; }
  const QList<FtnAddress>& seenBy() const { return _f.seenBy; }
  const QList<FtnAddress>& path() const { return _f.path; }
  const Fields& fields() const { return _f; }

  // The first value of the kludge of that name (looked up upper-cased); nothing when it is
  // missing or has no values.
  std::optional<QString> kludge(const QString& name) const;
  // The CHRS kludge, else the CHARSET kludge.
  std::optional<QString> declaredCharset() const;
  // The flags of every FLAGS kludge line together (the values joined by spaces, then parsed).
  FtnFlags flags() const;

 private:
  Fields _f;
};

// What incoming and stored messages have in common. Never built on its own. The fields are shared
// by every copy (they never change once built): a list hands its summaries on, a row copies one
// and a read mark makes a new summary without copying the texts of the messages again.
class MessageEnvelope {
 public:
  struct Fields {
    MessageAddressee from;
    // The recipient; for echomail usually a name only.
    MessageAddressee to;
    QString subject;
    // When the sender wrote it, in the sender's local time.
    std::optional<NaiveDateTime> writtenAt;
    // When this system received or stored it.
    QDateTime arrivedAt;
    std::optional<FtnMsgId> msgId;
    std::optional<FtnReplyId> replyTo;
    // The RFC Message-ID as received (trimmed, angle brackets kept).
    std::optional<QString> nntpMessageId;
    // RFC References, oldest first; the last one is the direct parent.
    QStringList references;
    // The FTN attribute word.
    int attrs = 0;
    // A message that does not say how it arrived is not taken as securely received.
    SessionSecurity security = SessionSecurity::insecure;

    bool operator==(const Fields&) const = default;
  };

  const MessageAddressee& from() const { return _e->from; }
  const MessageAddressee& to() const { return _e->to; }
  const QString& subject() const { return _e->subject; }
  const std::optional<NaiveDateTime>& writtenAt() const { return _e->writtenAt; }
  const QDateTime& arrivedAt() const { return _e->arrivedAt; }
  const std::optional<FtnMsgId>& msgId() const { return _e->msgId; }
  const std::optional<FtnReplyId>& replyTo() const { return _e->replyTo; }
  const std::optional<QString>& nntpMessageId() const { return _e->nntpMessageId; }
  const QStringList& references() const { return _e->references; }
  int attrs() const { return _e->attrs; }
  SessionSecurity security() const { return _e->security; }
  const Fields& envelopeFields() const { return *_e; }
  // Every field is the same (at once when the two share their fields).
  bool sameEnvelope(const MessageEnvelope& other) const;

 protected:
  explicit MessageEnvelope(Fields e) : _e(std::make_shared<const Fields>(std::move(e))) {}
  // A move shares the fields as a copy does: a message moved from still reads as it did.
  MessageEnvelope(const MessageEnvelope&) = default;
  MessageEnvelope(MessageEnvelope&& other) noexcept : _e(other._e) {}
  MessageEnvelope& operator=(const MessageEnvelope&) = default;
  MessageEnvelope& operator=(MessageEnvelope&& other) noexcept {
    _e = other._e;
    return *this;
  }
  ~MessageEnvelope() = default;

  // The same envelope with another security: a new set of fields, so that the copies that
  // shared the old one keep it.
  void setSecurity(SessionSecurity security);

 private:
  std::shared_ptr<const Fields> _e;
};

// A message as a transport delivers it. Compared by identity.
class IncomingMessage : public MessageEnvelope {
 public:
  struct Fields {
    MessageEnvelope::Fields envelope;
    qint64 serverId = 0;
    // Echo area, newsgroup or folder; absent for netmail.
    std::optional<QString> area;
    // NNTP article number or IMAP UID within its group; absent for FTN.
    std::optional<qint64> articleNumber;
    // The user's own posting coming back from the server.
    bool ownPost = false;
    EncodedText body;
    std::optional<FtnMessageExtras> extras;
    // The RFC header lines as received (empty for FTN).
    QStringList rawHeaderLines;
    std::optional<QByteArray> rawBytes;
  };

  explicit IncomingMessage(Fields f);

  qint64 serverId() const { return _serverId; }
  const std::optional<QString>& area() const { return _area; }
  const std::optional<qint64>& articleNumber() const { return _articleNumber; }
  bool ownPost() const { return _ownPost; }
  const EncodedText& body() const { return _body; }
  const std::optional<FtnMessageExtras>& extras() const { return _extras; }
  const QStringList& rawHeaderLines() const { return _rawHeaderLines; }
  const std::optional<QByteArray>& rawBytes() const { return _rawBytes; }
  Fields fields() const;

  IncomingMessage withSecurity(SessionSecurity security) const&;
  // The same without a copy: this message's parts move into the result.
  IncomingMessage withSecurity(SessionSecurity security) &&;

 private:
  qint64 _serverId;
  std::optional<QString> _area;
  std::optional<qint64> _articleNumber;
  bool _ownPost;
  EncodedText _body;
  std::optional<FtnMessageExtras> _extras;
  QStringList _rawHeaderLines;
  std::optional<QByteArray> _rawBytes;
};

// A stored message without its body. Compared by identity.
class MessageSummary : public MessageEnvelope {
 public:
  struct Fields {
    MessageEnvelope::Fields envelope;
    // The row id; 0 for a summary not yet stored.
    qint64 id = 0;
    qint64 groupId = 0;
    MessageState state;
    std::optional<qint64> articleNumber;
    // Why it was quarantined, when it sits in the bad-mail group.
    std::optional<BadMailReason> badMailReason;
  };

  explicit MessageSummary(Fields f);

  // The summary of a message not yet stored: id 0, unread, unstarred, score 0, no bad-mail
  // reason; a writtenAt that is no real date is dropped.
  static MessageSummary fromIncoming(const IncomingMessage& message, qint64 groupId);

  qint64 id() const { return _id; }
  qint64 groupId() const { return _groupId; }
  const MessageState& state() const { return _state; }
  const std::optional<qint64>& articleNumber() const { return _articleNumber; }
  const std::optional<BadMailReason>& badMailReason() const { return _badMailReason; }
  Fields fields() const;

  MessageSummary withState(MessageState state) const;
  // Everything the two summaries hold is the same (they stay two objects: summaries compare by
  // identity).
  bool sameSummary(const MessageSummary& other) const;

 private:
  qint64 _id;
  qint64 _groupId;
  MessageState _state;
  std::optional<qint64> _articleNumber;
  std::optional<BadMailReason> _badMailReason;
};

// A stored body. Compared by identity.
class MessageBody {
 public:
  MessageBody(qint64 messageId, EncodedText body, std::optional<FtnMessageExtras> extras = {},
              QStringList rawHeaderLines = {}, std::optional<QByteArray> rawBytes = {})
      : _messageId(messageId),
        _body(std::move(body)),
        _extras(std::move(extras)),
        _rawHeaderLines(std::move(rawHeaderLines)),
        _rawBytes(std::move(rawBytes)) {}

  qint64 messageId() const { return _messageId; }
  const EncodedText& body() const { return _body; }
  const std::optional<FtnMessageExtras>& extras() const { return _extras; }
  const QStringList& rawHeaderLines() const { return _rawHeaderLines; }
  const std::optional<QByteArray>& rawBytes() const { return _rawBytes; }

 private:
  qint64 _messageId;
  EncodedText _body;
  std::optional<FtnMessageExtras> _extras;
  QStringList _rawHeaderLines;
  std::optional<QByteArray> _rawBytes;
};

// The identity under which a flag change is queued for an IMAP server: "rfc:<id>" when the
// trimmed RFC Message-ID is not empty, else "ftn:<origin> <serial>", else nothing.
std::optional<QString> messageWireIdentity(const std::optional<FtnMsgId>& msgId,
                                           const std::optional<QString>& rfcMessageId);

// The key under which a return receipt is claimed: "<origin> <serial>" of the MSGID, else
// "row:<id>".
QString receiptClaimKey(const std::optional<FtnMsgId>& msgId, qint64 messageId);

}  // namespace lw
