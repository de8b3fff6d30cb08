/*
 * Writes and reads ZIP archives in memory, with zlib doing the deflate work and the CRC. Writing
 * puts each member's local header and data into one buffer and its directory entry into another,
 * then joins them and adds the end record. Reading goes the other way: the end record leads to the
 * central directory, whose entries are taken one per call, and each entry leads to its local
 * header and data. The reader carries a cursor and a remaining byte budget from call to call, so
 * members come strictly in directory order. Format errors are thrown as exceptions.
 */
#include "ftn/zip_archive.h"

#include <QHashFunctions>
#include <limits>
#include <zlib.h>

namespace lw {

namespace {
namespace zip_archive_detail {

constexpr qsizetype kChunk = 64 * 1024;
// zlib counts input in 32-bit units; longer input is fed in slices of this size.
constexpr qsizetype kMaxZlibSlice = 1 << 30;

// Being noreturn, it lets functions such as findEndRecord end in a call to it without returning a
// value.
[[noreturn]] void fail(const QString& message) {
  throw ZipFormatError(message);
}

QString quoted(const QString& name) {
  return u'"' + name + u'"';
}

QString zlibText(const z_stream& zs, int code) {
  // zlib sets msg only for some errors, so the bare code is the fallback, as in "zlib error -2".
  if (zs.msg) return QString::fromLatin1(zs.msg);
  return QStringLiteral("zlib error %1").arg(code);
}

}  // namespace zip_archive_detail
}  // namespace

size_t qHash(const ZipMember& m, size_t seed) noexcept {
  // Whether a time is present goes into the hash as well, and the time itself only when there is
  // one to read.
  seed = qHashMulti(seed, m.name, m.bytes, m.time.has_value());
  return m.time ? qHash(*m.time, seed) : seed;
}

// The time has two layers of optional: an absent outer value keeps the present time, while an
// outer value holding an empty inner one clears it.
ZipMember ZipMember::copyWith(std::optional<QString> newName, std::optional<QByteArray> newBytes,
                              std::optional<std::optional<NaiveDateTime>> newTime) const {
  return ZipMember{newName ? std::move(*newName) : name, newBytes ? std::move(*newBytes) : bytes,
                   newTime ? *newTime : time};
}

namespace zip {

quint16 readU16(const char* p) {
  // Through plain char, a byte of 0x80 or more could turn negative and set the high bits. Low byte
  // first, on any host: 50 4B reads as 0x4B50. The caller must know that two bytes are there.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<quint16>(u[0] | (u[1] << 8));
}

quint32 readU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<quint32>(u[0]) | (static_cast<quint32>(u[1]) << 8) |
         (static_cast<quint32>(u[2]) << 16) | (static_cast<quint32>(u[3]) << 24);
}

void appendU16(QByteArray& out, quint16 v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>(v >> 8));
}

void appendU32(QByteArray& out, quint32 v) {
  // Lowest byte first, so 0x04034B50 is written as 50 4B 03 04.
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

// zlib computes exactly the ZIP CRC-32 (reflected 0xEDB88320, preset and final complement); its
// tables are static and safe to use from any thread.
quint32 crc32Update(quint32 crc, QByteArrayView bytes) {
  return static_cast<quint32>(::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()),
                                        static_cast<z_size_t>(bytes.size())));
}

quint32 crc32(QByteArrayView bytes) {
  // Zero is the starting value; a longer run passes each result on to the next crc32Update call.
  return crc32Update(0, bytes);
}

// Packs year since 1980, month and day into one word and hour, minute and half seconds into the
// other. 2024-03-05 07:08:09 gives date 44<<9 | 3<<5 | 5 = 0x5865 and time 7<<11 | 8<<5 | 4 =
// 0x3904, which reads back as 07:08:08. Seven bits hold the year, so times outside the range are
// clamped instead of wrapping round.
std::pair<quint16, quint16> toDosDateTime(const std::optional<NaiveDateTime>& time) {
  if (!time || time->year() < 1980) return {kEpochDosDate, kEpochDosTime};
  const NaiveDateTime& t = *time > kLastDosTime ? kLastDosTime : *time;
  const auto date = static_cast<quint16>(((t.year() - 1980) << 9) | (t.month() << 5) | t.day());
  const auto dosTime =
      static_cast<quint16>((t.hour() << 11) | (t.minute() << 5) | (t.second() >> 1));
  return {date, dosTime};
}

