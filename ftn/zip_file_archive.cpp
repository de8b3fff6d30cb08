/*
 * Reads and writes ZIP members through a QFile the caller has opened, holding one chunk of a
 * member at a time except where a member is wanted in memory. For reading, open() turns the
 * central directory into entries, pump() streams one entry's data through an optional inflater
 * into a checksumming sink, and verify() then compares the totals with the entry. For writing,
 * add() puts down a local header with zeros, streams the deflated data, goes back to fill in the
 * header and queues the central record in _directory, which finish() appends. The writer builds on
 * the file's current position, so nothing else may move it between calls.
 */
#include "ftn/zip_file_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include "core/runtime/safe_join.h"

namespace lw {

namespace {
namespace zip_file_archive_detail {

constexpr qint64 kChunk = 64 * 1024;
// The largest value a 32-bit ZIP field holds. The writer compares against it before its casts to
// quint32, which would otherwise wrap silently.
constexpr qint64 kZip32Max = 0xFFFFFFFFLL;

// Because this does not return, code after a failed check may rely on the checked condition, as
// pump() does when it dereferences the header.
[[noreturn]] void fail(const QString& message) {
  throw ZipFormatException(message);
}

QString quoted(const QString& name) {
  return u'"' + name + u'"';
}

QString fileText(const QFile& file) {
  return file.errorString().isEmpty() ? QStringLiteral("file error") : file.errorString();
}

void seekTo(QFile& file, qint64 pos) {
  if (!file.seek(pos))
    throw Error(QStringLiteral("cannot seek %1: %2").arg(file.fileName(), fileText(file)));
}

// A write may accept fewer bytes than offered, so the loop resumes at `done`. Zero counts as a
// failure too, or the loop could spin forever. An empty view writes nothing.
void writeAll(QFile& file, QByteArrayView bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), fileText(file)));
    done += n;
  }
}

// Reads exactly `length` bytes at `pos`; none when the file ends first.
std::optional<QByteArray> readAt(QFile& file, qint64 pos, qint64 length) {
  seekTo(file, pos);
  QByteArray out(length, Qt::Uninitialized);
  qint64 done = 0;
  while (done < length) {
    const qint64 n = file.read(out.data() + done, length - done);
    if (n < 0)
      throw Error(QStringLiteral("cannot read %1: %2").arg(file.fileName(), fileText(file)));
    // The part already read is dropped, so the uninitialised rest of the buffer does not reach a
    // caller. A length of 0 skips the loop and gives an empty array, not none.
    if (n == 0) return std::nullopt;
    done += n;
  }
  return out;
}

// Byte sinks: chunks go in through add(), close() ends them.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void add(QByteArrayView chunk) = 0;
  // Empty by default because a plain destination has nothing left to write; DeflateToFileSink
  // overrides it to end its stream.
  virtual void close() {}
};

// Measures the uncompressed bytes in both directions: it sits behind the inflater when reading and
// in front of the deflater when writing. It keeps a reference to the inner sink, which must
// outlive it.
class Crc32Sink : public Sink {
 public:
  explicit Crc32Sink(Sink& inner) : _inner(inner) {}
  void add(QByteArrayView chunk) override {
    _crc = zip::crc32Update(_crc, chunk);
    _count += chunk.size();
    _inner.add(chunk);
  }
  void close() override { _inner.close(); }
  quint32 crc() const { return _crc; }
  qint64 count() const { return _count; }

 private:
  Sink& _inner;
  quint32 _crc = 0;
  qint64 _count = 0;
};

QString declaredText(qint64 size) {
  return QStringLiteral("decompressed size exceeds the declared %1 bytes").arg(size);
}

class MemorySink : public Sink {
 public:
  // Reserves the whole declared size at once, so the caller must have capped that size first, as
  // readBytes() does.
  explicit MemorySink(qint64 declared) : _declared(declared) { _bytes.reserve(declared); }
  void add(QByteArrayView chunk) override {
    // Tested before the append: with 100 bytes declared and 90 held, a chunk of 20 is refused and
    // the 90 stay as they were.
    if (_bytes.size() + chunk.size() > _declared) fail(declaredText(_declared));
    _bytes.append(chunk);
  }
  QByteArray take() { return std::move(_bytes); }

 private:
  qint64 _declared;
  QByteArray _bytes;
};

