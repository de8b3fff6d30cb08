/*
 * Keeps settings as JSON values in memory and, for the file backend, saves them behind the
 * caller's back. A typed setter wraps its value and calls put(), which changes PrefsValues first
 * and then asks the Persister for a save. The Persister gathers the writes of one event-loop turn,
 * takes a snapshot on the calling thread and gives only the bytes to a worker. Once the worker is
 * done, the tasks of that batch complete or fail together. Destroying the backend waits for a
 * running save and writes what is left.
 */
#include "backend/settings/prefs_backend.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime/async.h"
#include "core/runtime/atomic_file.h"

namespace lw {

namespace {
namespace prefs_backend_detail {

// A task that is already finished when the caller gets it, for writes that have nothing to wait
// for.
QCoro::Task<> done() {
  co_return;
}

}  // namespace prefs_backend_detail
}  // namespace

// ---- PrefsBackend ----------------------------------------------------------------------------

std::optional<Json> PrefsBackend::get(const QString& key) const {
  if (const Json* value = find(key)) return *value;
  return std::nullopt;
}

QCoro::Task<> PrefsBackend::setBool(const QString& key, bool value) {
  return put(key, Json(value));
}

QCoro::Task<> PrefsBackend::setInt(const QString& key, qint64 value) {
  return put(key, Json(value));
}

QCoro::Task<> PrefsBackend::setDouble(const QString& key, double value) {
  return put(key, Json(value));
}

QCoro::Task<> PrefsBackend::setString(const QString& key, const QString& value) {
  return put(key, jsonString(value));
}

QCoro::Task<> PrefsBackend::setStringList(const QString& key, const QStringList& value) {
  return put(key, jsonStringList(value));
}

// ---- Values ----------------------------------------------------------------------------------

PrefsValues::PrefsValues() = default;
PrefsValues::PrefsValues(const PrefsValues& other) = default;
PrefsValues::PrefsValues(PrefsValues&& other) noexcept = default;
PrefsValues& PrefsValues::operator=(const PrefsValues& other) = default;
PrefsValues& PrefsValues::operator=(PrefsValues&& other) noexcept = default;
PrefsValues::~PrefsValues() = default;

PrefsValues::PrefsValues(const Json& object) {
  for (auto it = object.begin(); it != object.end(); ++it)
    put(QString::fromStdString(it.key()), it.value());
}

const Json* PrefsValues::find(const QString& key) const {
  auto it = _values.constFind(key);
  return it == _values.constEnd() ? nullptr : &*it;
}

// _values and _order hold the same keys. Overwriting keeps a key's place, while removing it and
// writing it again moves it to the end.
void PrefsValues::put(const QString& key, Json value) {
  auto it = _values.find(key);
  if (it != _values.end()) {
    *it = std::move(value);
    return;
  }
  _values.insert(key, std::move(value));
  _order << key;
}

void PrefsValues::remove(const QString& key) {
  // A key stands in _order once, so removing one occurrence is enough; an unknown key skips the
  // linear search.
  if (_values.remove(key)) _order.removeOne(key);
}

Json PrefsValues::toJson() const {
  Json out = Json::object();
  for (const QString& key : _order) out[key.toStdString()] = _values.value(key);
  return out;
}

// ---- MemoryPrefsBackend ------------------------------------------------------------------------

QStringList MemoryPrefsBackend::keys() const {
  return _values.keys();
}

QCoro::Task<> MemoryPrefsBackend::put(const QString& key, Json value) {
  _values.put(key, std::move(value));
  return prefs_backend_detail::done();
}

QCoro::Task<> MemoryPrefsBackend::remove(const QString& key) {
  _values.remove(key);
  return prefs_backend_detail::done();
}

// ---- Writing the file --------------------------------------------------------------------------

namespace {
namespace prefs_backend_detail {

// The hook is read on the worker thread without a lock, so it must be set while no save is
// running.
std::function<void(const QString&)>& beforeRenameHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

// The error number is a parameter because the clean-up calls before it may change errno. The three
// texts go into one arg() call, so a "%1" inside a path is not replaced in turn.
[[noreturn]] void failWrite(const QString& what, const QString& path, int error) {
  throw PrefsFileError(QStringLiteral("Could not %1 %2: %3")
                           .arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace prefs_backend_detail
}  // namespace

void setPrefsFileBeforeRenameHookForTesting(std::function<void(const QString& tempPath)> hook) {
  prefs_backend_detail::beforeRenameHook() = std::move(hook);
}

void writePrefsFileAtomically(const QString& path, const QByteArray& bytes) {
  // Plain POSIX calls rather than QSaveFile: the file must be created 0600 from the start (never
  // briefly readable by others) and the folder flushed after the rename.
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  // For "/a/settings.json" this is "/a/.settings.json.tmp". The same folder keeps the rename
  // within one file system, and the fixed name means two writers must not work on one path at
  // once.
  const QString temp = dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp");
  const QByteArray tempName = QFile::encodeName(temp);
  ::unlink(tempName.constData());  // a leftover of an earlier crash
  // O_EXCL fails if something already has the name, so the 0600 mode applies to a file created
  // here and not to one found there.
  const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) prefs_backend_detail::failWrite(QStringLiteral("create"), temp, errno);
  qsizetype written = 0;
  // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
  // byte 4096. Empty input skips the loop and makes an empty file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(tempName.constData());
      prefs_backend_detail::failWrite(QStringLiteral("write"), temp, e);
    }
    written += n;
  }
  // The data must be on disk before the rename; otherwise a power cut could leave the new name
  // pointing at a file without its content.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tempName.constData());
    prefs_backend_detail::failWrite(QStringLiteral("flush"), temp, e);
  }
  ::close(fd);
  if (auto& hook = prefs_backend_detail::beforeRenameHook()) hook(temp);
  if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
    const int e = errno;
    ::unlink(tempName.constData());
    prefs_backend_detail::failWrite(QStringLiteral("replace"), path, e);
  }
  // Flushing the folder makes the rename itself lasting. A failure here is not reported, since the
  // new file is already in place.
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// ---- JsonFilePrefsBackend ----------------------------------------------------------------------

