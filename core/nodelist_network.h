// One nodelist network: its configuration and the state of its installed nodelist issue.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/enum_names.h"

namespace lw {

// Where a network's nodelist comes from.
enum class NodelistSourceKind { url, file, freq, fileecho };
// Where an installed nodelist issue came from; `bundled` is the application's own assets.
enum class NodelistInstalledFrom { bundled, url, file, freq, fileecho };

// The names stand in the enumerators' order, so a position in the array is the enumerator's value.
template <>
struct EnumInfo<NodelistSourceKind> {
  static constexpr const char* typeName = "NodelistSourceKind";
  static constexpr std::array names{"url", "file", "freq", "fileecho"};
};
template <>
struct EnumInfo<NodelistInstalledFrom> {
  static constexpr const char* typeName = "NodelistInstalledFrom";
  // With "bundled" first, the shared names sit one place later than in NodelistSourceKind: "url"
  // is 1 here and 0 there. Convert between the two enumerations by case or name, not by casting
  // the number.
  static constexpr std::array names{"bundled", "url", "file", "freq", "fileecho"};
};

// Compared by identity.
class NodelistNetwork {
 public:
  // Plain values to fill in before building a network. Absent optionals mean not known or not set,
  // which differs from zero or an empty text.
  struct Fields {
    // Held as given; normalizeDomain is a separate step for the caller who needs the key form.
    QString domain;
    QString displayName;
    qint64 defaultZone = 0;
    bool defaultZoneExplicit = false;
    QString charset;
    QStringList aliases;
    bool acceptCrcMismatch = false;
    bool enabled = false;
    // The default names a URL source while sourceUrl starts absent, so test sourceUrl before using
    // it even when the kind is url.
    NodelistSourceKind sourceKind = NodelistSourceKind::url;
    std::optional<QString> sourceUrl;
    bool autoUpdate = false;
    std::optional<QString> currentFile;
    std::optional<QString> displayFilename;
    // Year and day are separate optionals, and nothing here ties them together: check both before
    // combining them.
    std::optional<int> issueYear;
    std::optional<int> issueDay;
    std::optional<QString> issueDate;
    bool issueUnverified = false;
    bool issueBaselineReset = false;
    // Sixty-four bits hold an unsigned 32-bit checksum without it turning negative.
    std::optional<qint64> declaredCrc;
    // Three states: absent for no result, otherwise whether the checksum matched.
    std::optional<bool> crcOk;
    // Zero is also the starting value, so the count alone does not tell an empty issue from none.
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

  // Takes the fields by value and moves them in, with no check or change. To alter a network, copy
  // fields(), edit the copy and construct another from it.
  explicit NodelistNetwork(Fields f) : _f(std::move(f)) {}

  // The trimmed, lower-cased domain when it has the shape of a network key (1 to 32 of a-z, 0-9,
  // ".", "_", "-", starting and ending with a letter or digit) and is no device name ("nul",
  // "com1.x"); otherwise nothing.
  static std::optional<QString> normalizeDomain(const QString& text);

  // The accessors that return references point into this object: copy the value if it must outlive
  // the network or a later assignment to it.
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
  // Testing the result as a condition asks whether it is present, not whether the checksum
  // matched; a stored false still counts as present. Compare with true, or dereference after the
  // test.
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

 private:
  Fields _f;
};

}  // namespace lw
