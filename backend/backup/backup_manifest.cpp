/*
 * Converts a backup manifest to JSON and back, strict about the required fields and lenient about
 * the notes. Reading goes through small field helpers that end in one shared FormatError, so a
 * missing key and a value of the wrong kind look the same to the caller; only an unparsable
 * creation time is reported with its text. Times are brought to UTC in both directions.
 */
#include "backend/backup/backup_manifest.h"

#include <QTimeZone>

#include "core/runtime/errors.h"

namespace lw {

// The "Z" is appended as plain text, so the conversion to UTC has to come first: 10:15 at +01:00
// is written as 09:15 with the "Z".
QString backupTimestamp(const QDateTime& moment) {
  return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

Json BackupManifest::toJson() const {
  Json out = Json::object();
  out["format"] = format;
  out["appVersion"] = appVersion.toStdString();
  out["appBuild"] = appBuild;
  out["schemaVersion"] = schemaVersion;
  out["createdAt"] = backupTimestamp(createdAt).toStdString();
  out["includesSecrets"] = includesSecrets;
  if (!notes.isEmpty()) out["notes"] = jsonStringList(notes);
  return out;
}

namespace {
namespace backup_manifest_detail {

[[noreturn]] void malformed() {
  throw FormatError(QStringLiteral("malformed backup manifest"));
}

int integerField(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number_integer()) malformed();
  const qint64 value = it->get<qint64>();
  // The value is held in 64 bits until this test has passed; narrowed at once, 4294967297 would
  // become 1 and look like a supported format.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    malformed();
  return static_cast<int>(value);
}

QString stringField(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) malformed();
  return jsonToString(*it);
}

}  // namespace backup_manifest_detail
}  // namespace

BackupManifest BackupManifest::fromJson(const Json& map) {
  if (!map.is_object()) backup_manifest_detail::malformed();
  BackupManifest m;
  m.format = backup_manifest_detail::integerField(map, "format");
  m.appVersion = backup_manifest_detail::stringField(map, "appVersion");
  m.appBuild = backup_manifest_detail::integerField(map, "appBuild");
  m.schemaVersion = backup_manifest_detail::integerField(map, "schemaVersion");
  const QString created = backup_manifest_detail::stringField(map, "createdAt");
  const auto secrets = map.find("includesSecrets");
  if (secrets == map.end() || !secrets->is_boolean()) backup_manifest_detail::malformed();
  m.includesSecrets = secrets->get<bool>();
  m.createdAt = QDateTime::fromString(created, Qt::ISODateWithMs);
  if (!m.createdAt.isValid())
    throw FormatError(QStringLiteral("Invalid date format: ") + created, created);
  m.createdAt = m.createdAt.toUTC();
  const auto notes = map.find("notes");
  if (notes != map.end() && notes->is_array())
    for (const Json& item : *notes)
      if (item.is_string()) m.notes << jsonToString(item);
  return m;
}

}  // namespace lw
