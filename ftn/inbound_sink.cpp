#include "ftn/inbound_sink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "core/text/regex.h"
#include "core/runtime/safe_join.h"

#include <fcntl.h>
#include <unistd.h>

namespace lw {

namespace {
namespace inbound_sink_detail {

// Makes a rename in the directory durable (best effort where the system cannot sync a directory).
void syncDirectory(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

const QString kPartialDir = QStringLiteral(".partial");
const QString kKeysFile = QStringLiteral(".committed-keys.json");
const QString kPartSuffix = QStringLiteral(".part");
const QString kHeldSuffix = QStringLiteral(".held");

// Total length of the plain files directly in `dir`; a missing directory counts 0.
qint64 dirBytes(const QString& dir) {
  qint64 total = 0;
  const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const auto& info : entries) total += info.size();
  return total;
}

// The part before the last "." (the whole name when there is none).
QString keyOf(const QString& fileName) {
  const auto dot = fileName.lastIndexOf(u'.');
  return dot < 0 ? fileName : fileName.left(dot);
}

// The local name inside a ".part"/".held" name whose declared size equals `length`, or none.
std::optional<QString> completeKeyName(const QString& fileName, qint64 length) {
  if (!fileName.endsWith(kPartSuffix) && !fileName.endsWith(kHeldSuffix)) return std::nullopt;
  const QString rest = fileName.left(fileName.size() - 5);
  static const EcmaRegex hashSuffix(QStringLiteral("\\.[0-9a-f]{8}$"));
  static const EcmaRegex keyShape(QStringLiteral("^(.+)\\.(\\d+)\\.(\\d+)$"));
  auto tryKey = [&](const QString& candidate) -> std::optional<QString> {
    const auto m = keyShape.match(candidate);
    if (!m) return std::nullopt;
    bool ok = false;
    const qint64 size = m.captured(2).toLongLong(&ok);
    if (!ok || size != length) return std::nullopt;
    return m.captured(1);
  };
  if (hashSuffix.test(rest)) {
    if (auto name = tryKey(rest.left(rest.size() - 9))) return name;
  }
  return tryKey(rest);
}

void closeQuietly(QFile& file) {
  if (file.isOpen()) {
    file.flush();
    file.close();
  }
}

}  // namespace inbound_sink_detail
}  // namespace

class SpoolPartialFile final : public InboundFile {
 public:
  SpoolPartialFile(FileSpoolSink& sink, QString localName, QString offeredName, QString path)
      : _sink(sink),
        _localName(std::move(localName)),
        _offeredName(std::move(offeredName)),
        _file(std::move(path)) {}
  bool open() { return _file.open(QIODevice::ReadWrite); }
  void startAt(qint64 offset) {
    _resume = offset;
    seekTo(offset);
  }
  QFile& file() { return _file; }

  qint64 resumeOffset() const override { return _resume; }

  void write(QByteArrayView chunk) override {
    if (!_file.isOpen() || _file.write(chunk.data(), chunk.size()) != chunk.size())
      throw SpoolFileError(
          QStringLiteral("Cannot write %1: %2").arg(_file.fileName(), _file.errorString()));
  }

  void seekTo(qint64 offset) override {
    if (!_file.isOpen() || !_file.seek(offset))
      throw SpoolFileError(
          QStringLiteral("Cannot seek %1 to %2").arg(_file.fileName()).arg(offset));
  }

  void syncToDisk() override {
    if (!_file.isOpen() || !_file.flush() || ::fsync(_file.handle()) != 0)
      throw SpoolFileError(QStringLiteral("Cannot flush %1").arg(_file.fileName()));
  }

  QCoro::Task<void> commit() override {
    using namespace inbound_sink_detail;
    // Durable before the caller acknowledges it: the file's bytes, then (after the rename) the
    // directory entry.
    if (!_file.flush() || ::fsync(_file.handle()) != 0) {
      _file.close();
      throw SpoolFileError(QStringLiteral("Cannot flush %1").arg(_file.fileName()));
    }
    _file.close();
    const QString partialPath = _file.fileName();
    const QString finalName = _sink.uniqueName(_localName);
    const QString key = keyOf(QFileInfo(partialPath).fileName());
    const qint64 length = QFileInfo(partialPath).size();
    // The row goes in before the file appears under its final name, so a file in the spool
    // directory always has its row; a failed rename leaves a row whose file is missing, which the
    // tosser passes over with a warning, and the partial file stays for the next offer.
    QCoro::Task<void> recorded =
        _sink._onReceived(ReceivedSpoolFile{_offeredName, finalName, length});
    co_await recorded;
    if (!QFile::rename(partialPath, safeJoin(_sink._dir, finalName)))
      throw SpoolFileError(
          QStringLiteral("Cannot move %1 into the spool as %2").arg(partialPath, finalName));
    syncDirectory(_sink._dir);
    _sink.recordCommitted(key);
  }

