/*
 * Converts blocked-sender entries to settings lines and back, and tests one entry against a
 * message's sender. encode() passes both texts through field(), so a "|" inside a name cannot
 * shift the parts that decode() splits at. matches() compares the names in place and turns to the
 * addresses only when the names agree.
 */
#include "backend/settings/blocked_sender.h"

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace blocked_sender_detail {

bool cleared(QChar c) {
  return c == u'|' || isTrimSpace(c.unicode());
}

// The text as field() leaves it ("|" read as a blank, the ends trimmed), as a view.
QStringView cleanedView(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && cleared(text[begin])) ++begin;
  while (end > begin && cleared(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

// A bar inside the text counts as a blank too, so "Ann|Lee" equals "ann lee"; letters outside A to
// Z stay as they are.
char16_t folded(QChar c) {
  const char16_t u = c.unicode();
  if (u == u'|') return u' ';
  return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
}

// asciiLowerCase(field(a)) == asciiLowerCase(field(b)), without building either text.
bool sameFoldedName(QStringView a, QStringView b) {
  a = cleanedView(a);
  b = cleanedView(b);
  // Folding maps one character to one character, so texts of different length after trimming
  // cannot be equal.
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

}  // namespace blocked_sender_detail
}  // namespace

std::optional<BlockedSender> BlockedSender::decode(const QString& line) {
  const QStringList parts = line.split(u'|');
  // Parts after the third are ignored: "v1|Ann|2:5020/1|x" still gives Ann and 2:5020/1, while
  // "v1|Ann" has too few parts.
  if (parts.size() < 3 || parts[0] != u"v1") return std::nullopt;
  const QString name = trimText(parts[1]);
  if (name.isEmpty()) return std::nullopt;
  return BlockedSender{name, trimText(parts[2])};
}

QList<BlockedSender> BlockedSender::decodeAll(const QStringList& lines) {
  QList<BlockedSender> out;
  for (const QString& line : lines) {
    if (auto sender = decode(line)) out << *sender;
  }
  return out;
}

bool BlockedSender::clearedAtEnds(QChar c) {
  return blocked_sender_detail::cleared(c);
}

QString BlockedSender::field(const QString& text) {
  QString out = text;
  out.replace(u'|', u' ');
  return trimText(out);
}

QString BlockedSender::encode() const {
  return QStringLiteral("v1|") + field(name) + u'|' + field(address);
}

bool BlockedSender::sameAs(const BlockedSender& other) const {
  return asciiLowerCase(name) == asciiLowerCase(other.name) && address == other.address;
}

bool BlockedSender::matches(const MessageAddressee& sender) const {
  if (!blocked_sender_detail::sameFoldedName(name, sender.name())) return false;
  const QString own = field(address);
  if (own.isEmpty()) return true;
  const QString theirs = field(sender.addressText());
  if (theirs.isEmpty()) return true;
  const std::optional<FtnAddress> ownFtn = FtnAddress::tryParse(own);
  const std::optional<FtnAddress> theirFtn = FtnAddress::tryParse(theirs);
  // FTN comparison needs both sides to parse; if one does not, the texts themselves are compared.
  if (ownFtn && theirFtn) return ownFtn->matches(*theirFtn);
  return asciiLowerCase(own) == asciiLowerCase(theirs);
}

}  // namespace lw