std::optional<NaiveDateTime> fromDosDateTime(quint16 date, quint16 time) {
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  // These values name no calendar day, so the member has no time. A day too large for its month is
  // let through and carried over: 31 February 2023 becomes 3 March.
  if (date == 0 || month == 0 || month > 12 || day == 0) return std::nullopt;
  // Out-of-range fields carry over as the fields are read as an instant.
  const NaiveDateTime fields(1980 + (date >> 9), month, day, time >> 11, (time >> 5) & 63,
                             2 * (time & 31));
  const NaiveDateTime out = NaiveDateTime::fromDateTime(fields.asUtc());
  // Fields out of range can roll past the last DOS time; such a time reads as that last time, so
  // that writing it back keeps it.
  return out > kLastDosTime ? kLastDosTime : out;
}

qint64 findEndRecord(QByteArrayView data) {
  const qint64 length = data.size();
  if (length >= kEndRecordSize) {
    // The record ends with a comment of variable length, so its place is not fixed; the search
    // goes back from the end no further than the longest comment allows.
    const qint64 lowest = std::max<qint64>(0, length - kEndRecordSize - kMaxCommentLength);
    for (qint64 pos = length - kEndRecordSize; pos >= lowest; --pos) {
      const char* p = data.data() + pos;
      // The signature alone could also occur inside the comment, so the comment length must lead
      // exactly to the end of the data. In 1000 bytes with no comment the match is at 978: 978 +
      // 22 + 0 = 1000. A 10-byte comment moves it to 968.
      if (readU32(p) == kEndRecordSignature && pos + kEndRecordSize + readU16(p + 20) == length)
        return pos;
    }
  }
  zip_archive_detail::fail(QStringLiteral("no end-of-central-directory record"));
}

QByteArray encodeName(const QString& name) {
  QByteArray out;
  out.reserve(name.size());
  for (QChar c : name) {
    // One byte per character, as Latin-1: U+00E9 becomes E9. The reader decodes names the same
    // way, so they come back unchanged. Characters outside the range are refused rather than
    // replaced.
    if (c.unicode() > 0xFF)
      throw ArgumentError(
          QStringLiteral("member name \"%1\" has a character above U+00FF").arg(name));
    out.append(static_cast<char>(c.unicode()));
  }
  return out;
}

// The arguments come date first, but the format stores the time first. Flags of 0 mean that CRC
// and sizes stand here and not behind the data, so the member must be compressed before its header
// is built.
QByteArray localHeader(quint16 dosDate, quint16 dosTime, quint32 crc, quint32 compressedSize,
                       quint32 size, const QByteArray& name) {
  QByteArray out;
  out.reserve(kLocalHeaderSize + name.size());
  appendU32(out, kLocalHeaderSignature);
  appendU16(out, kVersion);
  appendU16(out, 0);  // flags
  appendU16(out, kMethodDeflate);
  appendU16(out, dosTime);
  appendU16(out, dosDate);
  appendU32(out, crc);
  appendU32(out, compressedSize);
  appendU32(out, size);
  appendU16(out, static_cast<quint16>(name.size()));
  appendU16(out, 0);  // extra field length
  out.append(name);
  return out;
}

// Repeats the local header's values and adds the offset of that header, counted from the start of
// the archive. The field order must match the positions that ZipArchiveReader::next() reads:
// method at 10, CRC at 16, offset at 42, name at 46.
QByteArray centralHeader(quint16 dosDate, quint16 dosTime, quint32 crc, quint32 compressedSize,
                         quint32 size, const QByteArray& name, quint32 localHeaderOffset) {
  QByteArray out;
  out.reserve(kCentralHeaderSize + name.size());
  appendU32(out, kCentralHeaderSignature);
  appendU16(out, kVersion);  // made by
  appendU16(out, kVersion);  // needed to extract
  appendU16(out, 0);         // flags
  appendU16(out, kMethodDeflate);
  appendU16(out, dosTime);
  appendU16(out, dosDate);
  appendU32(out, crc);
  appendU32(out, compressedSize);
  appendU32(out, size);
  appendU16(out, static_cast<quint16>(name.size()));
  appendU16(out, 0);  // extra field length
  appendU16(out, 0);  // comment length
  appendU16(out, 0);  // disk number start
  appendU16(out, 0);  // internal attributes
  appendU32(out, 0);  // external attributes
  appendU32(out, localHeaderOffset);
  out.append(name);
  return out;
}

