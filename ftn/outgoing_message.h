// One outgoing FTN message as the packet writer takes it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "core/compose/forward_provenance.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

// Compared by identity.
class OutgoingMessage {
 public:
  struct Fields {
    // Sender: packed-message origin, INTL origin, FMPT point, origin-line address.
    FtnAddress from;
    // Addressee: packed-message destination, INTL destination, TOPT point.
    FtnAddress to;
    // Also the origin text when `origin` is absent.
    QString fromName;
    QString toName;
    QString subject;
    // The text without kludges and footer.
    QString body;
    // In the sender's local time.
    NaiveDateTime writtenAt{1980, 1, 1};
    FtnMsgId msgId{QString(), QString()};
    // Echo area; absent for netmail.
    std::optional<QString> area;
    std::optional<FtnReplyId> replyTo;
    // The attribute word before masking.
    int attrs = 0;
    // FLAGS kludge names (netmail only).
    QStringList flags;
    // The requested charset.
    QString charset;
    // A UTF-8 request stays UTF-8 even for seven-bit text.
    bool utf8IsPolicy = true;
    // The charset of the message answered, preferred when it carries the text.
    std::optional<QString> preferredCharset;
    // Send the whole message in UTF-8 when the chosen charset would lose characters.
    bool utf8Fallback = false;
    // The sender's offset from UTC, written as TZUTC.
    std::optional<std::chrono::seconds> tzOffset;
    // Origin-line text; absent means `fromName`.
    std::optional<QString> origin;
    QList<FtnAddress> seenBy;
    QList<FtnAddress> path;
    // Via kludge texts without the kludge name.
    QStringList via;
    std::optional<ForwardProvenance> forward;
    QString pid;
    QString tearline;
    // No tearline and no blank line between text and footer.
    bool withoutFooter = false;
  };

  explicit OutgoingMessage(Fields f) : _f(std::move(f)) {}

  const FtnAddress& from() const { return _f.from; }
  const FtnAddress& to() const { return _f.to; }
  const QString& fromName() const { return _f.fromName; }
  const QString& toName() const { return _f.toName; }
  const QString& subject() const { return _f.subject; }
  const QString& body() const { return _f.body; }
  const NaiveDateTime& writtenAt() const { return _f.writtenAt; }
  const FtnMsgId& msgId() const { return _f.msgId; }
  const std::optional<QString>& area() const { return _f.area; }
  bool isNetmail() const { return !_f.area.has_value(); }
  const std::optional<FtnReplyId>& replyTo() const { return _f.replyTo; }
  int attrs() const { return _f.attrs; }
  const QStringList& flags() const { return _f.flags; }
  const QString& charset() const { return _f.charset; }
  bool utf8IsPolicy() const { return _f.utf8IsPolicy; }
  const std::optional<QString>& preferredCharset() const { return _f.preferredCharset; }
  bool utf8Fallback() const { return _f.utf8Fallback; }
  const std::optional<std::chrono::seconds>& tzOffset() const { return _f.tzOffset; }
  const std::optional<QString>& origin() const { return _f.origin; }
  const QList<FtnAddress>& seenBy() const { return _f.seenBy; }
  const QList<FtnAddress>& path() const { return _f.path; }
  const QStringList& via() const { return _f.via; }
  const std::optional<ForwardProvenance>& forward() const { return _f.forward; }
  const QString& pid() const { return _f.pid; }
  const QString& tearline() const { return _f.tearline; }
  bool withoutFooter() const { return _f.withoutFooter; }
  const Fields& fields() const { return _f; }

 private:
  Fields _f;
};

}  // namespace lw
