// The records around messages: a configured server with its push settings, a group and its
// counters, a draft and its staged files, an address-book entry, a stored message's file, a
// queued IMAP flag change and the result of a retention purge.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/record_enums.h"
#include "core/model/sync_types.h"

namespace lw {

// Push notification settings of a server. Compared field by field. A server without push
// settings has mode `off` and the three texts absent.
class PushConfig {
 public:
  PushConfig() = default;
  explicit PushConfig(PushMode mode, std::optional<QString> ntfyServerUrl = std::nullopt,
                      std::optional<QString> ntfyTopic = std::nullopt,
                      std::optional<QString> registrationEndpoint = std::nullopt)
      : _mode(mode),
        _ntfyServerUrl(std::move(ntfyServerUrl)),
        _ntfyTopic(std::move(ntfyTopic)),
        _registrationEndpoint(std::move(registrationEndpoint)) {}

  PushMode mode() const { return _mode; }
  const std::optional<QString>& ntfyServerUrl() const { return _ntfyServerUrl; }
  const std::optional<QString>& ntfyTopic() const { return _ntfyTopic; }
  const std::optional<QString>& registrationEndpoint() const { return _registrationEndpoint; }

  bool operator==(const PushConfig& other) const {
    return _mode == other._mode && _ntfyServerUrl == other._ntfyServerUrl &&
           _ntfyTopic == other._ntfyTopic && _registrationEndpoint == other._registrationEndpoint;
  }

 private:
  PushMode _mode = PushMode::off;
  std::optional<QString> _ntfyServerUrl;
  std::optional<QString> _ntfyTopic;
  std::optional<QString> _registrationEndpoint;
};

size_t qHash(const PushConfig& value, size_t seed = 0);

// One configured server. Compared by identity.
class ServerConfig {
 public:
  struct Fields {
    // 0 for a server not yet stored.
    qint64 id = 0;
    QString name;
    ServerKind kind = ServerKind::ftn;
    QString description;
    bool active = false;
    QString host;
    // Absent: the default port of the kind.
    std::optional<int> port;
    TlsMode tlsMode = TlsMode::auto_;
    // Certificate pin: SHA-256 of the server's certificate.
    std::optional<QString> tlsCertSha256;
    AddressFamilyPolicy addressFamily = AddressFamilyPolicy::auto_;
    std::optional<QString> username;
    // Login password (IMAP, NNTP) or binkp session password (FTN).
    std::optional<QString> password;
    std::optional<QString> pktPassword;
    std::optional<QString> areafixPassword;
    std::optional<QString> areafixRobot;
    std::optional<NodeIdentity> identity;
    std::optional<FtnAddress> uplink;
    std::optional<QString> areasUrl;
    // Charset used when a message declares none.
    QString defaultCharset;
    // The user's name: sender of outgoing messages, and the name personal mail is found by.
    QString userName;
    QString location;
    std::optional<qint64> templateId;
    PushConfig push;
    std::optional<int> keepDays;
    std::optional<int> keepCount;
    ServerScheduleMode scheduleMode = ServerScheduleMode::global;
    std::optional<int> scheduleMinutes;
    TosserDialect tosserDialect = TosserDialect::auto_;
    std::optional<int> uplinkProductCode;
    bool packBundles = false;
    bool answerPing = false;
    bool returnReceipts = false;
    ReadConfirmationMode readConfirmations = ReadConfirmationMode::never;
  };