class FileSink : public Sink {
 public:
  FileSink(QFile& file, qint64 declared) : _file(file), _declared(declared) {}
  void add(QByteArrayView chunk) override {
    _count += chunk.size();
    // Tested before the write, so the target file does not grow past the declared size however
    // much the stream would inflate to.
    if (_count > _declared) fail(declaredText(_declared));
    writeAll(_file, chunk);
  }

 private:
  QFile& _file;
  qint64 _declared;
  qint64 _count = 0;
};

class RafSink : public Sink {
 public:
  explicit RafSink(QFile& file) : _file(file) {}
  void add(QByteArrayView chunk) override { writeAll(_file, chunk); }

 private:
  QFile& _file;
};

class DeflateToFileSink : public Sink {
 public:
  explicit DeflateToFileSink(QFile& file) : _raf(file) {}
  void add(QByteArrayView chunk) override {
    _deflater.add(chunk, [this](QByteArrayView c) { _raf.add(c); });
  }
  // The deflater holds back output until it is finished. Without this call the stream in the file
  // would lack its end.
  void close() override {
    _deflater.finish([this](QByteArrayView c) { _raf.add(c); });
  }

 private:
  RafSink _raf;
  zip::RawDeflater _deflater;
};

// Streams a member's stored data through an inflater (for deflate) into `sink`.
void pump(QFile& file, const ZipFileEntry& entry, Crc32Sink& sink) {
  const QString name = quoted(entry.name);
  const qint64 length = file.size();
  const auto header = entry.localHeaderOffset + zip::kLocalHeaderSize <= length
                          ? readAt(file, entry.localHeaderOffset, zip::kLocalHeaderSize)
                          : std::nullopt;
  if (!header || zip::readU32(header->constData()) != zip::kLocalHeaderSignature)
    fail(QStringLiteral("bad local header for member %1").arg(name));
  // The lengths come from the local header (name at 26, extra field at 28), since its extra field
  // may differ in length from the one in the central directory. A header at 1000 with an 8-byte
  // name and no extra field puts the data at 1000 + 30 + 8 = 1038.
  const qint64 start = entry.localHeaderOffset + zip::kLocalHeaderSize +
                       zip::readU16(header->constData() + 26) +
                       zip::readU16(header->constData() + 28);
  if (start + entry.compressedSize > length)
    fail(QStringLiteral("member %1 data runs past the archive end").arg(name));

  std::optional<zip::RawInflater> inflater;
  if (entry.method == zip::kMethodDeflate) inflater.emplace();
  QByteArray buffer(kChunk, Qt::Uninitialized);
  qint64 consumed = 0;
  // A compressed size of 0 skips the loop. That is valid for an empty stored member, while a
  // deflate member then fails in finish() for want of a stream end.
  while (consumed < entry.compressedSize) {
    try {
      seekTo(file, start + consumed);
      // The minimum keeps the last read from running into whatever follows the member. With full
      // reads, 150,000 compressed bytes arrive as 65,536, 65,536 and 18,928.
      const qint64 n = file.read(buffer.data(), std::min(kChunk, entry.compressedSize - consumed));
      if (n < 0)
        throw Error(QStringLiteral("cannot read %1: %2").arg(file.fileName(), fileText(file)));
      if (n == 0) fail(QStringLiteral("member %1 data truncated on disk").arg(name));
      consumed += n;
      const QByteArrayView chunk(buffer.constData(), n);
      if (inflater)
        inflater->add(chunk, [&sink](QByteArrayView out) { sink.add(out); });
      else
        sink.add(chunk);
    } catch (const ZipFormatException&) {
      // Failures raised through fail(), such as output beyond the declared size, keep their own
      // text. Handlers are tried in order, so this one has to stand before the broader ones.
      throw;
    } catch (const Error& e) {
      fail(QStringLiteral("member %1 fails to inflate: %2").arg(name, e.message()));
    } catch (const std::exception& e) {
      fail(QStringLiteral("member %1 fails to inflate: %2")
               .arg(name, QString::fromLocal8Bit(e.what())));
    }
  }
  // A deflate stream cut short shows only here; it is a fault of the member like any other.
  if (inflater) {
    try {
      inflater->finish();
    } catch (const Error& e) {
      fail(QStringLiteral("member %1 fails to inflate: %2").arg(name, e.message()));
    }
  }
  sink.close();
}

