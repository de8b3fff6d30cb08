// The description of one backup archive, stored in it as "manifest.json".
#pragma once

#include <QDateTime>
#include <QStringList>

#include "core/runtime/json.h"

namespace lw {

struct BackupManifest {
  // The archive format this build writes; readers accept it and every lower one.
  static constexpr int kFormat = 1;

  int format = kFormat;
  QString appVersion;
  int appBuild = 0;
  int schemaVersion = 0;
  QDateTime createdAt;  // kept in UTC
  bool includesSecrets = false;
  QStringList notes;

  // The object with its keys in archive order; "notes" only when there are some. "createdAt"
  // is ISO 8601 in UTC with milliseconds and a trailing "Z" ("2025-03-01T09:15:02.417Z").
  Json toJson() const;
  // Fails with the FormatError "malformed backup manifest" when a field is missing or of the
  // wrong kind, or with the parser's FormatError when "createdAt" is no ISO 8601 time. "notes"
  // keeps the strings of a list and is empty otherwise.
  static BackupManifest fromJson(const Json& map);

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

// "2025-03-01T09:15:02.417Z" (microseconds never occur: the clock gives milliseconds).
QString backupTimestamp(const QDateTime& moment);

}  // namespace lw