  explicit ServerConfig(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  const QString& name() const { return _f.name; }
  ServerKind kind() const { return _f.kind; }
  const QString& description() const { return _f.description; }
  bool active() const { return _f.active; }
  const QString& host() const { return _f.host; }
  const std::optional<int>& port() const { return _f.port; }
  TlsMode tlsMode() const { return _f.tlsMode; }
  const std::optional<QString>& tlsCertSha256() const { return _f.tlsCertSha256; }
  AddressFamilyPolicy addressFamily() const { return _f.addressFamily; }
  const std::optional<QString>& username() const { return _f.username; }
  const std::optional<QString>& password() const { return _f.password; }
  const std::optional<QString>& pktPassword() const { return _f.pktPassword; }
  const std::optional<QString>& areafixPassword() const { return _f.areafixPassword; }
  const std::optional<QString>& areafixRobot() const { return _f.areafixRobot; }
  const std::optional<NodeIdentity>& identity() const { return _f.identity; }
  const std::optional<FtnAddress>& uplink() const { return _f.uplink; }
  const std::optional<QString>& areasUrl() const { return _f.areasUrl; }
  const QString& defaultCharset() const { return _f.defaultCharset; }
  const QString& userName() const { return _f.userName; }
  const QString& location() const { return _f.location; }
  const std::optional<qint64>& templateId() const { return _f.templateId; }
  const PushConfig& push() const { return _f.push; }
  const std::optional<int>& keepDays() const { return _f.keepDays; }
  const std::optional<int>& keepCount() const { return _f.keepCount; }
  ServerScheduleMode scheduleMode() const { return _f.scheduleMode; }
  const std::optional<int>& scheduleMinutes() const { return _f.scheduleMinutes; }
  TosserDialect tosserDialect() const { return _f.tosserDialect; }
  const std::optional<int>& uplinkProductCode() const { return _f.uplinkProductCode; }
  bool packBundles() const { return _f.packBundles; }
  bool answerPing() const { return _f.answerPing; }
  bool returnReceipts() const { return _f.returnReceipts; }
  ReadConfirmationMode readConfirmations() const { return _f.readConfirmations; }
  const Fields& fields() const { return _f; }

  // A copy in which each given password replaces the stored one; an absent one keeps it (this
  // cannot clear a password).
  ServerConfig copyWith(std::optional<QString> password, std::optional<QString> pktPassword = {},
                        std::optional<QString> areafixPassword = {}) const;

  // The robot set by the user (trimmed), else "AreaMgr" for the uplink product that answers
  // to it, else "AreaFix".
  QString areafixRobotName() const;

 private:
  Fields _f;
};

// One group of a server. Compared by identity.
class Group {
 public:
  struct Fields {
    // 0 for a group not yet stored.
    qint64 id = 0;
    qint64 serverId = 0;
    // Area, newsgroup or folder name, or the special group's name.
    QString name;
    QString description;
    GroupKind kind = GroupKind::echo;
    bool subscribed = false;
    // Shown in the group tree.
    bool visible = false;
    // The saved filter of a filter group.
    std::optional<qint64> filterId;
    std::optional<int> keepDaysOverride;
    std::optional<int> keepCountOverride;
    // Retention removes read messages.
    bool purgeRead = false;
    // When retention last ran on the group.
    std::optional<QDateTime> purgedAt;
    std::optional<bool> notifyOverride;
    std::optional<QString> charsetOverride;
    std::optional<qint64> templateIdOverride;
    // The user's own description.
    std::optional<QString> descriptionOverride;
  };

  // The fields a copy may replace; an absent one keeps the current value.
  struct Changes {
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<bool> visible;
    std::optional<qint64> filterId;
    std::optional<bool> notifyOverride;
  };

  explicit Group(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  qint64 serverId() const { return _f.serverId; }
  const QString& name() const { return _f.name; }
  const QString& description() const { return _f.description; }
  GroupKind kind() const { return _f.kind; }
  bool subscribed() const { return _f.subscribed; }
  bool visible() const { return _f.visible; }
  const std::optional<qint64>& filterId() const { return _f.filterId; }
  const std::optional<int>& keepDaysOverride() const { return _f.keepDaysOverride; }
  const std::optional<int>& keepCountOverride() const { return _f.keepCountOverride; }
  bool purgeRead() const { return _f.purgeRead; }
  const std::optional<QDateTime>& purgedAt() const { return _f.purgedAt; }
  const std::optional<bool>& notifyOverride() const { return _f.notifyOverride; }
  const std::optional<QString>& charsetOverride() const { return _f.charsetOverride; }
  const std::optional<qint64>& templateIdOverride() const { return _f.templateIdOverride; }
  const std::optional<QString>& descriptionOverride() const { return _f.descriptionOverride; }
  const Fields& fields() const { return _f; }

  Group copyWith(const Changes& changes) const;

 private:
  Fields _f;
};

// The counters of one group. Compared by identity.
class GroupCounts {
 public:
  GroupCounts(qint64 total, qint64 unread, qint64 unsent, qint64 fresh,
              std::optional<QDateTime> lastMessage = std::nullopt)
      : _total(total),
        _unread(unread),
        _unsent(unsent),
        _fresh(fresh),
        _lastMessage(std::move(lastMessage)) {}