  QCoro::Task<void> hold() override {
    using namespace inbound_sink_detail;
    closeQuietly(_file);
    const QString path = _file.fileName();
    if (QFile::exists(path) && !path.endsWith(kHeldSuffix))
      QFile::rename(path, path.left(path.size() - 5) + kHeldSuffix);
    co_return;
  }

  QCoro::Task<void> abort() override {
    using namespace inbound_sink_detail;
    closeQuietly(_file);
    const QFileInfo info(_file.fileName());
    if (info.exists() && info.size() == 0) QFile::remove(info.filePath());
    co_return;
  }

 private:
  FileSpoolSink& _sink;
  QString _localName;
  QString _offeredName;
  QFile _file;
  qint64 _resume = 0;
};

FileSpoolSink::FileSpoolSink(QString spoolDir, FreeSpaceProbe freeSpace,
                             ReceivedCallback onReceived, const Clock* clock)
    : _dir(std::move(spoolDir)),
      _freeSpace(std::move(freeSpace)),
      _onReceived(std::move(onReceived)),
      _clock(clock ? clock : &SystemClock::instance()) {
  sweep();
  _spoolBytes = inbound_sink_detail::dirBytes(_dir) + inbound_sink_detail::dirBytes(partialDir());
}

FileSpoolSink::~FileSpoolSink() = default;

QString FileSpoolSink::partialDir() const {
  return _dir + u'/' + inbound_sink_detail::kPartialDir;
}
QString FileSpoolSink::keysPath() const {
  return _dir + u'/' + inbound_sink_detail::kKeysFile;
}

QString FileSpoolSink::fnv32(const QString& text) {
  quint32 hash = 0x811C9DC5u;
  for (const QChar unit : text) {
    hash ^= unit.unicode();
    hash *= 0x01000193u;
  }
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString FileSpoolSink::offerKey(const QString& name, qint64 size, qint64 time,
                                const QString& offeredName) {
  QString key = QStringLiteral("%1.%2.%3").arg(name).arg(size).arg(time);
  if (offeredName != name) key += u'.' + fnv32(offeredName);
  return key;
}

// Partial files are only ever swept inside ".partial": the spool directory itself also holds
// queued outbound files, whose names are not ours to judge.
void FileSpoolSink::sweep() {
  using namespace inbound_sink_detail;
  const QDir partial(partialDir());
  if (!partial.exists()) return;
  const qint64 cutoff = _clock->nowMillis() - partialMaxAgeMillis;
  const auto filters = QDir::Files | QDir::Hidden | QDir::System;
  for (const auto& info : partial.entryInfoList(filters)) {
    if (info.fileName().endsWith(kHeldSuffix)) continue;
    if (info.lastModified().toMSecsSinceEpoch() < cutoff) QFile::remove(info.filePath());
  }
  QFileInfoList parts;
  qint64 total = 0;
  for (const auto& info : partial.entryInfoList(filters)) {
    if (info.fileName().endsWith(kHeldSuffix)) continue;
    parts.append(info);
    total += info.size();
  }
  std::stable_sort(parts.begin(), parts.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return a.lastModified() < b.lastModified();
  });
  for (const auto& info : parts) {
    if (total <= maxPartialBytes) break;
    if (QFile::remove(info.filePath())) total -= info.size();
  }
}

bool FileSpoolSink::hasRoom(qint64 n) const {
  if (_sessionBytes + n > maxSessionBytes) return false;
  if (_spoolBytes + _sessionBytes + n > maxSpoolBytes) return false;
  const auto free = _freeSpace ? _freeSpace(_dir) : std::nullopt;
  return !free || n + minFreeBytes <= *free;
}

QCoro::Task<std::unique_ptr<InboundFile>> FileSpoolSink::begin(QString name, qint64 size,
                                                               qint64 time, QString offeredName) {
  using namespace inbound_sink_detail;
  if (size > maxFileBytes || size < 0) co_return std::unique_ptr<InboundFile>();
  if (!QDir().mkpath(partialDir()))
    throw SpoolFileError(QStringLiteral("Cannot create %1").arg(partialDir()));
  const QString key = offerKey(name, size, time, offeredName);
  const QString heldPath = safeJoin(partialDir(), key + kHeldSuffix);
  const QString path =
      QFile::exists(heldPath) ? heldPath : safeJoin(partialDir(), key + kPartSuffix);
  auto file = std::make_unique<SpoolPartialFile>(*this, name, offeredName, path);
  if (!file->open())
    throw SpoolFileError(
        QStringLiteral("Cannot open %1: %2").arg(path, file->file().errorString()));
  qint64 held = file->file().size();
  if (size < held) {
    if (!file->file().resize(0))
      throw SpoolFileError(QStringLiteral("Cannot truncate %1").arg(path));
    held = 0;
  }
  if (!hasRoom(size - held)) {
    file->file().close();
    co_return std::unique_ptr<InboundFile>();
  }
  _sessionBytes += size - held;
  file->startAt(held);
  co_return std::unique_ptr<InboundFile>(std::move(file));
}

bool FileSpoolSink::wasCommitted(const QString& name, qint64 size, qint64 time,
                                 const QString& offeredName) {
  return keys().contains(offerKey(name, size, time, offeredName));
}

QString FileSpoolSink::uniqueName(const QString& name) const {
  auto existsInSpool = [&](const QString& candidate) {
    return QFileInfo::exists(safeJoin(_dir, candidate));
  };
  if (!existsInSpool(name)) return name;
  const auto dot = name.lastIndexOf(u'.');
  const bool split = dot > 0;
  const QString stem = split ? name.left(dot) : name;
  const QString ext = split ? name.mid(dot) : QString();
  for (int counter = 1;; ++counter) {
    const QString candidate = stem + u'_' + QString::number(counter) + ext;
    if (!existsInSpool(candidate)) return candidate;
  }
}

QStringList& FileSpoolSink::keys() {
  if (_keys) return *_keys;
  _keys.emplace();
  QFile file(keysPath());
  if (!file.open(QIODevice::ReadOnly)) return *_keys;
  try {
    const Json json = parseJsonUtf8(file.readAll());
    if (json.is_array()) {
      for (const auto& item : json)
        if (item.is_string()) _keys->append(QString::fromStdString(item.get<std::string>()));
    }
  } catch (const std::exception&) {
    _keys->clear();
  }
  return *_keys;
}

void FileSpoolSink::recordCommitted(const QString& key) {
  auto& list = keys();
  list.removeAll(key);
  list.append(key);
  while (list.size() > maxCommittedKeys) list.removeFirst();
  Json json = Json::array();
  for (const auto& k : list) json.push_back(k.toStdString());
  const QString tmp = keysPath() + QStringLiteral(".tmp");
  QFile out(tmp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  const QByteArray bytes = writeJsonUtf8(json);
  const bool written = out.write(bytes) == bytes.size() && out.flush();
  out.close();
  if (!written) return;
  QFile::remove(keysPath());
  QFile::rename(tmp, keysPath());
}

QCoro::Task<QStringList> FileSpoolSink::commitHeld() {
  using namespace inbound_sink_detail;
  QStringList committed;
  const QDir partial(partialDir());
  if (!partial.exists()) co_return committed;
  const auto entries = partial.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const auto& info : entries) {
    const QString fileName = info.fileName();
    if (!fileName.endsWith(kHeldSuffix)) continue;
    const qint64 length = info.size();
    const auto localName = completeKeyName(fileName, length);
    if (!localName) continue;
    const QString finalName = uniqueName(*localName);
    QCoro::Task<void> recorded = _onReceived(ReceivedSpoolFile{finalName, finalName, length});
    co_await recorded;
    if (!QFile::rename(info.filePath(), safeJoin(_dir, finalName))) continue;
    recordCommitted(keyOf(fileName));
    committed.append(finalName);
  }
  co_return QStringList(committed);
}

}  // namespace lw
