// Where files received over binkp land: resumable partial files under ".partial/", complete files
// waiting for the sender's proof as ".held", a list of committed offers, and size limits.
//
// Committing a file (states of one commit, kept in "<key>.commit" beside the partial file):
//   none -> recording   the journal names the partial file, the final name and the offer
//   recording -> recorded   the caller's record callback succeeded (kept in memory; written to
//                           the journal only when the move then fails, else the ledger tells)
//   recorded -> none    the file moved under its final name and its key was recorded
//   recording -> none   the record callback failed (the partial file stays for a resume)
// A crash or a failing rename leaves the journal; reconcile() (run before each exchange) and a
// repeated commit of the same offer finish it. Invariants:
//   1. A file under its final name in the spool directory has its record, or a journal that
//      reconcile() turns into one.
//   2. A record of a file that is not in the spool directory has a journal: reconcile() moves the
//      file in place or asks the caller to forget the record.
//   3. A final name named by a journal is not given to another file.
//
// Group commit: each complete file is sealed (closed, a handle kept for its data sync); the files
// sealed while the previous group was being made durable are committed together (commitGroup):
// their data syncs issued together with the one journal of the group, their records in one call,
// the moves, one write of the committed keys and one sync of each folder; only then do their
// acknowledgements go out. Every sync runs on a worker thread, so the session keeps reading the
// sender's frames meanwhile; the sink's own state is touched on the event loop only. A
// crash anywhere leaves each file either under its final name with its record (and a journal
// that reconcile() finishes) or complete in ".partial" for a resume; a group journal is
// "group-<n>.commit" and holds one entry per file.
//
// ND reception: a complete file is made durable as "<key>.held" (secureHeld) before its M_GOT
// lets the sender drop its copy. A held file left idle by a session that ended before the sender's
// proof carries the marker "<key>.kept"; one without the marker was cut off by a crash, and
// reconcile() commits it without waiting for an offer. Held files are never swept.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/errors.h"

namespace lw {

class Clock;

// A file-system operation of the spool that failed.
class SpoolFileError : public Error {
 public:
  using Error::Error;
};

// One committed file as the sink reports it.
struct ReceivedSpoolFile {
  QString wireName;  // the name as offered (the final name for files committed from ".held")
  QString name;      // the final name in the spool directory
  qint64 size = 0;
  bool operator==(const ReceivedSpoolFile&) const = default;
};

// One offer being received.
class InboundFile {
 public:
  virtual ~InboundFile() = default;
  // The bytes already held when the file was begun.
  virtual qint64 resumeOffset() const = 0;
  // Written at the current position at once; SpoolFileError when the write fails.
  virtual void write(QByteArrayView chunk) = 0;
  virtual void seekTo(qint64 offset) = 0;
  // Makes the complete file durable as held before an acknowledgement that lets the sender drop
  // its copy (ND); nothing more is written to it. SpoolFileError when that fails. The disk work
  // runs off the event loop.
  virtual QCoro::Task<void> secureHeld() = 0;
  // The file is complete: it is closed, its handle kept for FileSpoolSink::commitGroup (which
  // syncs its data with its group); nothing more is written to it.
  virtual void seal() = 0;
  virtual QCoro::Task<void> commit() = 0;
  virtual QCoro::Task<void> hold() = 0;
  virtual QCoro::Task<void> abort() = 0;
};

class FileSpoolSink {
 public:
  using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& path)>;
  // Completes once the caller has recorded the file (its spool row).
  using ReceivedCallback = std::function<QCoro::Task<void>(ReceivedSpoolFile)>;
  // Records a group of files at once (one transaction): all of them or, failing, none.
  using ReceivedGroupCallback = std::function<QCoro::Task<void>(QList<ReceivedSpoolFile>)>;
  // What reconciliation asks the caller: whether it holds a record of that file as received (and
  // not yet tossed), and to drop such a record whose file is gone. Either may be absent: then a
  // commit whose recording was cut off stays journalled, and a record of a lost file stays.
  struct Ledger {
    std::function<QCoro::Task<bool>(ReceivedSpoolFile)> isRecorded;
    std::function<QCoro::Task<void>(ReceivedSpoolFile)> forget;
  };

  // An offer declaring more is refused: 256 MiB. (The spool tosser reads at most 128 MiB into
  // memory; a larger received file is quarantined by it and stays in the spool.)
  static constexpr qint64 maxFileBytes = 268435456;
  // Bytes that may be begun through one sink: 1 GiB.
  static constexpr qint64 maxSessionBytes = 1073741824;
  // The spool's size at construction plus the bytes begun through the sink: 2 GiB.
  static constexpr qint64 maxSpoolBytes = 2147483648;
  // Free space that must remain beyond a file's remaining bytes: 16 MiB.
  static constexpr qint64 minFreeBytes = 16777216;
  // The total of the ".part" files in ".partial" kept at construction: 256 MiB.
  static constexpr qint64 maxPartialBytes = 268435456;
  // ".part" files in ".partial" older than this are deleted at construction: 7 days.
  static constexpr qint64 partialMaxAgeMillis = 7LL * 24 * 3600 * 1000;
  // The committed keys remembered.
  static constexpr int maxCommittedKeys = 1000;

