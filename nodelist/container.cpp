/*
 * Recognises a nodelist's container by its first bytes and yields the text inside, with one output
 * budget for all three kinds. Control runs from unpackNodelist through sniffContainer to gunzip or
 * unzip, while plain text is only measured and passed on. Gzip input goes slice by slice through a
 * decoder into a sink that collects the output. A ZIP has its members read first, and one is then
 * picked by name or content.
 */
#include "nodelist/container.h"

#include <QList>
#include <QRegularExpression>
#include <algorithm>
#include <utility>
#include <zlib.h>

#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace container_detail {

// The gzip decoder's output: fails once the output would pass the budget.
class BudgetSink {
 public:
  explicit BudgetSink(qint64 budget) : _budget(budget) {}
  void add(QByteArrayView chunk) {
    // Checked before the append, so the buffer never grows past the budget; output of exactly the
    // budget still passes.
    if (qint64(_buffer.size()) + chunk.size() > _budget)
      throw NodelistContainerException(QStringLiteral("gzip expands past %1 bytes").arg(_budget));
    _buffer.append(chunk);
  }
  QByteArray take() { return std::exchange(_buffer, {}); }

 private:
  qint64 _budget;
  QByteArray _buffer;
};

[[noreturn]] void badGzip(const QString& why) {
  throw NodelistContainerException(QStringLiteral("bad gzip: ") + why);
}

// A gzip decoder (RFC 1952, 15-bit window) fed chunk by chunk; concatenated members are read
// one after another.
class GzipDecoder {
 public:
  GzipDecoder() {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // zlib wrapper.
    if (inflateInit2(&_zs, 16 + 15) != Z_OK) badGzip(QStringLiteral("cannot start the decoder"));
  }
  ~GzipDecoder() { inflateEnd(&_zs); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  void add(QByteArrayView chunk, BudgetSink& sink) {
    _zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    _zs.avail_in = uInt(chunk.size());
    char out[65536];
    while (_zs.avail_in > 0) {
      if (_ended) {
        // Another member follows; anything else after the end is not gzip.
        if (inflateReset(&_zs) != Z_OK) badGzip(QStringLiteral("cannot restart the decoder"));
        _ended = false;
      }
      _zs.next_out = reinterpret_cast<Bytef*>(out);
      _zs.avail_out = sizeof out;
      const int rc = inflate(&_zs, Z_NO_FLUSH);
      const qsizetype produced = qsizetype(sizeof out - _zs.avail_out);
      // Z_BUF_ERROR means zlib could go no further; it is accepted only when the call produced
      // output, so a call that gains nothing throws instead of looping forever.
      if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0))
        badGzip(_zs.msg ? QString::fromLatin1(_zs.msg) : QStringLiteral("zlib error %1").arg(rc));
      if (produced > 0) sink.add(QByteArrayView(out, produced));
      if (rc == Z_STREAM_END) _ended = true;
    }
  }

  void close() {
    if (!_ended) badGzip(QStringLiteral("unexpected end of gzip stream"));
  }

 private:
  z_stream _zs{};
  // Set at the end of a member and cleared when more input arrives, even in a later slice. It
  // starts false, so close() rejects an empty stream as well as a truncated one.
  bool _ended = false;
};

QByteArray gunzip(const QByteArray& bytes) {
  BudgetSink sink(kNodelistUnpackBudget);
  GzipDecoder decoder;
  // 150000 bytes go in as slices of 65536, 65536 and 18928; the last is cut to what remains.
  for (qint64 at = 0; at < bytes.size(); at += kNodelistGzipSlice)
    decoder.add(
        QByteArrayView(bytes).sliced(at, std::min<qint64>(kNodelistGzipSlice, bytes.size() - at)),
        sink);
  decoder.close();
  return sink.take();
}

UnpackedNodelist unzip(const QByteArray& bytes) {
  static const QRegularExpression issueName(QStringLiteral("\\.(\\d{3}|[Zz]\\d{2})$"));
  static const QRegularExpression diffName(QStringLiteral("nodediff"),
                                           QRegularExpression::CaseInsensitiveOption);
  QList<ZipMember> members;
  try {
    ZipReaderOptions options;
    options.maxMembers = kNodelistZipMaxMembers;
    // Every member is read before one is chosen, so a FormatError in a later member fails the
    // whole archive even if a usable one came earlier.
    ZipArchiveReader reader(bytes, kNodelistUnpackBudget, options);
    while (auto member = reader.next()) members.append(std::move(*member));
  } catch (const FormatError& e) {
    throw NodelistContainerException(QStringLiteral("bad zip: ") + e.message());
  }
  // These pointers refer into `members`, which must not be changed from here on.
  QList<const ZipMember*> candidates;
  for (const ZipMember& m : members)
    if (!diffName.match(m.name).hasMatch()) candidates.append(&m);
  if (candidates.isEmpty())
    throw NodelistContainerException(members.isEmpty()
                                         ? QStringLiteral("zip holds no file member")
                                         : QStringLiteral("zip holds only a NODEDIFF"));
  // With NODEDIFF.123, readme.txt and nodelist.123, the first has already dropped out despite its
  // issue-like ending, the second fails the name test and the third is taken.
  const ZipMember* chosen = nullptr;
  for (const ZipMember* m : candidates)
    if (issueName.match(m->name).hasMatch()) {
      chosen = m;
      break;
    }
  if (!chosen)
    for (const ZipMember* m : candidates)
      if (m->bytes.startsWith(';')) {
        chosen = m;
        break;
      }
  if (!chosen) chosen = candidates.first();
  return UnpackedNodelist{chosen->bytes, chosen->name};
}

}  // namespace container_detail
}  // namespace

NodelistContainerException::NodelistContainerException(QString message)
    : Error(std::move(message)) {
  // The parameter hides the method of the same name and has been moved from, hence `this->`.
  setWhat(QStringLiteral("NodelistContainerException: ") + this->message());
}

NodelistContainer sniffContainer(QByteArrayView b) {
  // The casts matter where char is signed: 0x8B would read as a negative number and never match.
  if (b.size() >= 2 && quint8(b[0]) == 0x1F && quint8(b[1]) == 0x8B) return NodelistContainer::gzip;
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 0x03 && b[3] == 0x04) || (b[2] == 0x05 && b[3] == 0x06)))
    return NodelistContainer::zip;
  return NodelistContainer::text;
}

UnpackedNodelist unpackNodelist(const QByteArray& bytes) {
  using namespace container_detail;
  switch (sniffContainer(bytes)) {
    case NodelistContainer::zip:
      return unzip(bytes);
    case NodelistContainer::gzip:
      return UnpackedNodelist{gunzip(bytes), std::nullopt};
    case NodelistContainer::text:
      break;
  }
  // Neither unpacker has bounded this case, so the size is checked here. The result shares the
  // input's data.
  if (bytes.size() > kNodelistUnpackBudget)
    throw NodelistContainerException(
        QStringLiteral("text larger than %1 bytes").arg(kNodelistUnpackBudget));
  return UnpackedNodelist{bytes, std::nullopt};
}

}  // namespace lw