// Call after pump() has returned. The sinks used for reading already stop output that is too long,
// so the size test here catches output that is too short: 80 bytes where 100 were declared.
void verify(const ZipFileEntry& entry, const Crc32Sink& sink) {
  if (sink.count() != entry.size)
    fail(QStringLiteral("member %1 inflates to %2 bytes, header says %3")
             .arg(quoted(entry.name))
             .arg(sink.count())
             .arg(entry.size));
  if (sink.crc() != entry.crc)
    fail(QStringLiteral("CRC mismatch in member %1").arg(quoted(entry.name)));
}

}  // namespace zip_file_archive_detail
}  // namespace

// Covers the same six fields that operator== compares, so equal entries hash alike.
size_t qHash(const ZipFileEntry& e, size_t seed) noexcept {
  return qHashMulti(seed, e.name, e.method, e.crc, e.compressedSize, e.size, e.localHeaderOffset);
}

ZipFileArchive ZipFileArchive::open(QFile& file) {
  using namespace zip_file_archive_detail;
  const qint64 length = file.size();
  // The end record is 22 bytes plus a comment of up to 65,535, so the last 65,557 bytes are
  // enough. A file of 1,048,576 bytes is read from 983,019; a file shorter than the window is read
  // from 0.
  const qint64 tailStart =
      std::max<qint64>(0, length - zip::kEndRecordSize - zip::kMaxCommentLength);
  const QByteArray tail = readAt(file, tailStart, length - tailStart).value_or(QByteArray());
  // The search result counts from the start of `tail`; adding tailStart makes it a position in the
  // file, comparable with the directory offset.
  const qint64 endRecord = tailStart + zip::findEndRecord(tail);
  const char* end = tail.constData() + (endRecord - tailStart);
  const quint16 count = zip::readU16(end + 10);
  const quint32 offset = zip::readU32(end + 16);
  // All ones in these fields is the ZIP convention for a value that is held in a zip64 record
  // instead.
  if (count == 0xFFFF || offset == 0xFFFFFFFFu)
    fail(QStringLiteral("zip64 archives are not supported"));
  if (count > zip::kDefaultMaxMembers)
    fail(QStringLiteral("%1 members exceeds the %2-member cap")
             .arg(count)
             .arg(zip::kDefaultMaxMembers));
  // Keeps `span` from going negative; it is used below as a length to allocate and read.
  if (offset > endRecord) fail(QStringLiteral("central directory offset out of range"));
  // The length is taken from the two positions, not from the record's size field: an end record at
  // 5,000 and an offset of 4,700 give 300 bytes.
  const qint64 span = endRecord - offset;
  // Has to come before readAt(), which allocates the whole span.
  if (span > kMaxDirectoryBytes)
    fail(QStringLiteral("central directory spans %1 bytes — beyond the %2-byte cap")
             .arg(span)
             .arg(kMaxDirectoryBytes));
  const QByteArray directory = readAt(file, offset, span).value_or(QByteArray());
  if (directory.size() != span) fail(QStringLiteral("central directory offset out of range"));

  ZipFileArchive archive(file);
  qint64 cursor = 0;
  for (int i = 1; i <= count; ++i) {
    // The bounds test comes first, so the signature is not read beyond the buffer.
    if (cursor + zip::kCentralHeaderSize > span ||
        zip::readU32(directory.constData() + cursor) != zip::kCentralHeaderSignature)
      fail(QStringLiteral("bad central directory entry %1").arg(i));
    const char* h = directory.constData() + cursor;
    const qint64 nameLength = zip::readU16(h + 28);
    // Name, extra field and comment follow the 46 fixed bytes. Both lengths after the name must be
    // counted even though their content is unused, or the next entry would be sought in the wrong
    // place.
    const qint64 entryEnd =
        cursor + zip::kCentralHeaderSize + nameLength + zip::readU16(h + 30) + zip::readU16(h + 32);
    if (entryEnd > span)
      fail(QStringLiteral("central directory entry %1 overruns the directory").arg(i));
    const QString name = QString::fromLatin1(h + zip::kCentralHeaderSize, nameLength);
    cursor = entryEnd;
    // The cursor has already moved on, so skipping is safe for the loop. Folder entries also
    // escape the encryption and method checks below, whereas one real member failing those refuses
    // the whole archive.
    if (name.endsWith(u'/')) continue;
    const quint16 method = zip::readU16(h + 10);
    if (zip::readU16(h + 8) & 1)
      fail(QStringLiteral("member %1 is encrypted — unsupported").arg(quoted(name)));
    if (method != zip::kMethodStored && method != zip::kMethodDeflate)
      fail(
          QStringLiteral(
              "member %1 uses compression method %2 — only stored (0) and deflate (8) are supported")
              .arg(quoted(name))
              .arg(method));
    // The 32-bit sizes and offset widen to qint64 here, so the sums in pump() cannot wrap.
    archive._entries.append(ZipFileEntry{name, method, zip::readU32(h + 16), zip::readU32(h + 20),
                                         zip::readU32(h + 24), zip::readU32(h + 42)});
  }
  return archive;
}

