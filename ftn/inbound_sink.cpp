#include "ftn/inbound_sink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/async.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "core/runtime/private_files.h"
#include "core/runtime/queued_settle.h"
#include "core/runtime/safe_join.h"
#include "core/runtime/uncaught.h"
#include "core/text/regex.h"

namespace lw {

namespace {
namespace inbound_sink_detail {

const QString kPartialDir = QStringLiteral(".partial");
const QString kKeysFile = QStringLiteral(".committed-keys.json");
const QString kPartSuffix = QStringLiteral(".part");
const QString kHeldSuffix = QStringLiteral(".held");
const QString kJournalSuffix = QStringLiteral(".commit");
// Beside a held file that a session left idle when it ended before the sender's proof.
const QString kKeptSuffix = QStringLiteral(".kept");
// How the outbound spool names the files attached to a netmail: "att-<stem>-<n>-<file name>".
const QString kAttachmentPrefix = QStringLiteral("att-");
// A group journal: "group-<n>.commit" (a received file's journal is "<name>.<size>.<time>.commit").
const QString kGroupPrefix = QStringLiteral("group-");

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

// Runs blocking disk work (syncs, renames, atomic writes) on a worker thread and resumes the caller
// on the event loop with its result; without an application object it runs at once. The work
// touches files only, never the sink's state.
template <typename T>
QCoro::Task<T> onDiskThread(std::function<T()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) co_return work();
  Completer<T> done;
  QCoro::Task<T> waiting = done.task();
  QThreadPool::globalInstance()->start(
      [work = std::move(work), done = std::move(done), app]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
          value.emplace(work());
        } catch (...) {
          error = std::current_exception();
        }
        settleQueued(app, std::move(done), std::move(value), error);
      });
  co_return co_await std::move(waiting);
}

// Bytes written to a file between two pushes of its data towards the disk while it is received,
// so that the sync at its end finds little left to do.
constexpr qint64 kWritebackBytes = 8 * 1024 * 1024;

void closeQuietly(QFile& file) {
  if (file.isOpen()) {
    file.flush();
    file.close();
  }
}

// Opens `file` for reading and writing, made (private) when missing, and its folder made again
// when it was removed since the sink made it.
bool openInFolder(QFile& file, const QString& folder) {
  return file.open(QIODevice::ReadWrite, kPrivateFileMode) ||
         (makePrivateFolders(folder) && file.open(QIODevice::ReadWrite, kPrivateFileMode));
}

SpoolFileError cannotOpen(const QFile& file) {
  return SpoolFileError(
      QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
}

// A new partial file, made empty off the event loop while our M_GET travels to the sender: on some
// file systems finding a free inode takes longer than the sender takes to answer, and made on the
// event loop it held up every small file. Whoever needs the file first makes it: a disk thread
// that has not started yet leaves that to the event loop rather than keep it waiting.
class PendingPartial {
 public:
  PendingPartial(QString path, QString folder)
      : _path(std::move(path)), _folder(std::move(folder)) {}

  void make() {
    if (_claimed.exchange(true)) return;
    QFile file(_path);
    openInFolder(file, _folder);
    file.close();
    _made.release();
  }

  // Once this returns, the file exists (or could not be made, which opening it then reports).
  void await() {
    make();
    _made.acquire();
    _made.release();
  }

 private:
  const QString _path;
  const QString _folder;
  std::atomic<bool> _claimed{false};
  QSemaphore _made;
};

}  // namespace inbound_sink_detail
}  // namespace

// The committed keys' file, written from the event loop and from disk threads. Each write carries
// the version of the list it holds, and a write older than one already made is dropped: a list
// that a disk thread took before a later change (a forgotten key) never lands over that change.
class FileSpoolSink::KeysFile {
 public:
  explicit KeysFile(QString path) : _path(std::move(path)) {}

  // Writes the list of `version` atomically, unless a later version is in the file already; true
  // when this call wrote it. FileWriteError when the write fails.
  bool write(quint64 version, const QByteArray& bytes) {
    const std::lock_guard<std::mutex> hold(_writing);
    if (version <= _written) return false;
    writeFileAtomically(_path, bytes);
    _written = version;
    return true;
  }

 private:
  const QString _path;
  std::mutex _writing;
  quint64 _written = 0;
};