QByteArray endRecord(quint16 count, quint32 directorySize, quint32 directoryOffset) {
  QByteArray out;
  out.reserve(kEndRecordSize);
  appendU32(out, kEndRecordSignature);
  appendU16(out, 0);  // this disk
  appendU16(out, 0);  // disk of the central directory
  // The count appears twice, for this disk and for the whole archive; with a single disk the two
  // are equal.
  appendU16(out, count);
  appendU16(out, count);
  appendU32(out, directorySize);
  appendU32(out, directoryOffset);
  appendU16(out, 0);  // comment length
  return out;
}

// Kept on the heap behind a pointer because zlib's internal state points back at its z_stream,
// which therefore must not change address. The zeroed stream makes zlib use its default allocator.
struct RawDeflater::State {
  z_stream zs{};
  bool finished = false;
};

RawDeflater::RawDeflater() : _state(std::make_unique<State>()) {
  // Negative window bits select a raw deflate stream with a 32 KiB window and no zlib header or
  // checksum, as ZIP members need.
  if (deflateInit2(&_state->zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error(QStringLiteral("cannot start the deflater"));
}

RawDeflater::~RawDeflater() {
  deflateEnd(&_state->zs);
}

// Feeds one chunk to zlib and hands on the output piece by piece. The view given to the callback
// points into a local buffer that the next piece overwrites, so the callback must use or copy it
// at once.
void RawDeflater::run(QByteArrayView chunk, int flush,
                      const std::function<void(QByteArrayView)>& out) {
  using namespace zip_archive_detail;
  char buffer[kChunk];
  z_stream& zs = _state->zs;
  qsizetype offset = 0;
  // The body runs at least once, because finish() passes an empty chunk and zlib still has to be
  // called with Z_FINISH.
  do {
    const qsizetype slice = std::min(chunk.size() - offset, kMaxZlibSlice);
    const bool last = offset + slice == chunk.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data() + offset));
    zs.avail_in = static_cast<uInt>(slice);
    // The caller's flush mode belongs to the last slice only. A 2.5 GiB chunk goes in as 1, 1 and
    // 0.5 GiB, and finishing earlier would end the stream too soon.
    const int mode = last ? flush : Z_NO_FLUSH;
    int ret;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = kChunk;
      ret = deflate(&zs, mode);
      if (ret == Z_STREAM_ERROR) throw Error(zlibText(zs, ret));
      const qsizetype produced = kChunk - zs.avail_out;
      if (produced > 0) out(QByteArrayView(buffer, produced));
    } while (zs.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
    offset += slice;
  } while (offset < chunk.size());
}

void RawDeflater::add(QByteArrayView chunk, const std::function<void(QByteArrayView)>& out) {
  if (_state->finished) throw StateError(QStringLiteral("deflater is finished"));
  if (!chunk.isEmpty()) run(chunk, Z_NO_FLUSH, out);
}

void RawDeflater::finish(const std::function<void(QByteArrayView)>& out) {
  if (_state->finished) return;
  // Set before the run, so a repeated finish() never writes a second stream end.
  _state->finished = true;
  run(QByteArrayView(), Z_FINISH, out);
}

// Empty input still gives a valid stream: add() skips it and finish() writes the two bytes 03 00.
QByteArray rawDeflate(QByteArrayView bytes) {
  QByteArray out;
  RawDeflater deflater;
  const auto collect = [&out](QByteArrayView chunk) { out.append(chunk); };
  deflater.add(bytes, collect);
  deflater.finish(collect);
  return out;
}

struct RawInflater::State {
  z_stream zs{};
  bool ended = false;
};

RawInflater::RawInflater() : _state(std::make_unique<State>()) {
  if (inflateInit2(&_state->zs, -15) != Z_OK)
    throw Error(QStringLiteral("cannot start the inflater"));
}

RawInflater::~RawInflater() {
  inflateEnd(&_state->zs);
}

bool RawInflater::ended() const {
  return _state->ended;
}