// A linear scan that returns a copy. Where a name occurs twice, the later entry can be reached
// through entries() alone.
std::optional<ZipFileEntry> ZipFileArchive::entry(const QString& name) const {
  for (const ZipFileEntry& e : _entries)
    if (e.name == name) return e;
  return std::nullopt;
}

QByteArray ZipFileArchive::readBytes(const ZipFileEntry& entry) const {
  using namespace zip_file_archive_detail;
  // Must precede the MemorySink, which reserves entry.size bytes on construction.
  if (entry.size > kMaxInMemoryMember)
    fail(QStringLiteral("member %1 is %2 bytes — expected at most %3")
             .arg(quoted(entry.name))
             .arg(entry.size)
             .arg(kMaxInMemoryMember));
  MemorySink memory(entry.size);
  Crc32Sink crc(memory);
  pump(*_file, entry, crc);
  verify(entry, crc);
  return memory.take();
}

QString ZipFileArchive::extractToFile(const ZipFileEntry& entry, const QString& root,
                                      const std::optional<QString>& relativePath) const {
  using namespace zip_file_archive_detail;
  const QString path = safeJoin(root, relativePath.value_or(entry.name));
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(parent))
    throw Error(QStringLiteral("cannot create the folder %1").arg(parent));
  QFile target(path);
  // Truncation happens before the member is read, so an existing file at this path loses its
  // content even if the member then proves bad.
  if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Error(QStringLiteral("cannot open %1: %2").arg(path, fileText(target)));
  // QFile closes in its destructor, also when a failure leaves this function.
  FileSink sink(target, entry.size);
  Crc32Sink crc(sink);
  pump(*_file, entry, crc);
  verify(entry, crc);
  // QFile buffers writes, so a full disk may show up only now. close() returns nothing, so the
  // error has to be picked up here.
  if (!target.flush())
    throw Error(QStringLiteral("cannot write %1: %2").arg(path, fileText(target)));
  target.close();
  return path;
}

// The content of one member being added: all bytes at once, or a file read chunk by chunk.
class ZipFileWriter::Source {
 public:
  virtual ~Source() = default;
  virtual void feed(const std::function<void(QByteArrayView)>& add) = 0;
};

namespace {
namespace zip_file_archive_detail {

// Holds a view, not a copy: the caller's bytes must stay valid until addBytes() returns.
class BytesSource : public ZipFileWriter::Source {
 public:
  explicit BytesSource(QByteArrayView bytes) : _bytes(bytes) {}
  void feed(const std::function<void(QByteArrayView)>& add) override { add(_bytes); }

 private:
  QByteArrayView _bytes;
};

// Reads from the file's current position to its end. An empty file leads to no `add` call at all;
// the member still gets a complete deflate stream when the sinks are closed.
class FileSource : public ZipFileWriter::Source {
 public:
  explicit FileSource(QFile& file) : _file(file) {}
  void feed(const std::function<void(QByteArrayView)>& add) override {
    QByteArray buffer(kChunk, Qt::Uninitialized);
    while (true) {
      const qint64 n = _file.read(buffer.data(), kChunk);
      if (n < 0)
        throw Error(QStringLiteral("cannot read %1: %2").arg(_file.fileName(), fileText(_file)));
      if (n == 0) return;
      add(QByteArrayView(buffer.constData(), n));
    }
  }

 private:
  QFile& _file;
};

}  // namespace zip_file_archive_detail
}  // namespace

