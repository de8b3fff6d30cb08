// The ZIP subset this program reads and writes itself: stored or deflated members, no encryption,
// no zip64, one disk, no data descriptors, extra fields or comments written, Latin-1 names.
// This file holds the in-memory writer and reader and the pieces the file-based archive shares
// with them (layout constants, CRC-32, DOS date-time conversion, end-record search).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/errors.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

// One archive member held in memory.
struct ZipMember {
  QString name;  // only U+0000..U+00FF: names are stored as Latin-1 bytes
  QByteArray bytes;
  // The modification time; one read from the DOS fields is normalised (hour 24 rolls into the
  // next day and so on).
  std::optional<NaiveDateTime> time;

  ZipMember copyWith(std::optional<QString> name = std::nullopt,
                     std::optional<QByteArray> bytes = std::nullopt,
                     std::optional<std::optional<NaiveDateTime>> time = std::nullopt) const;
  friend bool operator==(const ZipMember&, const ZipMember&) = default;
};
size_t qHash(const ZipMember& m, size_t seed = 0) noexcept;

// The error of every ZIP reading operation; message() is one of the reader's fixed texts.
// `member` names the member when the fault lies in that member alone (its data, method, size or
// CRC) rather than in the central directory: the in-memory reader can then go on with the next.
class ZipFormatError : public FormatError {
 public:
  explicit ZipFormatError(QString message, std::optional<QString> member = std::nullopt)
      : FormatError(std::move(message)), _member(std::move(member)) {}
  const std::optional<QString>& member() const noexcept { return _member; }

 private:
  std::optional<QString> _member;
};

namespace zip {

inline constexpr quint32 kLocalHeaderSignature = 0x04034B50;
inline constexpr quint32 kCentralHeaderSignature = 0x02014B50;
inline constexpr quint32 kEndRecordSignature = 0x06054B50;
inline constexpr qint64 kLocalHeaderSize = 30;
inline constexpr qint64 kCentralHeaderSize = 46;
inline constexpr qint64 kEndRecordSize = 22;
inline constexpr qint64 kMaxCommentLength = 65535;
inline constexpr qint64 kDefaultMaxMembers = 8192;
inline constexpr quint16 kVersion = 20;
inline constexpr quint16 kMethodStored = 0;
inline constexpr quint16 kMethodDeflate = 8;
// The DOS date and time of 1 January 1980, 00:00:00.
inline constexpr quint16 kEpochDosDate = 0x0021;
inline constexpr quint16 kEpochDosTime = 0;

// Little-endian field access on a byte buffer; the caller has checked the bounds.
quint16 readU16(const char* p);
quint32 readU32(const char* p);
void appendU16(QByteArray& out, quint16 v);
void appendU32(QByteArray& out, quint32 v);

// CRC-32 as ZIP uses it (reflected, polynomial 0xEDB88320).
quint32 crc32(QByteArrayView bytes);
quint32 crc32Update(quint32 crc, QByteArrayView bytes);  // crc32Update(0, b) == crc32(b)

// The last time the DOS fields can hold: 2107-12-31 23:59:58.
inline const NaiveDateTime kLastDosTime{2107, 12, 31, 23, 59, 58};

// Member time to (DOS date, DOS time): before 1980 or absent gives 1980-01-01 00:00:00, after
// kLastDosTime gives kLastDosTime; seconds are halved, so an odd second is rounded down.
std::pair<quint16, quint16> toDosDateTime(const std::optional<NaiveDateTime>& time);
// DOS fields to a member time; none for a zero date, month 0 or above 12, or day 0. Hour, minute,
// second and a day past the month's end roll over by calendar arithmetic; a time rolled past
// kLastDosTime reads as kLastDosTime, the value it is written back as.
std::optional<NaiveDateTime> fromDosDateTime(quint16 date, quint16 time);

// Position of the end record in `data`, searching back over the largest possible comment; the
// record's comment must reach exactly to the end. Fails "no end-of-central-directory record".
qint64 findEndRecord(QByteArrayView data);

// Name as Latin-1 bytes; ArgumentError for a character above U+00FF.
QByteArray encodeName(const QString& name);

// The 30-byte local header and the 46-byte central-directory header as this program writes them.
QByteArray localHeader(quint16 dosDate, quint16 dosTime, quint32 crc, quint32 compressedSize,
                       quint32 size, const QByteArray& name);
QByteArray centralHeader(quint16 dosDate, quint16 dosTime, quint32 crc, quint32 compressedSize,
                         quint32 size, const QByteArray& name, quint32 localHeaderOffset);
QByteArray endRecord(quint16 count, quint32 directorySize, quint32 directoryOffset);

// Raw deflate (level 6, 15-bit window, memory level 8, default strategy), fed chunk by chunk.
// Same input, same output, whatever the chunking.
class RawDeflater {
 public:
  RawDeflater();
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;
  // Compressed output is handed to `out` as it becomes available.
  void add(QByteArrayView chunk, const std::function<void(QByteArrayView)>& out);
  void finish(const std::function<void(QByteArrayView)>& out);