  // Sweeps stale partial files and measures the spool at once. `clock` defaults to the wall clock.
  FileSpoolSink(QString spoolDir, FreeSpaceProbe freeSpace, ReceivedCallback onReceived,
                const Clock* clock = nullptr, Ledger ledger = {});
  ~FileSpoolSink();
  FileSpoolSink(const FileSpoolSink&) = delete;
  FileSpoolSink& operator=(const FileSpoolSink&) = delete;

  // Records groups through `onGroup` rather than file by file.
  void setGroupCallback(ReceivedGroupCallback onGroup) { _onGroup = std::move(onGroup); }

  // Commits complete files of this sink's begin() (sealed, or held) together; their final names,
  // in order. Once it returns, every file is in the spool directory with its record and its key,
  // all on disk. SpoolFileError when a step fails: files committed before the failure stay
  // committed; the others keep their partial file (and a journal where their record went in).
  QCoro::Task<QStringList> commitGroup(QList<InboundFile*> files);

  // None when the offer is refused (too large, no room). The sink must outlive the file.
  QCoro::Task<std::unique_ptr<InboundFile>> begin(QString name, qint64 size, qint64 time,
                                                  QString offeredName);
  bool wasCommitted(const QString& name, qint64 size, qint64 time, const QString& offeredName);
  // Drops that offer from the committed ones: the sender holds another file under the same name,
  // size and time, which a later session must receive rather than acknowledge unseen.
  void forgetCommitted(const QString& name, qint64 size, qint64 time, const QString& offeredName);
  // Commits every complete ".held" file; the final names.
  QCoro::Task<QStringList> commitHeld();
  struct Reconciled {
    QStringList recorded;   // commits a crash or a failure left journalled, now finished
    QStringList recovered;  // acknowledged held files a crash left uncommitted, now committed
  };
  // Finishes the commits that a crash or a failure left journalled, then commits every complete
  // held file that a crash left behind; the final names. Call it before the exchange. A journal
  // it cannot finish yet stays, and so does its file.
  QCoro::Task<Reconciled> reconcile();

  const QString& spoolDir() const { return _dir; }
  qint64 spoolBytes() const { return _spoolBytes; }
  qint64 sessionBytes() const { return _sessionBytes; }

  // Name, ".", size, ".", time and, when the offered name differs from the local name, "." and the
  // FNV-32 of the offered name. Built by concatenation, so a "%" in a name stays itself.
  static QString offerKey(const QString& name, qint64 size, qint64 time,
                          const QString& offeredName);
  static QString fnv32(const QString& text);

 private:
  friend class SpoolPartialFile;
  struct Journal {
    QString key;
    QString partialName;  // the file in ".partial"
    ReceivedSpoolFile file;
    bool recorded = false;
    QString groupFile;  // the group journal holding this entry; empty for a journal of its own
    bool operator==(const Journal& other) const { return key == other.key; }
  };
  struct Pending {
    QString partialPath;
    QString localName;
    QString wireName;     // empty: the final name
    int syncHandle = -1;  // the file's data to sync (and close) in the commit's first step
  };
  QCoro::Task<QStringList> commitFiles(QList<Pending> files);
  // The journal written and synced beside the data syncs of `dataSyncs` (handle, path), which
  // are closed; SpoolFileError when either fails.
  QCoro::Task<void> writeGroupJournal(QString fileName, QList<Journal> entries,
                                      QList<std::pair<int, QString>> dataSyncs = {});
  enum class Finished { completed, dropped, pending };
  // Commits a complete partial file; its final name. An empty `wireName` stands for that name.
  QCoro::Task<QString> commitFile(QString partialPath, QString localName, QString wireName);
  // Completed: the file is in place with its record and key; dropped: the journal is gone and the
  // partial file (if any) waits for a new commit; pending: the journal has to stay.
  QCoro::Task<Finished> finish(Journal journal);
  // The durability step before an ND acknowledgement; see secureHeld() in the .cpp.
  QCoro::Task<void> secureHeld(QFile& file);
  QString journalPath(const QString& key) const;
  QString keptMarkerPath(const QString& key) const;
  QCoro::Task<void> writeJournal(Journal journal, QList<std::pair<int, QString>> dataSyncs = {});
  QCoro::Task<void> journalToDisk(QString path, QByteArray bytes,
                                  QList<std::pair<int, QString>> dataSyncs);
  void dropJournal(const QString& key, bool sync = true);
  void loadJournals();
  QString partialDir() const;
  QString keysPath() const;
  bool hasRoom(qint64 n) const;
  QString uniqueName(const QString& name) const;
  QStringList& keys();
  void recordCommitted(const QString& key, bool save = true);
  bool saveKeys();  // false when the list could not be written (reported)
  QByteArray keysBytes();
  static QByteArray keysBytesOf(const QStringList& keys);
  void sweep();

  QString _dir;
  FreeSpaceProbe _freeSpace;
  ReceivedCallback _onReceived;
  ReceivedGroupCallback _onGroup;
  int _groupCounter = 0;
  bool _partialMade = false;  // ".partial" was made by this sink
  const Clock* _clock;
  qint64 _spoolBytes = 0;
  qint64 _sessionBytes = 0;
  std::optional<QStringList> _keys;  // oldest first, each key once
  QSet<QString> _keySet;             // the same keys, for wasCommitted()
  Ledger _ledger;
  QHash<QString, Journal> _journals;  // by key
  // Counts the changes of the committed keys; a write of the list carries the count it holds.
  quint64 _keysVersion = 0;
  class KeysFile;
  std::shared_ptr<KeysFile> _keysFile;
};

}  // namespace lw
