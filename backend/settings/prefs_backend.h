// Where the settings live: a key-value map of native JSON values (bool, 64-bit integer, double,
// string, list of strings) behind one small interface, in memory only or in a JSON file.
//
//   PrefsBackend           get, keys, setBool/setInt/setDouble/setString/setStringList, remove
//   MemoryPrefsBackend     a map in memory; every write completes at once
//   JsonFilePrefsBackend   the settings file: loaded once, writes visible at once and persisted
//                          in the background (temporary file, flush to disk, rename; mode 0600)
//   writePrefsFileAtomically  the one function that writes the file
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"

namespace lw {

// The settings file could not be written (or moved aside); the text names the path and reason.
class PrefsFileError : public Error {
 public:
  using Error::Error;
};

// Every key-value store of settings. A write is visible to get() and keys() as soon as the call
// returns, before its task completes; the task completes once the value is persisted.
class PrefsBackend {
 public:
  virtual ~PrefsBackend() = default;
  // The stored value, or nothing when the key is unset. Values are JSON booleans, integers,
  // doubles, strings or arrays (a file edited by hand may hold arrays of other kinds).
  std::optional<Json> get(const QString& key) const;
  // The same without a copy: valid until the next write.
  virtual const Json* find(const QString& key) const = 0;
  // Every key that holds a value, in the order they were first written.
  virtual QStringList keys() const = 0;

  // These (and get()) are out of line: a JSON value made or copied in a header instantiates much
  // of nlohmann's library in every source that reads or writes a setting.
  QCoro::Task<> setBool(const QString& key, bool value);
  QCoro::Task<> setInt(const QString& key, qint64 value);
  // Stored as a double even when whole: 1.0 stays 1.0.
  QCoro::Task<> setDouble(const QString& key, double value);
  QCoro::Task<> setString(const QString& key, const QString& value);
  QCoro::Task<> setStringList(const QString& key, const QStringList& value);
  virtual QCoro::Task<> remove(const QString& key) = 0;

 protected:
  virtual QCoro::Task<> put(const QString& key, Json value) = 0;
};

// The values of a backend: one hash lookup per read, keys kept in the order first written.
class PrefsValues {
 public:
  PrefsValues();
  // The entries of a JSON object, in order.
  explicit PrefsValues(const Json& object);
  // Out of line, for the same reason as PrefsBackend's setters.
  PrefsValues(const PrefsValues& other);
  PrefsValues(PrefsValues&& other) noexcept;
  PrefsValues& operator=(const PrefsValues& other);
  PrefsValues& operator=(PrefsValues&& other) noexcept;
  ~PrefsValues();
  const Json* find(const QString& key) const;
  void put(const QString& key, Json value);
  void remove(const QString& key);
  const QStringList& keys() const { return _order; }
  Json toJson() const;

 private:
  QHash<QString, Json> _values;
  QStringList _order;
};

class MemoryPrefsBackend final : public PrefsBackend {
 public:
  const Json* find(const QString& key) const override { return _values.find(key); }
  QStringList keys() const override;
  QCoro::Task<> remove(const QString& key) override;

 protected:
  QCoro::Task<> put(const QString& key, Json value) override;

 private:
  PrefsValues _values;
};

// Writes `bytes` to `path` through a temporary file in the same folder, created 0600, flushed to
// disk and renamed over `path`; the old file stays whole until the rename. Fails with a
// PrefsFileError naming the path and the system's reason. (Kept behind this one function so
// the program can share one atomic-write helper.)
void writePrefsFileAtomically(const QString& path, const QByteArray& bytes);

// For tests: called after the temporary file is written and flushed, before the rename. A throw
// there stands for a crash at that moment.
void setPrefsFileBeforeRenameHookForTesting(std::function<void(const QString& tempPath)> hook);

// The settings file, a JSON object of key to value.
//
// States: idle (nothing to write), scheduled (a save will take a snapshot at the next event-loop
// turn), saving (a snapshot is written on a worker thread; writes made meanwhile wait for the
// next one). Events: a write (idle -> scheduled; in saving it marks another save), the posted
// save (scheduled -> saving), the save's end (saving -> scheduled when writes waited, else idle).
// Invariants:
//   1. At most one snapshot is being written, so renames happen in write order.
//   2. A write's task completes only after a snapshot taken after that write reached the disk;
//      a failed save fails the tasks of its writes.
//   3. Destroying the backend writes the last snapshot before it returns.
class JsonFilePrefsBackend final : public PrefsBackend {
 public:
  struct Opened {
    std::unique_ptr<JsonFilePrefsBackend> backend;
    // Why the file was not used ("settings.json is not a JSON object; kept as
    // settings.json.damaged"), or nothing when it loaded (or did not exist yet).
    std::optional<QString> problem;
    // The path of the kept copy when the file was set aside.
    std::optional<QString> keptAs;
  };
  // Loads the file (a missing file is an empty one). A file that does not parse, or whose top
  // level is not an object, is renamed to "<name>.damaged" and the backend starts empty, so a
  // damaged file is neither lost nor fatal (an earlier damaged copy gets the next free name,
  // "<name>.damaged-2", ...); when it cannot be moved aside, opening fails with a PrefsFileError
  // rather than overwrite it later. Keys whose values are null or objects are dropped.
  static Opened open(const QString& path);
  // The one loaded copy of the file in this process: the backend already open for `path` while
  // any store holds it, else a newly opened one (its problem, if any, in `problem`, and the kept
  // copy in `keptAs`). Start-up's window store, the program's store and a retry's store all see
  // the same values this way.
  static std::shared_ptr<JsonFilePrefsBackend> openShared(const QString& path,
                                                          std::optional<QString>* problem = nullptr,
                                                          std::optional<QString>* keptAs = nullptr);
  ~JsonFilePrefsBackend() override;

  const Json* find(const QString& key) const override { return _values.find(key); }
  QStringList keys() const override;
  QCoro::Task<> remove(const QString& key) override;

  const QString& path() const { return _path; }

 protected:
  QCoro::Task<> put(const QString& key, Json value) override;

 private:
  struct Persister;
  JsonFilePrefsBackend(QString path, PrefsValues values);

  QString _path;
  PrefsValues _values;
  std::shared_ptr<Persister> _persister;
};

}  // namespace lw