class SpoolPartialFile final : public InboundFile {
 public:
  SpoolPartialFile(FileSpoolSink& sink, QString localName, QString offeredName, QString path)
      : _sink(sink),
        _localName(std::move(localName)),
        _offeredName(std::move(offeredName)),
        _file(std::move(path)) {}
  bool open(const QString& folder) { return inbound_sink_detail::openInFolder(_file, folder); }
  void startAt(qint64 offset) {
    _resume = offset;
    seekTo(offset);
  }
  // A new file starts empty; it is made on a disk thread and opened when first needed. The disk
  // thread is started on the event loop's next turn: begin()'s caller answers the offer first.
  void startNew(QString folder) {
    auto pending =
        std::make_shared<inbound_sink_detail::PendingPartial>(_file.fileName(), std::move(folder));
    auto make = [pending] { QThreadPool::globalInstance()->start([pending] { pending->make(); }); };
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, make, Qt::QueuedConnection);
    else
      make();
    _pending = std::move(pending);
  }
  QFile& file() { return _file; }

  qint64 resumeOffset() const override { return _resume; }

  void write(QByteArrayView chunk) override {
    openPending();
    if (!_file.isOpen() || _file.write(chunk.data(), chunk.size()) != chunk.size())
      throw SpoolFileError(
          QStringLiteral("Cannot write %1: %2").arg(_file.fileName(), _file.errorString()));
    _unpushed += chunk.size();
    if (_unpushed >= inbound_sink_detail::kWritebackBytes) {
      // A large file: its data starts to the disk while the rest arrives.
      _unpushed = 0;
      const int handle = duplicateHandle(_file);
      if (handle >= 0)
        QThreadPool::globalInstance()->start([handle] { startHandleWriteback(handle); });
    }
  }

  void seekTo(qint64 offset) override {
    openPending();
    if (!_file.isOpen() || !_file.seek(offset))
      throw SpoolFileError(
          QStringLiteral("Cannot seek %1 to %2").arg(_file.fileName(), QString::number(offset)));
  }

  QCoro::Task<void> secureHeld() override {
    openPending();
    auto securing = _sink.secureHeld(_file);
    co_await securing;
  }

  void seal() override {
    openPending();
    if (!_file.isOpen()) return;  // sealed or held already
    // commitGroup() syncs the data with the rest of its group.
    _syncHandle = duplicateHandle(_file);
    const bool flushed = _syncHandle >= 0;
    const QString why = _file.errorString();
    _file.close();
    if (!flushed)
      throw SpoolFileError(QStringLiteral("Cannot flush ") + _file.fileName() +
                           QStringLiteral(": ") + why);
  }

  // The handle whose data the group's commit syncs (and closes); -1 for a held file, whose data
  // is on disk already.
  int takeSyncHandle() { return std::exchange(_syncHandle, -1); }

  ~SpoolPartialFile() override { closeSyncHandle(); }

  QCoro::Task<void> commit() override {
    auto committing = _sink.commitGroup({this});
    co_await committing;
  }

  const QString& localName() const { return _localName; }
  const QString& offeredName() const { return _offeredName; }

  QCoro::Task<void> hold() override {
    awaitPending();
    using namespace inbound_sink_detail;
    if (_file.isOpen()) syncFile(_file);  // a held file is complete: it reaches the disk first
    closeQuietly(_file);
    closeSyncHandle();
    QString path = _file.fileName();
    if (QFile::exists(path) && !path.endsWith(kHeldSuffix)) {
      try {
        // Failing leaves the ".part", which a later offer resumes just as well.
        moveFileDurably(path, path.left(path.size() - 5) + kHeldSuffix, true);
        path = path.left(path.size() - 5) + kHeldSuffix;
      } catch (const FileWriteError&) {}
    }
    // The session ended before the proof: the file waits for the sender's re-offer, as opposed
    // to one that a crash cut off. A marker lost to a power failure only makes the next exchange
    // commit the file at its start.
    if (path.endsWith(kHeldSuffix) && QFile::exists(path)) {
      QFile marker(keyOf(path) + kKeptSuffix);
      if (marker.open(QIODevice::WriteOnly, kPrivateFileMode)) marker.close();
    }
    co_return;
  }

  QCoro::Task<void> abort() override {
    awaitPending();
    using namespace inbound_sink_detail;
    closeQuietly(_file);
    closeSyncHandle();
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
  qint64 _unpushed = 0;
  int _syncHandle = -1;  // from seal() until the group's commit takes it
  std::shared_ptr<inbound_sink_detail::PendingPartial> _pending;  // until the new file is opened

  // Waits until a new file exists, without opening it (nothing more will be written to it).
  void awaitPending() {
    if (const auto pending = std::exchange(_pending, nullptr)) pending->await();
  }

  void openPending() {
    const auto pending = std::exchange(_pending, nullptr);
    if (!pending) return;
    pending->await();
    if (!_file.open(QIODevice::ReadWrite)) throw inbound_sink_detail::cannotOpen(_file);
  }

  void closeSyncHandle() {
    const int handle = std::exchange(_syncHandle, -1);
    if (handle >= 0) syncHandleData(handle, _file.fileName());  // never left unsynced
  }
};