 private:
  void run(QByteArrayView chunk, int flush, const std::function<void(QByteArrayView)>& out);
  struct State;
  std::unique_ptr<State> _state;
};

// The whole content as one raw deflate stream.
QByteArray rawDeflate(QByteArrayView bytes);

// Raw inflate, fed chunk by chunk. Bad data fails with a FormatError carrying zlib's text, or
// "unexpected end of deflate stream" when finish() comes before the stream's end.
class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  // Inflated output is handed to `out` in chunks of at most 64 KiB. Input after the end of the
  // stream is ignored.
  void add(QByteArrayView chunk, const std::function<void(QByteArrayView)>& out);
  void finish();
  bool ended() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace zip

// The complete archive of `members`, in order, every member deflated. ArgumentError for a name
// with a character above U+00FF. No zip32 limit is checked: callers keep archives small.
QByteArray writeZipArchive(const QList<ZipMember>& members);

struct ZipReaderOptions {
  std::optional<qint64> maxMemberBytes;  // default: the total budget
  qint64 maxMembers = zip::kDefaultMaxMembers;
};

// Reads an archive held in memory one member at a time, within a total budget of uncompressed
// bytes and per-member and member-count caps. Construction checks the end record. A failure that
// names its member (ZipFormatError::member) leaves the reader at the next entry, so next()
// may be called again to read on; after any other failure the archive cannot be read further.
// A member's declared size counts against the budget even when the member then fails, and no
// member is inflated past its declared size.
class ZipArchiveReader {
 public:
  ZipArchiveReader(QByteArray data, qint64 budget, ZipReaderOptions options = {});
  // The next member (directory entries are skipped), or none once all are read.
  std::optional<ZipMember> next();

 private:
  std::optional<ZipMember> member(const QString& name, quint16 flags, quint16 method,
                                  quint16 dosDate, quint16 dosTime, quint32 crc,
                                  qint64 compressedSize, qint64 size, qint64 localOffset);
  QByteArray extract(qint64 localHeaderOffset, const QString& name, quint16 method,
                     qint64 compressedSize, qint64 declaredSize, qint64 cap) const;

  QByteArray _data;
  qint64 _budget;
  qint64 _maxMemberBytes;
  qint64 _maxMembers;
  qint64 _remaining;
  qint64 _endRecord = 0;
  qint64 _entryCount = 0;
  qint64 _cursor = 0;
  qint64 _entriesRead = 0;
};

// A lazy sequence of the members of `data`: the reader (maxMembers 8,192, maxMemberBytes the
// budget) is built when the first member is asked for, so every failure surfaces from next().
class ZipMemberSequence {
 public:
  ZipMemberSequence(QByteArray data, qint64 budget);
  std::optional<ZipMember> next();

 private:
  QByteArray _data;
  qint64 _budget;
  std::optional<ZipArchiveReader> _reader;
};

ZipMemberSequence iterateZipArchive(QByteArray data, qint64 budget);

}  // namespace lw
