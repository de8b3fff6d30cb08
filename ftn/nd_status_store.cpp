/*
 * Keeps one status record and one copy of file bytes on disk, each replaced as a whole so that a
 * reader finds the old contents or the new. Both kinds of write go through writeReplacing, which
 * differs per caller only in the function that fills the temporary file. The record and the copy
 * are written by separate calls, so copyFor checks the copy's length against the size its caller
 * expects.
 */
#include "ftn/nd_status_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace nd_status_store_detail {

std::optional<qint64> integerOf(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<quint64>();
    if (u <= quint64(std::numeric_limits<qint64>::max())) return qint64(u);
  }
  return std::nullopt;
}

// std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses to when
// the target exists.
bool renameOver(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Writes `fill`'s bytes to `<target>.tmp`, syncs and renames it over `target`; removes the
// temporary file on every failure.
template <typename Fill>
bool writeReplacing(const QString& target, Fill fill) {
  // Placed beside the target, because a rename works only within one file system.
  const QString temporary = target + QStringLiteral(".tmp");
  QFile file(temporary);
  // The order matters: flush hands Qt's buffer to the system, and only then can the sync put those
  // bytes on disk. The first step that fails skips the rest.
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && fill(file) && file.flush() &&
            syncFile(file);
  file.close();
  // The error is checked after the close, which can itself fail, and before the rename, so an
  // incomplete file never replaces the target.
  ok = ok && file.error() == QFileDevice::NoError && renameOver(temporary, target);
  if (!ok) {
    QFile::remove(temporary);
    return false;
  }
  // The rename is a change to the directory, which needs its own sync to survive a power loss. The
  // target is already replaced by now, so the answer is true.
  syncDirectory(QFileInfo(target).absolutePath());
  return true;
}

}  // namespace nd_status_store_detail
}  // namespace

NdStatus NdStatus::withSkips(qint64 n) const {
  Fields f = _f;
  f.skips = n;
  return NdStatus(f);
}

QString NdStatus::toString() const {
  return _f.name + u' ' + QString::number(_f.size) + u' ' + QString::number(_f.timestamp);
}

std::optional<NdStatus> NdStatus::fromJson(const Json& value) {
  using nd_status_store_detail::integerOf;
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("name");
  const auto size = value.find("size");
  if (name == value.end() || !name->is_string() || size == value.end()) return std::nullopt;
  Fields f;
  f.name = jsonToString(*name);
  const std::optional<qint64> sizeValue = integerOf(*size);
  if (f.name.isEmpty() || !sizeValue || *sizeValue < 0) return std::nullopt;
  f.size = *sizeValue;
  if (const auto t = value.find("timestamp"); t != value.end())
    f.timestamp = integerOf(*t).value_or(0);
  if (const auto rows = value.find("rows"); rows != value.end() && rows->is_array()) {
    // Order and duplicates are kept: [3, "7", 3] gives 3, 3.
    for (const Json& row : *rows)
      if (const auto id = integerOf(row)) f.rows.append(*id);
  }
  if (const auto s = value.find("skips"); s != value.end())
    f.skips = std::max<qint64>(0, integerOf(*s).value_or(0));
  return NdStatus(f);
}

// The constructor checks nothing, so a status with an empty name or a negative size can be
// written, but fromJson will refuse it on loading.
Json NdStatus::toJson() const {
  Json rows = Json::array();
  for (qint64 id : _f.rows) rows.push_back(id);
  Json out = Json::object();
  out["name"] = jsonString(_f.name);
  out["size"] = _f.size;
  out["timestamp"] = _f.timestamp;
  out["rows"] = rows;
  out["skips"] = _f.skips;
  return out;
}

NdStatusStore::NdStatusStore(QString spoolDir)
    : _path(spoolDir + QStringLiteral("/.nd-status.json")),
      _copyPath(spoolDir + QStringLiteral("/.nd-status.data")) {}

std::optional<NdStatus> NdStatusStore::load() const {
  QFile file(_path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // After a failed read, readAll returns just the bytes it got, so the error state must be checked
  // before they are parsed.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  try {
    return NdStatus::fromJson(parseJsonUtf8(bytes));
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

bool NdStatusStore::save(const NdStatus& status) const {
  const QByteArray text = writeJsonUtf8(status.toJson());
  return nd_status_store_detail::writeReplacing(
      _path, [&text](QFile& file) { return file.write(text) == text.size(); });
}

// A failure on the first file does not keep the second from being removed. Files that do not exist
// count as removed, so a repeated call is harmless.
bool NdStatusStore::clear() const {
  bool ok = true;
  for (const QString& path : {_path, _copyPath})
    if (QFile::exists(path) && !QFile::remove(path)) ok = false;
  return ok;
}

bool NdStatusStore::keepCopy(const QByteArray& bytes) const {
  return nd_status_store_detail::writeReplacing(
      _copyPath, [&bytes](QFile& file) { return file.write(bytes) == bytes.size(); });
}

bool NdStatusStore::keepCopyOf(const QString& fromPath) const {
  QFile source(fromPath);
  if (!source.open(QIODevice::ReadOnly)) return false;
  return nd_status_store_detail::writeReplacing(_copyPath, [&source](QFile& file) {
    // Copies in pieces of 1 MiB, so a large file is not held in memory whole.
    for (;;) {
      const QByteArray piece = source.read(1 << 20);
      // An empty piece means either the end of the source or a read error; only the error state
      // tells them apart. On an error the temporary file is dropped and an earlier copy stays.
      if (piece.isEmpty()) return source.error() == QFileDevice::NoError;
      if (file.write(piece) != piece.size()) return false;
    }
  });
}

// Only the length is compared. A copy of another length, such as one kept for a different file,
// gives none.
std::optional<QString> NdStatusStore::copyFor(qint64 size) const {
  const QFileInfo info(_copyPath);
  if (info.isFile() && info.size() == size) return _copyPath;
  return std::nullopt;
}

}  // namespace lw
