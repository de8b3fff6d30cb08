// One nodelist network: its configuration and the state of its installed nodelist issue.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

// Where a network's nodelist comes from.
enum class NodelistSourceKind { url, file, freq, fileecho };
// Where an installed nodelist issue came from; `bundled` is the application's own assets.
enum class NodelistInstalledFrom { bundled, url, file, freq, fileecho };

template <>
struct EnumInfo<NodelistSourceKind> {
  static constexpr const char* typeName = "NodelistSourceKind";
  static constexpr std::array names{"url", "file", "freq", "fileecho"};
};
template <>
struct EnumInfo<NodelistInstalledFrom> {
  static constexpr const char* typeName = "NodelistInstalledFrom";
  static constexpr std::array names{"bundled", "url", "file", "freq", "fileecho"};
};

// What an install (or a repair of the installed state) writes to a network. The install fields
// are written as given: an absent value clears the column.
struct NodelistInstallState {
  bool keepBaselineReset = false;  // else the baseline-reset mark is cleared
  bool keepFailures = false;       // else the failure count becomes 0 and the last error goes
  bool bumpGeneration = false;
  std::optional<QString> currentFile;
  std::optional<QString> displayFilename;
  std::optional<int> issueYear;
  std::optional<int> issueDay;
  std::optional<QString> issueDate;
  bool issueUnverified = false;
  std::optional<qint64> declaredCrc;
  std::optional<bool> crcOk;
  qint64 entryCount = 0;
  qint64 problemCount = 0;
  QList<qint64> zones;
  std::optional<QString> etag;
  std::optional<QString> sha256;
  std::optional<qint64> size;
  std::optional<NodelistInstalledFrom> installedFrom;
  // Absent keeps the network's time.
  std::optional<QDateTime> lastSuccessAt;
  std::optional<QDateTime> lastCheckAt;

  bool operator==(const NodelistInstallState& other) const = default;
};
size_t qHash(const NodelistInstallState& state, size_t seed = 0);

// What a refresh check writes to a network.
struct NodelistCheckRecord {
  std::optional<QDateTime> attemptAt;  // absent keeps the network's time
  std::optional<QDateTime> checkAt;    // absent keeps the network's time
  bool replaceEtag = false;            // when set, `etag` replaces the stored one, absent too
  std::optional<QString> etag;
  bool replaceError = false;  // when set, `error` replaces the last error, absent too
  std::optional<QString> error;
  std::optional<qint64> failureCount;  // absent keeps the network's count

  bool operator==(const NodelistCheckRecord& other) const = default;
};
size_t qHash(const NodelistCheckRecord& record, size_t seed = 0);

// Compared by identity.
class NodelistNetwork {
 public:
  struct Fields {
    QString domain;
    QString displayName;
    qint64 defaultZone = 0;
    bool defaultZoneExplicit = false;
    QString charset = QStringLiteral("CP437");
    QStringList aliases;
    bool acceptCrcMismatch = false;
    bool enabled = true;
    NodelistSourceKind sourceKind = NodelistSourceKind::url;
    std::optional<QString> sourceUrl;
    bool autoUpdate = true;
    std::optional<QString> currentFile;
    std::optional<QString> displayFilename;
    std::optional<int> issueYear;
    std::optional<int> issueDay;
    std::optional<QString> issueDate;
    bool issueUnverified = false;
    bool issueBaselineReset = false;
    std::optional<qint64> declaredCrc;
    std::optional<bool> crcOk;
    qint64 entryCount = 0;
    qint64 problemCount = 0;
    QList<qint64> zones;
    std::optional<QString> etag;
    std::optional<QString> sha256;
    std::optional<qint64> size;
    std::optional<NodelistInstalledFrom> installedFrom;
    std::optional<QDateTime> lastAttemptAt;
    std::optional<QDateTime> lastCheckAt;
    std::optional<QDateTime> lastSuccessAt;
    qint64 failureCount = 0;
    std::optional<QString> lastError;
    qint64 generation = 0;
  };

  // The configuration fields that copyWith may replace; absent keeps the value.
  struct Changes {
    std::optional<bool> acceptCrcMismatch;
    std::optional<bool> autoUpdate;
    std::optional<QString> charset;
    bool clearSourceUrl = false;  // drops the source address whatever `sourceUrl` says
    std::optional<qint64> defaultZone;
    std::optional<bool> defaultZoneExplicit;
    std::optional<QString> displayName;
    std::optional<bool> enabled;
    std::optional<NodelistSourceKind> sourceKind;
    std::optional<QString> sourceUrl;
  };