void ZipFileWriter::addBytes(const QString& name, QByteArrayView bytes) {
  zip_file_archive_detail::BytesSource source(bytes);
  add(name, source);
}

void ZipFileWriter::addFile(const QString& name, const QString& sourcePath) {
  // The checks that need no file come first, so a refused call opens nothing.
  if (_finished) throw StateError(QStringLiteral("writer is finished"));
  if (_count >= kMaxMembers)
    throw StateError(
        QStringLiteral("archive would exceed 8192 members — the reader would refuse it"));
  // The result is dropped; the call is made for the ArgumentError it throws on a name that Latin-1
  // cannot hold.
  zip::encodeName(name);
  QFile file(sourcePath);
  if (!file.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("cannot open %1: %2")
                    .arg(sourcePath, zip_file_archive_detail::fileText(file)));
  zip_file_archive_detail::FileSource source(file);
  add(name, source);  // the source closes when `file` goes out of scope, also on failure
}

void ZipFileWriter::add(const QString& name, Source& source) {
  using namespace zip_file_archive_detail;
  // Repeats the checks of addFile() because addBytes() comes here directly.
  if (_finished) throw StateError(QStringLiteral("writer is finished"));
  if (_count >= kMaxMembers)
    throw StateError(
        QStringLiteral("archive would exceed 8192 members — the reader would refuse it"));
  const QByteArray encoded = zip::encodeName(name);
  // The local header's offset, needed twice later: to fill in the header and for the central
  // record.
  const qint64 a = _file->pos();
  if (a > kZip32Max)
    throw StateError(QStringLiteral("archive exceeds the 4 GiB zip32 offset limit at member %1")
                         .arg(quoted(name)));
  // CRC and sizes are unknown until the content has been streamed, so zeros hold their place. The
  // fields have a fixed width, so filling them in later moves no data.
  writeAll(*_file, zip::localHeader(zip::kEpochDosDate, zip::kEpochDosTime, 0, 0, 0, encoded));
  const qint64 e = _file->pos();
  DeflateToFileSink deflate(*_file);
  Crc32Sink crc(deflate);
  source.feed([&crc](QByteArrayView chunk) { crc.add(chunk); });
  // Must come before `f` is taken: it writes the deflater's remaining output, which belongs to the
  // compressed size. With a = 1000, a 5-byte name and 200 compressed bytes, e is 1035, f is 1235
  // and f - e is 200.
  crc.close();
  const qint64 f = _file->pos();
  if (crc.count() > kZip32Max || f - e > kZip32Max)
    throw StateError(QStringLiteral("member %1 exceeds the zip32 size limit").arg(quoted(name)));
  QByteArray sizes;
  zip::appendU32(sizes, crc.crc());
  zip::appendU32(sizes, static_cast<quint32>(f - e));
  zip::appendU32(sizes, static_cast<quint32>(crc.count()));
  // The CRC stands at offset 14 of the local header, followed by the compressed and the
  // uncompressed size, which is the order in which `sizes` was filled.
  seekTo(*_file, a + 14);
  writeAll(*_file, sizes);
  // Back to the end of the data; otherwise the next header would overwrite this member.
  seekTo(*_file, f);
  // The directory and the count change only after everything above has succeeded, so a member that
  // failed part way is not listed in the archive.
  _directory.append(zip::centralHeader(
      zip::kEpochDosDate, zip::kEpochDosTime, crc.crc(), static_cast<quint32>(f - e),
      static_cast<quint32>(crc.count()), encoded, static_cast<quint32>(a)));
  ++_count;
}

void ZipFileWriter::finish() {
  using namespace zip_file_archive_detail;
  if (_finished) throw StateError(QStringLiteral("writer is finished"));
  // Set before any writing, so a finish() that fails cannot be tried again and no member can be
  // added after it.
  _finished = true;
  // The directory starts where the last member ended, and this position goes into the end record.
  // The count fits its 16-bit field because add() stops at 8,192.
  const qint64 a = _file->pos();
  if (a > kZip32Max)
    throw StateError(QStringLiteral("archive exceeds the 4 GiB zip32 offset limit"));
  writeAll(*_file, _directory);
  writeAll(*_file,
           zip::endRecord(static_cast<quint16>(_count), static_cast<quint32>(_directory.size()),
                          static_cast<quint32>(a)));
}

}  // namespace lw