  qint64 total() const { return _total; }
  qint64 unread() const { return _unread; }
  // Drafts of the group.
  qint64 unsent() const { return _unsent; }
  // Unread messages newer than the group's last visit.
  qint64 fresh() const { return _fresh; }
  // The latest arrival.
  const std::optional<QDateTime>& lastMessage() const { return _lastMessage; }

  bool operator==(const GroupCounts&) const = default;

 private:
  qint64 _total;
  qint64 _unread;
  qint64 _unsent;
  qint64 _fresh;
  std::optional<QDateTime> _lastMessage;
};

// A file staged for a draft. Compared by identity.
class DraftFile {
 public:
  DraftFile(QString wireName, QString storedRel, qint64 sizeBytes)
      : _wireName(std::move(wireName)), _storedRel(std::move(storedRel)), _sizeBytes(sizeBytes) {}

  // The file name as sent.
  const QString& wireName() const { return _wireName; }
  // Its path relative to the attachments directory.
  const QString& storedRel() const { return _storedRel; }
  qint64 sizeBytes() const { return _sizeBytes; }

 private:
  QString _wireName;
  QString _storedRel;
  qint64 _sizeBytes;
};

// An unsent message being written. Compared by identity.
class Draft {
 public:
  struct Fields {
    // 0 for a new draft.
    qint64 id = 0;
    qint64 serverId = 0;
    // The group it will be posted to.
    qint64 groupId = 0;
    MessageAddressee to;
    QString subject;
    QString text;
    // Id of the stored message being answered.
    std::optional<qint64> replyTo;
    // Id of the stored message being forwarded.
    std::optional<qint64> forwardOf;
    // The MSGID being answered, as the REPLY value.
    std::optional<FtnReplyId> replyMsgId;
    std::optional<QDateTime> savedAt;
    // Send in UTF-8 rather than the group's charset.
    bool sendUtf8 = false;
    bool omitSignature = false;
    // The FTN attribute word; a draft that says nothing else is private (1).
    int attrs = 1;
    // FLAGS kludge flags, upper case.
    QSet<QString> flags;
    QList<DraftFile> attachments;
    std::optional<qint64> templateId;
  };

  // The fields a copy may replace. An absent value keeps the current one, except `templateId`:
  // left out (std::nullopt) it keeps the template, given as an empty optional it clears it.
  struct Changes {
    std::optional<MessageAddressee> to;
    std::optional<QString> subject;
    std::optional<QString> text;
    std::optional<qint64> groupId;
    std::optional<QDateTime> savedAt;
    std::optional<bool> sendUtf8;
    std::optional<bool> omitSignature;
    std::optional<int> attrs;
    std::optional<QSet<QString>> flags;
    std::optional<QList<DraftFile>> attachments;
    std::optional<std::optional<qint64>> templateId;
  };

  explicit Draft(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  qint64 serverId() const { return _f.serverId; }
  qint64 groupId() const { return _f.groupId; }
  const MessageAddressee& to() const { return _f.to; }
  const QString& subject() const { return _f.subject; }
  const QString& text() const { return _f.text; }
  const std::optional<qint64>& replyTo() const { return _f.replyTo; }
  const std::optional<qint64>& forwardOf() const { return _f.forwardOf; }
  const std::optional<FtnReplyId>& replyMsgId() const { return _f.replyMsgId; }
  const std::optional<QDateTime>& savedAt() const { return _f.savedAt; }
  bool sendUtf8() const { return _f.sendUtf8; }
  bool omitSignature() const { return _f.omitSignature; }
  int attrs() const { return _f.attrs; }
  const QSet<QString>& flags() const { return _f.flags; }
  const QList<DraftFile>& attachments() const { return _f.attachments; }
  const std::optional<qint64>& templateId() const { return _f.templateId; }
  const Fields& fields() const { return _f; }

  Draft copyWith(const Changes& changes) const;

 private:
  Fields _f;
};

// An address-book entry. Compared by identity.
class AddressBookEntry {
 public:
  struct Fields {
    qint64 id = 0;
    QString name;
    std::optional<QString> category;
    std::optional<FtnAddress> ftnAddress;
    std::optional<QString> email;
    std::optional<QString> binkpHost;
    std::optional<QString> sessionPassword;
    RouteFlavor routeFlavor = RouteFlavor::normal;
    // Added automatically from received mail rather than by the user.
    bool collectedFromTraffic = false;
  };