struct JsonFilePrefsBackend::Persister : std::enable_shared_from_this<Persister> {
  enum class State { idle, scheduled, saving };
  QString path;
  State state = State::idle;
  std::vector<Completer<>> waiting;  // writes not yet in a snapshot
  // Called by save() and finish() on their own thread, never on the worker, so the values need no
  // lock.
  std::function<QByteArray()> snapshot;
  QFuture<std::exception_ptr> running;
  // Receiver of the posted save; Qt drops queued calls whose receiver is destroyed.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();

  QCoro::Task<> enqueue() {
    Completer<> completer;
    waiting.push_back(completer);
    // When a save is already scheduled the write simply joins it, so three settings changed in one
    // turn cost one file write. During a save it waits for the next one.
    if (state == State::idle) schedule();
    return completer.task();
  }

  void schedule() {
    state = State::scheduled;
    if (!context) return;  // the backend is gone; finish() wrote the rest
    // The posted call holds only a weak pointer, so it does not keep the Persister alive by
    // itself.
    std::weak_ptr<Persister> weak = shared_from_this();
    QMetaObject::invokeMethod(
        context.get(),
        [weak] {
          if (auto self = weak.lock()) detach(self->save(), QStringLiteral("settings file"));
        },
        Qt::QueuedConnection);
  }

  QCoro::Task<> save() {
    auto self = shared_from_this();  // alive until the worker is done
    state = State::saving;
    // The batch is taken and the snapshot made without a suspension between them, so the batch
    // holds exactly the writes that these bytes are the first to contain.
    auto batch = std::exchange(waiting, {});
    const QByteArray bytes = snapshot();
    const QString target = path;
    running = QtConcurrent::run([target, bytes]() -> std::exception_ptr {
      try {
        writePrefsFileAtomically(target, bytes);
        return nullptr;
      } catch (...) {
        // The exception travels back as the worker's result and is handed to the waiting tasks
        // after the co_await.
        return std::current_exception();
      }
    });
    const std::exception_ptr failure = co_await running;
    running = {};
    // The state is still saving here, so a write made by a caller that resumes now goes into
    // waiting and is found by the check below.
    for (auto& c : batch) failure ? c.fail(failure) : c.complete();
    if (failure) reportUncaught(QStringLiteral("settings file"), failure);
    if (!waiting.empty()) {
      schedule();
    } else {
      state = State::idle;
    }
  }

