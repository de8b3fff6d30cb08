// Any text as a message body with uuencoded files (and as its subject and SPLIT kludge): scanning,
// cutting into segments and decoding never fault, the parts lie inside the body in order, and the
// text segments are the body's own text at their offsets, in order, apart from each other.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/uue/uue_codec.h"
#include "core/uue/uue_scan.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QList<QString> pieces = input.pieces(3);
  const lw::UueScanInput scan{pieces[1], lw::normalizeWireNewlines(pieces[0]), pieces[2]};

  const QList<lw::UuePart> parts = lw::scanUue(scan);
  qsizetype last = 0;
  for (const lw::UuePart& part : parts) {
    if (part.start < last || part.end < part.start || part.end > scan.body.size()) std::abort();
    last = part.end;
    (void)lw::uueDecode(part.payload);
    (void)lw::uueDeclaredPayloadBytes(part.payload);
    (void)lw::safeUueFileName(part.fileName);
  }
  qsizetype textEnd = 0;
  for (const lw::UueBodySegment& segment : lw::splitUueSegments(scan.body, parts)) {
    if (const auto* text = std::get_if<lw::UueTextSegment>(&segment)) {
      if (text->offset < textEnd) std::abort();
      if (scan.body.mid(text->offset, text->text.size()) != text->text) std::abort();
      textEnd = text->offset + text->text.size();
    }
  }

  for (const QString& line : scan.body.split(u'\n')) {
    (void)lw::uueDecodeLine(line);
    (void)lw::parseUueBegin(line);
    (void)lw::parseUueSectionFooter(line);
  }
  (void)lw::uueDecode(scan.body);
  (void)lw::parseUueSubjectCounter(scan.subject);
  (void)lw::parseUueSplit(scan.splitKludge);
  return 0;
}
