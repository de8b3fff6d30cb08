// Any bytes as an IMAP server's stream, through the response framer and the tokenizer: the
// framer hands out the same responses whether the stream comes whole or in chunks of any size,
// every response it hands out is bytes that arrived (a literal never reaches past them), framing
// and tokenizing fail only with an ImapProtocolError (a FormatError), a tokenized response's
// first line is the start of its bytes, and every string and atom the tokenizer gives is made
// of bytes of the response. Mailbox names out of the tokens decode as modified UTF-7 without
// failing, and a decoded name encodes again to a form that decodes to it.
//
// The input: one byte giving the chunk size (1 to 256) of the second feeding, then the stream.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "imap/mailbox_name.h"
#include "imap/response.h"

namespace {

// The responses of `stream` fed in chunks of `chunk` bytes, up to the first refusal; `refused`
// tells whether framing ended with one.
QList<QByteArray> frame(const QByteArray& stream, qsizetype chunk, bool& refused) {
  lw::ImapResponseFramer framer;
  QList<QByteArray> out;
  refused = false;
  qsizetype fed = 0;
  qsizetype handed = 0;
  for (qsizetype at = 0; at < stream.size(); at += chunk) {
    const QByteArray piece = stream.mid(at, chunk);
    framer.feed(piece);
    fed += piece.size();
    try {
      while (std::optional<QByteArray> r = framer.next()) {
        handed += r->size();
        if (handed > fed || r->isEmpty() || !r->endsWith('\n')) std::abort();
        out.append(*r);
      }
    } catch (const lw::ImapProtocolError&) {
      refused = true;
      return out;
    }
    if (handed + framer.pending() != fed) std::abort();
  }
  return out;
}

void checkValues(const QList<lw::ImapValue>& values, const QByteArray& bytes, int depth) {
  if (depth > 10000) std::abort();
  for (const lw::ImapValue& v : values) {
    if (v.isList()) {
      checkValues(v.items, bytes, depth + 1);
      continue;
    }
    if (v.bytes.size() > bytes.size()) std::abort();
    if (v.isAtom() && !bytes.contains(v.bytes)) std::abort();
    if (v.isString() || v.isAtom()) {
      const QString name = lw::decodeMailboxName(v.bytes);
      if (lw::decodeMailboxName(lw::encodeMailboxName(name)) != name) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const qsizetype chunk = qsizetype(input.first()) + 1;
  const QByteArray stream = input.rest();

  bool refusedWhole = false;
  bool refusedChunked = false;
  const QList<QByteArray> whole = frame(stream, qMax<qsizetype>(stream.size(), 1), refusedWhole);
  const QList<QByteArray> chunked = frame(stream, chunk, refusedChunked);
  // Fed in chunks the framer may stop at a refusal before the responses after it arrived.
  if (refusedWhole != refusedChunked) std::abort();
  if (whole != chunked) std::abort();

  for (const QByteArray& bytes : whole) {
    lw::ImapResponse response;
    try {
      response = lw::parseImapResponse(bytes);
    } catch (const lw::ImapProtocolError&) {
      continue;
    }
    if (!bytes.startsWith(response.firstLine)) std::abort();
    if (response.kind == lw::ImapResponse::Kind::tagged && response.tag.isEmpty()) std::abort();
    checkValues(response.values, bytes, 0);
    (void)lw::imapText(response.codeData);
  }
  return 0;
}