  // Invariant 3: on destruction, finish the running save and write what still waits.
  void finish() {
    if (running.isValid()) running.waitForFinished();
    if (waiting.empty() && state != State::scheduled) return;
    auto batch = std::exchange(waiting, {});
    std::exception_ptr failure;
    try {
      // Written on the calling thread, so the destructor blocks until the file is done.
      writePrefsFileAtomically(path, snapshot());
    } catch (...) {
      failure = std::current_exception();
      // The failure is reported and not thrown on, because finish() runs inside a destructor.
      reportUncaught(QStringLiteral("settings file"), failure);
    }
    for (auto& c : batch) failure ? c.fail(failure) : c.complete();
    state = State::idle;
  }
};

JsonFilePrefsBackend::JsonFilePrefsBackend(QString path, PrefsValues values)
    : _path(std::move(path)),
      _values(std::move(values)),
      _persister(std::make_shared<Persister>()) {
  _persister->path = _path;
  // The snapshot reads this object's values, which is why the destructor replaces it before they
  // go away.
  _persister->snapshot = [this] { return writeJsonUtf8(_values.toJson()); };
}

JsonFilePrefsBackend::~JsonFilePrefsBackend() {
  // finish() comes first: it still needs the real snapshot, which the next line replaces with an
  // empty one.
  _persister->finish();
  _persister->snapshot = [] { return QByteArray(); };  // a late save must not touch us
  _persister->state = Persister::State::idle;
  _persister->context.reset();  // drops a posted save
}

JsonFilePrefsBackend::Opened JsonFilePrefsBackend::open(const QString& path) {
  Opened out;
  QFile file(path);
  if (!file.exists()) {
    out.backend.reset(new JsonFilePrefsBackend(path, PrefsValues()));
    return out;
  }
  std::optional<QString> problem;
  PrefsValues values;
  if (!file.open(QIODevice::ReadOnly)) {
    // An unreadable file is treated like a damaged one and also moved aside, so a later save
    // cannot overwrite it.
    problem = QStringLiteral("%1 could not be read: %2").arg(path, file.errorString());
  } else {
    const QByteArray bytes = file.readAll();
    file.close();
    try {
      Json parsed = parseJsonUtf8(bytes);
      if (!parsed.is_object()) {
        problem = QStringLiteral("%1 is not a JSON object").arg(path);
      } else {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
          if (it.value().is_null() || it.value().is_object()) continue;
          values.put(QString::fromStdString(it.key()), std::move(it.value()));
        }
      }
    } catch (const Error&) {
      problem = QStringLiteral("%1 is not valid JSON").arg(path);
    }
  }
  if (problem) {
    // An earlier damaged copy stays too.
    try {
      out.keptAs = setDamagedFileAside(path);
      *problem += QStringLiteral("; kept as %1").arg(*out.keptAs);
    } catch (const FileWriteError&) {
      // Not moved aside: refuse to overwrite it later by failing now.
      throw PrefsFileError(*problem + QStringLiteral("; it could not be moved aside"));
    }
  }
  out.problem = problem;
  out.backend.reset(new JsonFilePrefsBackend(path, std::move(values)));
  return out;
}

std::shared_ptr<JsonFilePrefsBackend> JsonFilePrefsBackend::openShared(
    const QString& path, std::optional<QString>* problem, std::optional<QString>* keptAs) {
  // Used from the user-interface thread only, like every store.
  static QHash<QString, std::weak_ptr<JsonFilePrefsBackend>> open;
  // The absolute path makes a relative and a full spelling share one backend; symbolic links are
  // not resolved.
  const QString key = QFileInfo(path).absoluteFilePath();
  if (auto live = open.value(key).lock()) {
    // The opening problem goes only to the caller that loaded the file; later callers of the live
    // backend get none.
    if (problem) problem->reset();
    if (keptAs) keptAs->reset();
    return live;
  }
  Opened opened = JsonFilePrefsBackend::open(path);
  if (problem) *problem = opened.problem;
  if (keptAs) *keptAs = opened.keptAs;
  std::shared_ptr<JsonFilePrefsBackend> backend(std::move(opened.backend));
  // The map holds a weak pointer, so the backend ends with its last store; the next call then
  // loads the file again and replaces the expired entry.
  open.insert(key, backend);
  return backend;
}

QStringList JsonFilePrefsBackend::keys() const {
  return _values.keys();
}

QCoro::Task<> JsonFilePrefsBackend::put(const QString& key, Json value) {
  // The value changes before the save is queued, so the snapshot is sure to contain it.
  _values.put(key, std::move(value));
  return _persister->enqueue();
}

QCoro::Task<> JsonFilePrefsBackend::remove(const QString& key) {
  _values.remove(key);
  return _persister->enqueue();
}

}  // namespace lw