  explicit AddressBookEntry(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  const QString& name() const { return _f.name; }
  const std::optional<QString>& category() const { return _f.category; }
  const std::optional<FtnAddress>& ftnAddress() const { return _f.ftnAddress; }
  const std::optional<QString>& email() const { return _f.email; }
  const std::optional<QString>& binkpHost() const { return _f.binkpHost; }
  const std::optional<QString>& sessionPassword() const { return _f.sessionPassword; }
  RouteFlavor routeFlavor() const { return _f.routeFlavor; }
  bool collectedFromTraffic() const { return _f.collectedFromTraffic; }
  const Fields& fields() const { return _f; }

  // A copy with this session password; an absent one clears it.
  AddressBookEntry copyWith(std::optional<QString> sessionPassword) const;

 private:
  Fields _f;
};

// A file that belongs to a stored message. Compared by identity.
class MessageFile {
 public:
  struct Fields {
    // 0 before it is stored.
    qint64 id = 0;
    qint64 messageId = 0;
    MessageFileDirection direction = MessageFileDirection::inbound;
    QString wireName;
    MessageFileState state = MessageFileState::pending;
    // Path relative to the attachments directory once the file is kept.
    std::optional<QString> storedRel;
    qint64 sizeBytes = 0;
    // The exchange session in which the file was expected.
    std::optional<QString> sessionId;
    // The spool entry the file came from.
    std::optional<qint64> sourceSpoolId;
  };

  explicit MessageFile(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  qint64 messageId() const { return _f.messageId; }
  MessageFileDirection direction() const { return _f.direction; }
  const QString& wireName() const { return _f.wireName; }
  MessageFileState state() const { return _f.state; }
  const std::optional<QString>& storedRel() const { return _f.storedRel; }
  qint64 sizeBytes() const { return _f.sizeBytes; }
  const std::optional<QString>& sessionId() const { return _f.sessionId; }
  const std::optional<qint64>& sourceSpoolId() const { return _f.sourceSpoolId; }
  const Fields& fields() const { return _f; }

  // A copy with this state and, when given, this size.
  MessageFile copyWith(MessageFileState state, std::optional<qint64> sizeBytes = {}) const;

 private:
  Fields _f;
};

// A flag change waiting to be sent to an IMAP server; an absent flag is left as it is.
// Compared by identity.
class FlagOp {
 public:
  struct Fields {
    // The message's wire identity (messageWireIdentity).
    std::optional<QString> identity;
    // 0 before it is queued.
    qint64 id = 0;
    qint64 serverId = 0;
    QString folder;
    qint64 uid = 0;
    std::optional<bool> isRead;
    std::optional<bool> isStarred;
  };

  explicit FlagOp(Fields f) : _f(std::move(f)) {}

  const std::optional<QString>& identity() const { return _f.identity; }
  qint64 id() const { return _f.id; }
  qint64 serverId() const { return _f.serverId; }
  const QString& folder() const { return _f.folder; }
  qint64 uid() const { return _f.uid; }
  const std::optional<bool>& isRead() const { return _f.isRead; }
  const std::optional<bool>& isStarred() const { return _f.isStarred; }
  const Fields& fields() const { return _f; }

 private:
  Fields _f;
};

// The result of a retention purge: messages removed and how many of them were unread.
class PurgeStats {
 public:
  PurgeStats() = default;
  PurgeStats(qint64 purged, qint64 unread) : _purged(purged), _unread(unread) {}

  qint64 purged() const { return _purged; }
  qint64 unread() const { return _unread; }

  PurgeStats operator+(const PurgeStats& other) const {
    return PurgeStats(_purged + other._purged, _unread + other._unread);
  }

 private:
  qint64 _purged = 0;
  qint64 _unread = 0;
};

}  // namespace lw
