// Where files received over binkp land: resumable partial files under ".partial/", complete files
// waiting for the sender's proof as ".held", a list of committed offers, and size limits.
#pragma once

#include <QByteArray>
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
  // Forces what was written to the disk (before an acknowledgement that lets the sender drop its
  // copy); SpoolFileError when that fails.
  virtual void syncToDisk() {}
  virtual QCoro::Task<void> commit() = 0;
  virtual QCoro::Task<void> hold() = 0;
  virtual QCoro::Task<void> abort() = 0;
};

class FileSpoolSink {
 public:
  using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& path)>;
  // Completes once the caller has recorded the file (its spool row).
  using ReceivedCallback = std::function<QCoro::Task<void>(ReceivedSpoolFile)>;

  // The largest file the spool tosser takes; a larger offer is refused so it stays at the uplink.
  static constexpr qint64 maxFileBytes = 134217728;
  static constexpr qint64 maxSessionBytes = 1073741824;
  static constexpr qint64 maxSpoolBytes = 2147483648;
  static constexpr qint64 minFreeBytes = 16777216;
  static constexpr qint64 maxPartialBytes = 268435456;
  static constexpr qint64 partialMaxAgeMillis = 7LL * 24 * 3600 * 1000;
  static constexpr int maxCommittedKeys = 1000;

  // Sweeps ".partial" and measures the spool at once. `clock` defaults to the wall clock.
  FileSpoolSink(QString spoolDir, FreeSpaceProbe freeSpace, ReceivedCallback onReceived,
                const Clock* clock = nullptr);
  ~FileSpoolSink();
  FileSpoolSink(const FileSpoolSink&) = delete;
  FileSpoolSink& operator=(const FileSpoolSink&) = delete;

  // None when the offer is refused (too large, no room). The sink must outlive the file.
  QCoro::Task<std::unique_ptr<InboundFile>> begin(QString name, qint64 size, qint64 time,
                                                  QString offeredName);
  bool wasCommitted(const QString& name, qint64 size, qint64 time, const QString& offeredName);
  // Commits every complete ".held" file; the final names.
  QCoro::Task<QStringList> commitHeld();

  const QString& spoolDir() const { return _dir; }
  qint64 spoolBytes() const { return _spoolBytes; }
  qint64 sessionBytes() const { return _sessionBytes; }

  static QString offerKey(const QString& name, qint64 size, qint64 time,
                          const QString& offeredName);
  static QString fnv32(const QString& text);

 private:
  friend class SpoolPartialFile;
  QString partialDir() const;
  QString keysPath() const;
  bool hasRoom(qint64 n) const;
  QString uniqueName(const QString& name) const;
  QStringList& keys();
  void recordCommitted(const QString& key);
  void sweep();

  QString _dir;
  FreeSpaceProbe _freeSpace;
  ReceivedCallback _onReceived;
  const Clock* _clock;
  qint64 _spoolBytes = 0;
  qint64 _sessionBytes = 0;
  std::optional<QStringList> _keys;
};

}  // namespace lw