FileSpoolSink::FileSpoolSink(QString spoolDir, FreeSpaceProbe freeSpace,
                             ReceivedCallback onReceived, const Clock* clock, Ledger ledger)
    : _dir(std::move(spoolDir)),
      _freeSpace(std::move(freeSpace)),
      _onReceived(std::move(onReceived)),
      _clock(clock ? clock : &SystemClock::instance()),
      _ledger(std::move(ledger)),
      _keysFile(std::make_shared<KeysFile>(keysPath())) {
  loadJournals();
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
  QString key = name + u'.' + QString::number(size) + u'.' + QString::number(time);
  if (offeredName != name) key += u'.' + fnv32(offeredName);
  return key;
}

void FileSpoolSink::sweep() {
  using namespace inbound_sink_detail;
  const auto filters = QDir::Files | QDir::Hidden | QDir::System;
  // Directly in the spool directory: files cut off while being written, among them the temporary
  // ".<name>.part" of an atomic write. A queued outbound attachment keeps the user's file name,
  // which may end in ".part", and a final name that a journal still has to fill stays too.
  for (const auto& info : QDir(_dir).entryInfoList(filters)) {
    const QString fileName = info.fileName();
    if (!fileName.endsWith(kPartSuffix) || fileName.startsWith(kAttachmentPrefix)) continue;
    const bool journalled = std::any_of(_journals.cbegin(), _journals.cend(),
                                        [&](const Journal& j) { return j.file.name == fileName; });
    if (!journalled) QFile::remove(info.filePath());
  }
  const QDir partial(partialDir());
  if (!partial.exists()) return;
  const qint64 cutoff = _clock->nowMillis() - partialMaxAgeMillis;
  // Held files, their markers, journals and the partial files of unfinished commits are never
  // swept by age or size.
  auto kept = [&](const QString& fileName) {
    return fileName.endsWith(kHeldSuffix) || fileName.endsWith(kJournalSuffix) ||
           fileName.endsWith(kKeptSuffix) || _journals.contains(keyOf(fileName));
  };
  for (const auto& info : partial.entryInfoList(filters)) {
    const QString fileName = info.fileName();
    // A received file's key never starts with a dot: ".<name>.part" is the temporary file of a
    // journal write that a crash cut off, and a marker without its held file is left over.
    if ((fileName.startsWith(u'.') && fileName.endsWith(kPartSuffix)) ||
        (fileName.endsWith(kKeptSuffix) &&
         !QFileInfo::exists(safeJoin(partialDir(), keyOf(fileName) + kHeldSuffix)))) {
      QFile::remove(info.filePath());
      continue;
    }
    if (kept(fileName)) continue;
    if (info.lastModified().toMSecsSinceEpoch() < cutoff) QFile::remove(info.filePath());
  }
  QFileInfoList parts;
  qint64 total = 0;
  for (const auto& info : partial.entryInfoList(filters)) {
    if (kept(info.fileName())) continue;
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
  // ".partial" is made once per sink; a folder removed since is made again when the open fails.
  if (!_partialMade && !makePrivateFolders(partialDir()))
    throw SpoolFileError(QStringLiteral("Cannot create %1").arg(partialDir()));
  _partialMade = true;
  const QString key = offerKey(name, size, time, offeredName);
  const QString heldPath = safeJoin(partialDir(), key + kHeldSuffix);
  const bool reopensHeld = QFile::exists(heldPath);
  const QString path = reopensHeld ? heldPath : safeJoin(partialDir(), key + kPartSuffix);
  // A held file taken up again by its offer is in a session once more.
  if (reopensHeld) QFile::remove(keptMarkerPath(key));
  auto file = std::make_unique<SpoolPartialFile>(*this, name, offeredName, path);
  // A file not here yet is made on a disk thread (SpoolPartialFile::startNew); one that is, is
  // resumed after what it holds.
  const bool isNew = !reopensHeld && !QFileInfo::exists(path);
  qint64 held = 0;
  if (!isNew) {
    if (!file->open(partialDir())) throw cannotOpen(file->file());
    held = file->file().size();
    if (size < held) {
      if (!file->file().resize(0))
        throw SpoolFileError(QStringLiteral("Cannot truncate %1").arg(path));
      held = 0;
    }
  }
  if (!hasRoom(size - held)) {
    file->file().close();
    co_return std::unique_ptr<InboundFile>();
  }
  _sessionBytes += size - held;
  if (isNew)
    file->startNew(partialDir());
  else
    file->startAt(held);
  co_return std::unique_ptr<InboundFile>(std::move(file));
}

bool FileSpoolSink::wasCommitted(const QString& name, qint64 size, qint64 time,
                                 const QString& offeredName) {
  keys();
  return _keySet.contains(offerKey(name, size, time, offeredName));
}

QString FileSpoolSink::uniqueName(const QString& name) const {
  auto existsInSpool = [&](const QString& candidate) {
    const QString path = safeJoin(_dir, candidate);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return true;
    // A name an unfinished commit will put in place is taken too.
    for (const Journal& j : _journals)
      if (j.file.name == candidate) return true;
    return false;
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
  _keySet.clear();
  QFile file(keysPath());
  if (!file.open(QIODevice::ReadOnly)) return *_keys;
  try {
    const Json json = parseJsonUtf8(file.readAll());
    if (json.is_array()) {
      // A key listed twice counts where it was listed last, as a commit moves its key to the end.
      for (auto item = json.rbegin(); item != json.rend(); ++item) {
        if (!item->is_string()) continue;
        const QString key = QString::fromStdString(item->get<std::string>());
        if (_keySet.contains(key)) continue;
        _keySet.insert(key);
        _keys->prepend(key);
      }
    }
  } catch (const std::exception&) {
    _keys->clear();
    _keySet.clear();
  }
  return *_keys;
}

void FileSpoolSink::forgetCommitted(const QString& name, qint64 size, qint64 time,
                                    const QString& offeredName) {
  const QString key = offerKey(name, size, time, offeredName);
  if (keys().removeAll(key) == 0) return;
  _keySet.remove(key);
  ++_keysVersion;
  saveKeys();
}

void FileSpoolSink::recordCommitted(const QString& key, bool save) {
  auto& list = keys();
  if (_keySet.contains(key)) list.removeAll(key);
  list.append(key);
  _keySet.insert(key);
  while (list.size() > maxCommittedKeys) _keySet.remove(list.takeFirst());
  ++_keysVersion;
  if (save) saveKeys();
}

QByteArray FileSpoolSink::keysBytes() {
  return keysBytesOf(keys());
}

QByteArray FileSpoolSink::keysBytesOf(const QStringList& keys) {
  Json json = Json::array();
  for (const auto& k : keys) json.push_back(k.toStdString());
  return writeJsonUtf8(json);
}

bool FileSpoolSink::saveKeys() {
  // Written beside the list and renamed over it: a failure or a crash leaves the old list whole.
  // The list in memory stays updated either way; the next commit writes it again.
  try {
    _keysFile->write(_keysVersion, keysBytes());
    return true;
  } catch (const FileWriteError&) {
    reportUncaught(QStringLiteral("received keys of ") + _dir, std::current_exception());
    return false;
  }
}

QCoro::Task<QStringList> FileSpoolSink::commitHeld() {
  using namespace inbound_sink_detail;
  QStringList committed;
  const QDir partial(partialDir());
  if (!partial.exists()) co_return committed;
  // One at a time: a file that fails is passed over, the others still go in.
  const auto entries = partial.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const auto& info : entries) {
    const QString fileName = info.fileName();
    if (!fileName.endsWith(kHeldSuffix)) continue;
    const qint64 length = info.size();
    const auto localName = completeKeyName(fileName, length);
    if (!localName) continue;
    // The offer is no longer known: the final name stands for the name as offered.
    try {
      auto committing = commitFile(info.filePath(), *localName, QString());
      committed.append(co_await committing);
    } catch (const SpoolFileError&) {
      continue;  // a file-system failure passes the file over; its journal, if any, stays
    }
  }
  co_return QStringList(committed);
}

// The durability step before an ND acknowledgement, the one place where a received file is made
// to outlive the sender's copy. In this order:
//   1. the file's data is synced to disk, and the file is closed (it is complete);
//   2. "<key>.part" is renamed to "<key>.held" (a file reopened from ".held" keeps its name);
//   3. ".partial" is synced, so that the new name survives a power loss.
// Only then may the M_GOT go out. From here on, a crash leaves a complete held file without its
// "kept" marker, which reconcile() commits at the next exchange's start.
QCoro::Task<void> FileSpoolSink::secureHeld(QFile& file) {
  using namespace inbound_sink_detail;
  const QString path = file.fileName();
  const int handle = file.isOpen() ? duplicateHandle(file) : -1;
  const QString why = file.errorString();
  file.close();
  if (handle < 0)
    throw SpoolFileError(QStringLiteral("Cannot flush ") + path + QStringLiteral(": ") + why);
  const bool reopened = path.endsWith(kHeldSuffix);
  const QString held = reopened ? path : path.left(path.size() - kPartSuffix.size()) + kHeldSuffix;
  auto securing = onDiskThread<QString>([handle, path, held, reopened]() -> QString {
    if (!syncHandleData(handle, path)) return QStringLiteral("Cannot flush ") + path;
    if (reopened) return QString();
    try {
      moveFileDurably(path, held, true);  // steps 2 and 3
    } catch (const FileWriteError& e) {
      return QStringLiteral("Cannot hold ") + path + QStringLiteral(": ") + e.message();
    }
    return QString();
  });
  const QString failure = co_await securing;
  if (!failure.isEmpty()) throw SpoolFileError(failure);
  file.setFileName(held);
}

QString FileSpoolSink::keptMarkerPath(const QString& key) const {
  return safeJoin(partialDir(), key + inbound_sink_detail::kKeptSuffix);
}

QString FileSpoolSink::journalPath(const QString& key) const {
  return safeJoin(partialDir(), key + inbound_sink_detail::kJournalSuffix);
}

namespace {
namespace inbound_sink_detail {
Json journalJson(const QString& key, const QString& partialName, const ReceivedSpoolFile& file,
                 bool recorded) {
  Json json = Json::object();
  json["key"] = key.toStdString();
  json["partial"] = partialName.toStdString();
  json["wireName"] = file.wireName.toStdString();
  json["name"] = file.name.toStdString();
  json["size"] = file.size;
  json["recorded"] = recorded;
  return json;
}
}  // namespace inbound_sink_detail
}  // namespace

QCoro::Task<void> FileSpoolSink::journalToDisk(QString path, QByteArray bytes,
                                               QList<std::pair<int, QString>> dataSyncs) {
  auto writing = inbound_sink_detail::onDiskThread<QString>([path, bytes, dataSyncs]() {
    QString failure;
    // The data syncs and the journal's own go together, the journal on a kept helper thread.
    static QThreadPool* const helper = [] {
      auto* p = new QThreadPool;  // lives as long as the process; its threads expire when idle
      p->setMaxThreadCount(8);
      return p;
    }();
    QSemaphore written;
    helper->start([&] {
      try {
        // A new journal goes straight under its name: one that a crash cut short does not parse
        // and names no file, and nothing was recorded before it reached the disk. One that is
        // there already (rewritten after a failed move, or a leftover) is replaced whole.
        if (!writeNewFileDurably(path, bytes)) writeFileAtomically(path, bytes);
      } catch (const FileWriteError& e) {
        failure = e.message();
      }
      written.release();
    });
    const QList<qsizetype> failed = syncHandlesData(dataSyncs);
    written.acquire();
    if (!failed.isEmpty()) failure = QStringLiteral("Cannot flush ") + dataSyncs[failed[0]].second;
    return failure;
  });
  const QString failure = co_await writing;
  if (!failure.isEmpty()) throw SpoolFileError(failure);
}

QCoro::Task<void> FileSpoolSink::writeGroupJournal(QString fileName, QList<Journal> entries,
                                                   QList<std::pair<int, QString>> dataSyncs) {
  Json list = Json::array();
  for (const Journal& j : entries) {
    list.push_back(inbound_sink_detail::journalJson(j.key, j.partialName, j.file, j.recorded));
    _journals.insert(j.key, j);
  }
  Json json = Json::object();
  json["entries"] = std::move(list);
  auto writing =
      journalToDisk(safeJoin(partialDir(), fileName), writeJsonUtf8(json), std::move(dataSyncs));
  co_await writing;
}

QCoro::Task<void> FileSpoolSink::writeJournal(Journal journal,
                                              QList<std::pair<int, QString>> dataSyncs) {
  const Json json = inbound_sink_detail::journalJson(journal.key, journal.partialName, journal.file,
                                                     journal.recorded);
  _journals.insert(journal.key, journal);
  auto writing = journalToDisk(journalPath(journal.key), writeJsonUtf8(json), std::move(dataSyncs));
  co_await writing;
}

void FileSpoolSink::dropJournal(const QString& key, bool sync) {
  const QString group = _journals.value(key).groupFile;
  _journals.remove(key);
  if (!group.isEmpty()) {
    // A group journal goes with its last entry.
    for (const Journal& j : std::as_const(_journals))
      if (j.groupFile == group) return;
  }
  const QString path = group.isEmpty() ? journalPath(key) : safeJoin(partialDir(), group);
  if (QFile::remove(path) && sync) syncDirectory(partialDir());
}

void FileSpoolSink::loadJournals() {
  using namespace inbound_sink_detail;
  const QDir partial(partialDir());
  if (!partial.exists()) return;
  const auto entries =
      partial.entryInfoList({QStringLiteral("*") + kJournalSuffix}, QDir::Files | QDir::Hidden);
  auto entryOf = [&](const Json& json, const QString& groupFile) {
    Journal j;
    j.key = jsonToString(json.at("key"));
    j.partialName = jsonToString(json.at("partial"));
    j.file.wireName = jsonToString(json.at("wireName"));
    j.file.name = jsonToString(json.at("name"));
    j.file.size = json.at("size").get<qint64>();
    j.recorded = json.at("recorded").get<bool>();
    j.groupFile = groupFile;
    // A journal names files inside this spool only; anything else is not ours.
    if (keyOf(j.partialName) != j.key || j.key.startsWith(u'.')) return;
    safeJoin(partialDir(), j.partialName);
    safeJoin(_dir, j.file.name);
    _journals.insert(j.key, j);
  };
  for (const auto& info : entries) {
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    Json json;
    try {
      json = parseJsonUtf8(file.readAll());
    } catch (const std::exception&) {
      // Cut short by a crash while it was first written (a journal is written straight under its
      // name, and rewritten only whole): nothing was recorded on it, as that waits for the
      // journal to be on disk, and its files wait in ".partial" for a resume.
      file.close();
      QFile::remove(info.filePath());
      continue;
    }
    try {
      if (info.fileName().startsWith(kGroupPrefix) && json.is_object() &&
          json.contains("entries")) {
        for (const Json& entry : json.at("entries")) {
          try {
            entryOf(entry, info.fileName());
          } catch (const std::exception&) {}
        }
        continue;
      }
      Journal j;
      j.key = jsonToString(json.at("key"));
      j.partialName = jsonToString(json.at("partial"));
      j.file.wireName = jsonToString(json.at("wireName"));
      j.file.name = jsonToString(json.at("name"));
      j.file.size = json.at("size").get<qint64>();
      j.recorded = json.at("recorded").get<bool>();
      // A journal names files inside this spool only; anything else is not ours.
      if (j.key + kJournalSuffix != info.fileName() || keyOf(j.partialName) != j.key) continue;
      safeJoin(partialDir(), j.partialName);
      safeJoin(_dir, j.file.name);
      _journals.insert(j.key, j);
    } catch (const std::exception&) {
      // A journal that parses but does not read as one holds no file; it is left for the user to
      // look at.
    }
  }
}

QCoro::Task<QString> FileSpoolSink::commitFile(QString partialPath, QString localName,
                                               QString wireName) {
  auto committing = commitFiles({Pending{partialPath, localName, wireName}});
  const QStringList names = co_await committing;
  co_return names.value(0);
}

QCoro::Task<QStringList> FileSpoolSink::commitGroup(QList<InboundFile*> files) {
  QList<SpoolPartialFile*> ours;
  for (InboundFile* f : files) {
    auto* file = dynamic_cast<SpoolPartialFile*>(f);
    if (!file) throw StateError(QStringLiteral("A file of another sink cannot be committed here"));
    ours.append(file);
  }
  QList<Pending> pending;
  for (SpoolPartialFile* file : ours) {
    file->seal();
    Pending p{file->file().fileName(), file->localName(), file->offeredName()};
    p.syncHandle = file->takeSyncHandle();
    pending.append(p);
  }
  auto committing = commitFiles(std::move(pending));
  co_return co_await committing;
}

// One group's commit, in this order (a crash between any two steps is covered as noted):
//   1. the files' data is synced, all together, and the journal that names each file's partial
//      file, final name and offer is written and synced beside it (before: nothing recorded, the
//      partial files wait for a resume);
//   2. the records go in, all in one call (before: reconcile() asks the ledger, finds nothing
//      recorded and drops the journal);
//   3. each file moves under its final name, unsynced (before: reconcile() finds the record and
//      moves the file);
//   4. the committed keys are written once, and both folders are synced once (before: the
//      journal finishes the move and the keys);
//   5. the journal goes, unsynced: a journal that a power loss brings back finds its files in
//      place and only records their keys again.
// Steps 1, 3 and 4 run on a worker thread; the state here changes on the event loop only.
QCoro::Task<QStringList> FileSpoolSink::commitFiles(QList<Pending> files) {
  using namespace inbound_sink_detail;
  QStringList names;
  QList<Journal> group;
  QList<qsizetype> slotOf;  // the index in `names` of each entry of `group`
  QList<std::pair<int, QString>> dataSyncs;
  for (const Pending& p : files)
    if (p.syncHandle >= 0) dataSyncs.append({p.syncHandle, p.partialPath});
  auto syncOnly = [&]() -> QCoro::Task<void> {
    // Data whose journal step never comes is still synced, and its handles closed.
    if (dataSyncs.isEmpty()) co_return;
    auto syncing = inbound_sink_detail::onDiskThread<bool>(
        [handles = std::exchange(dataSyncs, {})] { return syncHandlesData(handles).isEmpty(); });
    co_await syncing;
  };
  for (const Pending& p : files) {
    names.append(QString());
    const QString key = keyOf(QFileInfo(p.partialPath).fileName());
    if (_journals.contains(key)) {
      // An earlier commit of this offer was cut off: finish it first.
      const Journal earlier = _journals.value(key);
      auto finishing = finish(earlier);
      const Finished done = co_await finishing;
      if (done == Finished::completed) {
        names.last() = earlier.file.name;
        continue;
      }
      if (done == Finished::pending) {
        for (const Journal& j : std::as_const(group)) _journals.remove(j.key);
        auto syncing = syncOnly();
        co_await syncing;
        throw SpoolFileError(QStringLiteral("An earlier commit of ") + p.localName +
                             QStringLiteral(" is still unfinished"));
      }
    }
    // From here on a crash leaves a file for reconcile(), not one waiting idle for a re-offer.
    // Only a held file has a marker (begin() takes up a held file before it makes a ".part", and
    // the sweep removes a marker whose held file is gone).
    if (p.partialPath.endsWith(kHeldSuffix)) QFile::remove(keptMarkerPath(key));
    Journal journal;
    journal.key = key;
    journal.partialName = QFileInfo(p.partialPath).fileName();
    const QString finalName = uniqueName(p.localName);
    journal.file = ReceivedSpoolFile{p.wireName.isEmpty() ? finalName : p.wireName, finalName,
                                     QFileInfo(p.partialPath).size()};
    _journals.insert(key, journal);  // the next file of the group gets another name
    group.append(journal);
    slotOf.append(names.size() - 1);
  }
  if (group.isEmpty()) {
    auto syncing = syncOnly();
    co_await syncing;
    co_return names;
  }

  // 1. A lone file keeps a journal of its own.
  const bool single = group.size() == 1;
  const QString groupFile = single ? QString()
                                   : kGroupPrefix + QString::number(_clock->nowMillis()) + u'-' +
                                         QString::number(++_groupCounter) + kJournalSuffix;
  for (Journal& j : group) j.groupFile = groupFile;
  std::exception_ptr journalFailure;
  try {
    if (single) {
      auto writing = writeJournal(group.first(), std::exchange(dataSyncs, {}));
      co_await writing;
    } else {
      auto writing = writeGroupJournal(groupFile, group, std::exchange(dataSyncs, {}));
      co_await writing;
    }
  } catch (...) {
    journalFailure = std::current_exception();
  }
  if (journalFailure) {
    // Nothing is recorded: a journal that did reach the disk goes again.
    for (const Journal& j : std::as_const(group)) dropJournal(j.key);
    std::rethrow_exception(journalFailure);
  }

  // 2. The records go in before any file appears under its final name, so a file in the spool
  // directory always has its record.
  QList<ReceivedSpoolFile> records;
  for (const Journal& j : std::as_const(group)) records.append(j.file);
  std::exception_ptr recordFailure;
  try {
    if (_onGroup && !single) {
      QCoro::Task<void> recorded = _onGroup(records);
      co_await recorded;
    } else {
      for (const ReceivedSpoolFile& f : std::as_const(records)) {
        QCoro::Task<void> recorded = _onReceived(f);
        co_await recorded;
      }
    }
  } catch (...) {
    recordFailure = std::current_exception();
  }
  if (recordFailure) {
    // A group records all or none; file by file, the ones recorded keep their journal entry
    // "recording", which reconciliation settles with the ledger.
    if (_onGroup || single)
      for (const Journal& j : std::as_const(group)) dropJournal(j.key);
    std::rethrow_exception(recordFailure);
  }
  for (Journal& j : group) {
    j.recorded = true;
    _journals[j.key].recorded = true;
  }

  // 3. The moves.
  QList<std::pair<QString, QString>> moves;
  for (const Journal& j : std::as_const(group))
    moves.append({safeJoin(partialDir(), j.partialName), safeJoin(_dir, j.file.name)});
  auto moving = onDiskThread<QStringList>([moves]() {
    QStringList errors;  // one per move, empty when it went
    for (const auto& [from, to] : moves) {
      try {
        moveFileUnsynced(from, to);
        errors.append(QString());
      } catch (const FileWriteError& e) {
        errors.append(e.message());
      }
    }
    return errors;
  });
  const QStringList moveErrors = co_await moving;
  QList<Journal> failed;
  QString failure;
  for (qsizetype i = 0; i < group.size(); ++i) {
    const Journal& j = group[i];
    if (moveErrors.value(i).isEmpty()) {
      names[slotOf[i]] = j.file.name;
      continue;
    }
    failed.append(j);
    if (failure.isEmpty())
      failure = QStringLiteral("Cannot move ") + moves[i].first +
                QStringLiteral(" into the spool as ") + j.file.name + QStringLiteral(": ") +
                moveErrors[i];
  }

  // 4. Keys, then the folders.
  for (const Journal& j : std::as_const(group))
    if (!failed.contains(j)) recordCommitted(j.key, false);
  // The list is turned into text on the worker (a copy of the list; the sink's own may change).
  const QStringList keys = this->keys();
  const quint64 version = _keysVersion;
  const QString spoolDir = _dir, partial = partialDir();
  auto syncing = onDiskThread<std::pair<QString, bool>>(
      [keys, version, keysFile = _keysFile, spoolDir, partial]() {
        QString keysError;
        bool folderSynced = false;
        try {
          // Its rename syncs the spool folder; when a later list went first, it is synced here.
          folderSynced = keysFile->write(version, keysBytesOf(keys));
        } catch (const FileWriteError& e) {
          keysError = e.message();
        }
        const bool synced = (folderSynced || syncDirectory(spoolDir)) && syncDirectory(partial);
        return std::pair<QString, bool>(keysError, synced);
      });
  const auto [keysError, synced] = co_await syncing;
  if (!keysError.isEmpty())
    reportUncaught(QStringLiteral("received keys of ") + _dir,
                   std::make_exception_ptr(SpoolFileError(keysError)));
  if (!synced) {
    // The files are in place with their records; the journal stays until a commit or a
    // reconciliation finishes them.
    throw SpoolFileError(QStringLiteral("Cannot sync the folders of ") + _dir);
  }

  // 5. The journal.
  if (!failed.isEmpty()) {
    // What failed to move stays journalled as recorded, for a repeated commit or the next start.
    try {
      for (const Journal& j : std::as_const(group))
        if (!failed.contains(j)) _journals.remove(j.key);
      if (single) {
        auto writing = writeJournal(failed.first());
        co_await writing;
      } else {
        auto writing = writeGroupJournal(groupFile, failed);
        co_await writing;
      }
    } catch (const SpoolFileError&) {
      reportUncaught(QStringLiteral("commit journal"), std::current_exception());
    }
    throw SpoolFileError(failure);
  }
  for (const Journal& j : std::as_const(group)) dropJournal(j.key, false);
  co_return names;
}

QCoro::Task<FileSpoolSink::Finished> FileSpoolSink::finish(Journal journal) {
  using namespace inbound_sink_detail;
  const QString finalPath = safeJoin(_dir, journal.file.name);
  QString partialPath = safeJoin(partialDir(), journal.partialName);
  if (!QFileInfo::exists(partialPath)) {
    // The file may have been held (".part" became ".held") since.
    for (const QString& suffix : {kPartSuffix, kHeldSuffix}) {
      const QString other = safeJoin(partialDir(), journal.key + suffix);
      if (QFileInfo::exists(other)) partialPath = other;
    }
  }
  if (!journal.recorded) {
    if (!_ledger.isRecorded) co_return Finished::pending;
    auto asking = _ledger.isRecorded(journal.file);
    if (!co_await asking) {
      dropJournal(journal.key);  // nothing was recorded; the partial file stays for a resume
      co_return Finished::dropped;
    }
    journal.recorded = true;
  }
  const bool finalExists = QFileInfo::exists(finalPath);
  if (!finalExists && QFileInfo::exists(partialPath)) {
    moveFileDurably(partialPath, finalPath);
  } else if (!finalExists) {
    // Recorded, but the file is gone: the record must go too.
    if (!_ledger.forget) co_return Finished::pending;
    auto forgetting = _ledger.forget(journal.file);
    co_await forgetting;
    dropJournal(journal.key);
    co_return Finished::dropped;
  }
  recordCommitted(journal.key);
  dropJournal(journal.key);
  co_return Finished::completed;
}

QCoro::Task<FileSpoolSink::Reconciled> FileSpoolSink::reconcile() {
  using namespace inbound_sink_detail;
  Reconciled done;
  const QList<Journal> pending = _journals.values();
  for (const Journal& journal : pending) {
    try {
      auto finishing = finish(journal);
      if (co_await finishing == Finished::completed) done.recorded.append(journal.file.name);
    } catch (const std::exception&) {
      reportUncaught(QStringLiteral("reconciling ") + journal.file.name, std::current_exception());
    }
  }
  // Complete held files without the "kept" marker: acknowledged (the sender may have dropped its
  // copy) and cut off by a crash before their commit. The offer is no longer known.
  const QDir partial(partialDir());
  if (!partial.exists()) co_return done;
  const auto entries = partial.entryInfoList({QStringLiteral("*") + kHeldSuffix},
                                             QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const auto& info : entries) {
    const QString key = keyOf(info.fileName());
    if (_journals.contains(key) || QFileInfo::exists(keptMarkerPath(key))) continue;
    const auto localName = completeKeyName(info.fileName(), info.size());
    if (!localName) continue;
    try {
      auto committing = commitFile(info.filePath(), *localName, QString());
      done.recovered.append(co_await committing);
    } catch (const SpoolFileError&) {
      reportUncaught(QStringLiteral("recovering ") + info.fileName(), std::current_exception());
    }
  }
  co_return done;
}

}  // namespace lw