void RawInflater::add(QByteArrayView chunk, const std::function<void(QByteArrayView)>& out) {
  using namespace zip_archive_detail;
  char buffer[kChunk];
  z_stream& zs = _state->zs;
  qsizetype offset = 0;
  // Stops at the end of the deflate stream; input after it is left unread, and further calls do
  // nothing.
  while (!_state->ended && offset < chunk.size()) {
    const qsizetype slice = std::min(chunk.size() - offset, kMaxZlibSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data() + offset));
    zs.avail_in = static_cast<uInt>(slice);
    while (true) {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = kChunk;
      const int ret = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the present buffers, so it is not
      // thrown like the other codes.
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
        throw FormatError(zlibText(zs, ret));
      const qsizetype produced = kChunk - zs.avail_out;
      if (produced > 0) out(QByteArrayView(buffer, produced));
      if (ret == Z_STREAM_END) {
        _state->ended = true;
        break;
      }
      // Input used up with room left in the buffer means that zlib holds no more output for now.
      // With a full buffer the loop goes round again, even without input.
      if (zs.avail_in == 0 && zs.avail_out != 0) break;
      if (ret == Z_BUF_ERROR && produced == 0) break;  // no progress possible: needs more input
    }
    offset += slice - zs.avail_in;
    if (!_state->ended && zs.avail_in != 0) break;  // cannot happen: zlib takes all it is given
  }
}

void RawInflater::finish() {
  // A cut-off stream raises no error in add(), which simply waits for more input; only this call
  // notices it.
  if (!_state->ended) throw FormatError(QStringLiteral("unexpected end of deflate stream"));
}

}  // namespace zip

QByteArray writeZipArchive(const QList<ZipMember>& members) {
  QByteArray out;
  QByteArray directory;
  for (const ZipMember& member : members) {
    const QByteArray name = zip::encodeName(member.name);
    const quint32 crc = zip::crc32(member.bytes);
    const QByteArray compressed = zip::rawDeflate(member.bytes);
    const auto [date, time] = zip::toDosDateTime(member.time);
    // Taken before the header is appended, since the directory entry must point at the header's
    // first byte.
    const auto offset = static_cast<quint32>(out.size());
    const auto compressedSize = static_cast<quint32>(compressed.size());
    const auto size = static_cast<quint32>(member.bytes.size());
    out.append(zip::localHeader(date, time, crc, compressedSize, size, name));
    out.append(compressed);
    directory.append(zip::centralHeader(date, time, crc, compressedSize, size, name, offset));
  }
  // For a single empty member "a", the local header takes 30 + 1 bytes and the data 2, so the
  // directory starts at 33. The directory is 47 bytes and the end record 22, in all 102. An empty
  // list gives the end record alone.
  const auto directoryOffset = static_cast<quint32>(out.size());
  out.append(directory);
  out.append(zip::endRecord(static_cast<quint16>(members.size()),
                            static_cast<quint32>(directory.size()), directoryOffset));
  return out;
}

ZipArchiveReader::ZipArchiveReader(QByteArray data, qint64 budget, ZipReaderOptions options)
    : _data(std::move(data)),
      _budget(budget),
      _maxMemberBytes(options.maxMemberBytes.value_or(budget)),
      _maxMembers(options.maxMembers),
      _remaining(budget) {
  using namespace zip_archive_detail;
  // Everything the constructor reads depends on this position, which also serves later as the
  // upper limit for directory entries.
  _endRecord = zip::findEndRecord(_data);
  const char* end = _data.constData() + _endRecord;
  const quint16 count = zip::readU16(end + 10);
  const quint32 offset = zip::readU32(end + 16);
  // All bits set is the format's sign that the real value stands in a zip64 record, so a count of
  // exactly 65535 is refused too.
  if (count == 0xFFFF || offset == 0xFFFFFFFFu)
    fail(QStringLiteral("zip64 archives are not supported"));
  if (count > _maxMembers)
    fail(QStringLiteral("%1 members exceeds the %2-member cap")
             .arg(QString::number(count), QString::number(_maxMembers)));
  // The directory lies before the end record; an offset past it is out of range even when the
  // archive is empty and nothing would be read there.
  if (qint64(offset) > _endRecord || qint64(offset) + 4 > _data.size())
    fail(QStringLiteral("central directory offset out of range"));
  _entryCount = count;
  _cursor = offset;
}

