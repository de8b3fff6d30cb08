// Where a forwarded FTN message first came from: the FWD* kludges of its copy.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"

namespace lw {

// What building a provenance reads of the message being forwarded.
struct ForwardSource {
  QString fromName;
  std::optional<FtnAddress> fromAddress;
  QString toName;
  std::optional<FtnAddress> toAddress;
  QString subject;
  // The MSGID as origin, a space and serial; none without a MSGID.
  std::optional<QString> msgId;
};

// The first value of a kludge by upper-case name; none when absent or empty.
using KludgeLookup = std::function<std::optional<QString>(const QString& name)>;

class ForwardProvenance {
 public:
  ForwardProvenance(QString from, QString orig, QString to, QString dest, QString subject,
                    QString area, QString msgId)
      : _from(std::move(from)),
        _orig(std::move(orig)),
        _to(std::move(to)),
        _dest(std::move(dest)),
        _subject(std::move(subject)),
        _area(std::move(area)),
        _msgId(std::move(msgId)) {}

  // The provenance of a forward: the existing one kept (its subject dropped when excluded), else
  // built from the message; none when the sender has no routable address.
  static std::optional<ForwardProvenance> build(bool includeSubject,
                                                const std::optional<FtnAddress>& localAddress,
                                                const std::optional<ForwardProvenance>& existing,
                                                const ForwardSource& message,
                                                const QString& areaName, bool isEcho);
  // The same for a stored message.
  static std::optional<ForwardProvenance> build(bool includeSubject,
                                                const std::optional<FtnAddress>& localAddress,
                                                const std::optional<ForwardProvenance>& existing,
                                                const MessageSummary& message,
                                                const QString& areaName, bool isEcho);
  // Read back from a received message's kludges; an empty lookup means the message has none.
  static std::optional<ForwardProvenance> read(
      const KludgeLookup& kludge, const std::function<QString(const QString&)>& decode);
  static bool isForwarded(const KludgeLookup& kludge);
  // The same over a message's kludges; absent extras mean none.
  static std::optional<ForwardProvenance> read(
      const std::optional<FtnMessageExtras>& extras,
      const std::function<QString(const QString&)>& decode);
  static bool isForwarded(const std::optional<FtnMessageExtras>& extras);

  // An address or MSGID: trimmed; none when it holds a control character or exceeds 200 bytes.
  static std::optional<QString> identValue(const QString& text);
  // A name, subject or area: control runs become one space, trimmed, cut to 200 UTF-8 bytes.
  static QString displayValue(const QString& text);

  const QString& from() const { return _from; }
  const QString& orig() const { return _orig; }
  const QString& to() const { return _to; }
  const QString& dest() const { return _dest; }
  const QString& subject() const { return _subject; }
  const QString& area() const { return _area; }
  const QString& msgId() const { return _msgId; }

  // The kludges to write: FWDORIG always, the others when not empty, in a fixed order.
  QList<QPair<QString, QString>> lines() const;
  std::optional<FtnAddress> origAddress() const { return FtnAddress::tryParse(_orig); }
  // The REPLY value of an answer to the first sender; none without a (readable) MSGID.
  std::optional<FtnReplyId> replyId() const;
  QString toString() const;

  friend bool operator==(const ForwardProvenance&, const ForwardProvenance&) = default;

 private:
  QString _from, _orig, _to, _dest, _subject, _area, _msgId;
};
size_t qHash(const ForwardProvenance& p, size_t seed = 0) noexcept;

}  // namespace lw