  explicit NodelistNetwork(Fields f) : _f(std::move(f)) {}

  // The trimmed, lower-cased domain when it has the shape of a network key (1 to 32 of a-z, 0-9,
  // ".", "_", "-", starting and ending with a letter or digit) and is no device name ("nul",
  // "com1.x"); otherwise nothing.
  static std::optional<QString> normalizeDomain(const QString& text);
  // "https://<distribution host>/nodelist/<domain>/latest.json"; the host is a build setting
  // (LARKWING_NODELIST_HOST).
  static QString defaultSourceUrl(const QString& domain);

  const QString& domain() const { return _f.domain; }
  const QString& displayName() const { return _f.displayName; }
  qint64 defaultZone() const { return _f.defaultZone; }
  bool defaultZoneExplicit() const { return _f.defaultZoneExplicit; }
  const QString& charset() const { return _f.charset; }
  const QStringList& aliases() const { return _f.aliases; }
  bool acceptCrcMismatch() const { return _f.acceptCrcMismatch; }
  bool enabled() const { return _f.enabled; }
  NodelistSourceKind sourceKind() const { return _f.sourceKind; }
  const std::optional<QString>& sourceUrl() const { return _f.sourceUrl; }
  bool autoUpdate() const { return _f.autoUpdate; }
  const std::optional<QString>& currentFile() const { return _f.currentFile; }
  const std::optional<QString>& displayFilename() const { return _f.displayFilename; }
  const std::optional<int>& issueYear() const { return _f.issueYear; }
  const std::optional<int>& issueDay() const { return _f.issueDay; }
  const std::optional<QString>& issueDate() const { return _f.issueDate; }
  bool issueUnverified() const { return _f.issueUnverified; }
  bool issueBaselineReset() const { return _f.issueBaselineReset; }
  const std::optional<qint64>& declaredCrc() const { return _f.declaredCrc; }
  const std::optional<bool>& crcOk() const { return _f.crcOk; }
  qint64 entryCount() const { return _f.entryCount; }
  qint64 problemCount() const { return _f.problemCount; }
  const QList<qint64>& zones() const { return _f.zones; }
  const std::optional<QString>& etag() const { return _f.etag; }
  const std::optional<QString>& sha256() const { return _f.sha256; }
  const std::optional<qint64>& size() const { return _f.size; }
  const std::optional<NodelistInstalledFrom>& installedFrom() const { return _f.installedFrom; }
  const std::optional<QDateTime>& lastAttemptAt() const { return _f.lastAttemptAt; }
  const std::optional<QDateTime>& lastCheckAt() const { return _f.lastCheckAt; }
  const std::optional<QDateTime>& lastSuccessAt() const { return _f.lastSuccessAt; }
  qint64 failureCount() const { return _f.failureCount; }
  const std::optional<QString>& lastError() const { return _f.lastError; }
  qint64 generation() const { return _f.generation; }
  const Fields& fields() const { return _f; }

  // A fresh generation for a new row: the wall clock in milliseconds since the epoch, or one more
  // than the last generation handed out when the clock has not passed it. Strictly increasing
  // within the process; safe from any thread.
  static qint64 newGeneration();

  // Copies; the receiver stays as it is. Fields a copy does not name are kept.
  // Only configuration changes; the domain and installed state never do.
  NodelistNetwork copyWith(const Changes& changes) const;
  NodelistNetwork withGeneration(qint64 generation) const;
  NodelistNetwork bumped() const;
  // The source moved: the next issue may be older than the installed one; the download's etag,
  // digest and size and the failure record no longer apply. The installed file, its issue and
  // the times stay, so lookups go on working. Bumps the generation.
  NodelistNetwork afterSourceChange() const;
  // The configuration (display name through automatic update) of `other` on this network's
  // domain, installed state, check records and generation.
  NodelistNetwork withConfigFrom(const NodelistNetwork& other) const;
  NodelistNetwork withInstallState(const NodelistInstallState& state) const;
  NodelistNetwork withCheck(const NodelistCheckRecord& record) const;
  // Another source kind, or another (or a missing versus a present) source address.
  bool sourceDiffers(const NodelistNetwork& other) const;

 private:
  Fields _f;
};

}  // namespace lw