std::optional<ZipMember> ZipArchiveReader::next() {
  using namespace zip_archive_detail;
  const char* base = _data.constData();
  while (true) {
    if (_entriesRead >= _entryCount) return std::nullopt;
    // Counted before the checks. A broken directory entry leaves the cursor where it is, since the
    // start of the following one is unknown; later calls then fail at the same place until the
    // count is used up.
    const qint64 index = ++_entriesRead;
    if (_cursor + zip::kCentralHeaderSize > _endRecord ||
        zip::readU32(base + _cursor) != zip::kCentralHeaderSignature)
      fail(QStringLiteral("bad central directory entry %1").arg(index));
    const char* h = base + _cursor;
    const quint16 flags = zip::readU16(h + 8);
    const quint16 method = zip::readU16(h + 10);
    const quint16 dosTime = zip::readU16(h + 12);
    const quint16 dosDate = zip::readU16(h + 14);
    const quint32 crc = zip::readU32(h + 16);
    // Held in 64 bits, so that adding header sizes and lengths to a 32-bit value near its maximum
    // cannot wrap past the range checks.
    const qint64 compressedSize = zip::readU32(h + 20);
    const qint64 size = zip::readU32(h + 24);
    const qint64 nameLength = zip::readU16(h + 28);
    const qint64 extraLength = zip::readU16(h + 30);
    const qint64 commentLength = zip::readU16(h + 32);
    const qint64 localOffset = zip::readU32(h + 42);
    const qint64 entryEnd =
        _cursor + zip::kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (entryEnd > _endRecord)
      fail(QStringLiteral("central directory entry %1 overruns the directory").arg(index));
    const QString name = QString::fromLatin1(h + zip::kCentralHeaderSize, nameLength);
    // Moved on before the member is read, so that a failing member does not block the ones behind
    // it.
    _cursor = entryEnd;
    // A trailing slash marks a directory; it uses up one entry of the count but none of the byte
    // budget.
    if (name.endsWith(u'/')) continue;
    try {
      return member(name, flags, method, dosDate, dosTime, crc, compressedSize, size, localOffset);
    } catch (const ZipFormatError& e) {
      // The cursor is past this entry already: the next call reads on with the following one.
      throw ZipFormatError(e.message(), name);
    }
  }
}

std::optional<ZipMember> ZipArchiveReader::member(const QString& name, quint16 flags,
                                                  quint16 method, quint16 dosDate, quint16 dosTime,
                                                  quint32 crc, qint64 compressedSize, qint64 size,
                                                  qint64 localOffset) {
  using namespace zip_archive_detail;
  if (flags & 1) fail(QStringLiteral("member %1 is encrypted — unsupported").arg(quoted(name)));
  if (method != zip::kMethodStored && method != zip::kMethodDeflate)
    fail(QStringLiteral(
             "member %1 uses compression method %2 — only stored (0) and deflate (8) are supported")
             .arg(quoted(name), QString::number(method)));
  if (size > _maxMemberBytes)
    fail(QStringLiteral("member %1 declares %2 bytes, over the %3-byte member cap")
             .arg(quoted(name), QString::number(size), QString::number(_maxMemberBytes)));
  // With a budget of 100, a member of 60 leaves 40. A following one of 50 is refused here without
  // being charged, and a third of 40 still fits.
  if (size > _remaining)
    fail(QStringLiteral("decompressed size exceeds the %1-byte cap").arg(_budget));
  // The declared size is charged before inflating, so members that fail still use up the
  // budget and a run of failing members costs no more work than the budget allows.
  const qint64 cap = std::min(_maxMemberBytes, _remaining);
  _remaining -= size;
  QByteArray bytes = extract(localOffset, name, method, compressedSize, size, cap);
  // The CRC covers the unpacked bytes and is compared with the directory's value, not the local
  // header's.
  if (zip::crc32(bytes) != crc) fail(QStringLiteral("CRC mismatch in member %1").arg(quoted(name)));
  return ZipMember{name, std::move(bytes), zip::fromDosDateTime(dosDate, dosTime)};
}

