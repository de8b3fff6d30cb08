// The ND status of one server: the one file of ours that the uplink acknowledged (M_GOT) in ND
// mode without proving that it committed it. The next exchange offers it again without bytes so
// that the uplink can commit the copy it holds.
//
// Files in the server's spool directory:
//   ".nd-status.json"      the status, one compact JSON object: name, size, timestamp, rows, skips
//   ".nd-status.json.tmp"  the status while it is written; renamed over the file when complete
//   ".nd-status.data"      our copy of the file's bytes, kept until the uplink proves delivery:
//                          when the uplink asks for the re-offered status from an offset below its
//                          size (it no longer holds its copy), the bytes are sent again from there
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/runtime/json.h"

namespace lw {

class NdStatus {
 public:
  struct Fields {
    QString name;  // the wire name offered; never empty
    qint64 size = 0;
    qint64 timestamp = 0;  // Unix seconds, 0 when unknown
    QList<qint64> rows;    // the outbound spool entries the file stood for
    qint64 skips = 0;      // sessions that ended with the uplink refusing the re-offer
    bool operator==(const Fields&) const = default;
  };

  explicit NdStatus(Fields f) : _f(std::move(f)) {}

  const QString& name() const { return _f.name; }
  qint64 size() const { return _f.size; }
  qint64 timestamp() const { return _f.timestamp; }
  const QList<qint64>& rows() const { return _f.rows; }
  qint64 skips() const { return _f.skips; }
  const Fields& fields() const { return _f; }

  NdStatus withSkips(qint64 n) const;
  // "<name> <size> <timestamp>".
  QString toString() const;

  // None unless the value is an object with a non-empty "name" and an integer "size" of at least
  // 0; a missing or odd "timestamp" is 0, non-integer "rows" elements are dropped, a negative or
  // missing "skips" is 0.
  static std::optional<NdStatus> fromJson(const Json& value);
  // The keys name, size, timestamp, rows, skips in this order.
  Json toJson() const;

  bool operator==(const NdStatus& other) const { return _f == other._f; }

 private:
  Fields _f;
};

// Reads, writes and removes the ND status (and its copy) of one server's spool directory. Every
// operation is synchronous; file-system failures are answers (none, false), never exceptions.
class NdStatusStore {
 public:
  explicit NdStatusStore(QString spoolDir);

  const QString& path() const { return _path; }
  QString temporaryPath() const { return _path + QStringLiteral(".tmp"); }
  const QString& copyPath() const { return _copyPath; }

  // None when there is no file or it cannot be used (unreadable, not JSON, not a status). A
  // damaged file is left in place for the next save to replace.
  std::optional<NdStatus> load() const;
  // Writes ".tmp", syncs it and renames it over the file. False (and no temporary file left, the
  // previous status unchanged) when that fails.
  bool save(const NdStatus& status) const;
  // Removes the status and its copy; true when neither is left.
  bool clear() const;

  // Our copy of the status's bytes, written under a temporary name and renamed (`bytes`), or
  // copied from a file (`fromPath`). False when it cannot be written; no partial copy stays.
  bool keepCopy(const QByteArray& bytes) const;
  bool keepCopyOf(const QString& fromPath) const;
  // The copy's path when a copy of exactly `size` bytes is kept.
  std::optional<QString> copyFor(qint64 size) const;

 private:
  QString _path;
  QString _copyPath;
};

}  // namespace lw