QByteArray ZipArchiveReader::extract(qint64 localHeaderOffset, const QString& name, quint16 method,
                                     qint64 compressedSize, qint64 declaredSize, qint64 cap) const {
  using namespace zip_archive_detail;
  const qint64 length = _data.size();
  const char* base = _data.constData();
  // The range test must come first, as the signature and the two lengths below are read from these
  // bytes.
  if (localHeaderOffset + zip::kLocalHeaderSize > length ||
      zip::readU32(base + localHeaderOffset) != zip::kLocalHeaderSignature)
    fail(QStringLiteral("bad local header for member %1").arg(quoted(name)));
  const char* h = base + localHeaderOffset;
  // The lengths come from the local header because its extra field may differ in size from the
  // directory's. With a name of 5 bytes and no extra field, the data starts 35 bytes after the
  // header's start.
  const qint64 start =
      localHeaderOffset + zip::kLocalHeaderSize + zip::readU16(h + 26) + zip::readU16(h + 28);
  if (start + compressedSize > length)
    fail(QStringLiteral("member %1 data runs past the archive end").arg(quoted(name)));
  // Only a view into the archive; nothing is copied before the caps have been checked.
  const QByteArrayView stored(base + start, compressedSize);
  QByteArray out;
  if (method == zip::kMethodDeflate) {
    // declaredSize is within the cap (checked by the caller). Inflation stops as soon as the
    // output passes the declared size, and the buffer grows with what really inflates (never
    // beyond the declared size), so a member that lies about its size costs no more than it
    // declared.
    try {
      zip::RawInflater inflater;
      inflater.add(stored, [&](QByteArrayView chunk) {
        const qint64 needed = out.size() + chunk.size();
        // The declared size never exceeds the cap here, so this test only decides the message.
        // With 10 bytes declared and a cap of 100, output of 50 is reported by the next test and
        // output of 200 by this one.
        if (needed > cap)
          fail(QStringLiteral("member %1 inflates past the %2-byte cap")
                   .arg(quoted(name), QString::number(cap)));
        if (needed > declaredSize)
          fail(QStringLiteral("member %1 inflates past its declared %2 bytes")
                   .arg(quoted(name), QString::number(declaredSize)));
        if (needed > out.capacity())
          out.reserve(std::min<qint64>(declaredSize, std::max<qint64>(needed, 2 * out.capacity())));
        out.append(chunk);
      });
      inflater.finish();
    } catch (const ZipFormatError&) {
      // This handler stands first so that the messages thrown in the callback pass unchanged; the
      // handlers below wrap other errors with the member's name, so callers meet one exception
      // type.
      throw;
    } catch (const Error& e) {
      fail(QStringLiteral("member %1 fails to inflate: %2").arg(quoted(name), e.message()));
    } catch (const std::exception& e) {
      fail(QStringLiteral("member %1 fails to inflate: %2")
               .arg(quoted(name), QString::fromLocal8Bit(e.what())));
    }
  } else {
    if (compressedSize > cap)
      fail(QStringLiteral("member %1 stores %2 bytes, past the %3-byte cap")
               .arg(quoted(name), QString::number(compressedSize), QString::number(cap)));
    // A real copy, so the member's bytes do not depend on the archive's buffer.
    out = stored.toByteArray();
  }
  // Catches output that falls short of the declared size, and for stored members any difference
  // between the two sizes in the directory.
  if (out.size() != declaredSize)
    fail(QStringLiteral("member %1 inflates to %2 bytes, header says %3")
             .arg(quoted(name), QString::number(out.size()), QString::number(declaredSize)));
  return out;
}

ZipMemberSequence::ZipMemberSequence(QByteArray data, qint64 budget)
    : _data(std::move(data)), _budget(budget) {}

std::optional<ZipMember> ZipMemberSequence::next() {
  // The reader is made on the first call, so a damaged end record is reported here and not by
  // iterateZipArchive. Should its constructor throw, _reader stays empty and _data is still held,
  // so the next call tries again.
  if (!_reader) {
    _reader.emplace(_data, _budget, ZipReaderOptions{_budget, zip::kDefaultMaxMembers});
    // The reader has its own reference to the shared bytes by now, so this one is given up.
    _data = QByteArray();
  }
  return _reader->next();
}

ZipMemberSequence iterateZipArchive(QByteArray data, qint64 budget) {
  return ZipMemberSequence(std::move(data), budget);
}

}  // namespace lw
