/*
 * Converts mailbox names between QString and their wire bytes, and prepares command arguments as
 * quoted strings. Both directions walk the input once with an index, copying plain characters and
 * handling each "&" section as a unit.
 */
#include "imap/mailbox_name.h"

namespace lw {

namespace {
namespace mailbox_name_detail {

// Includes "&", which the encoder therefore has to escape itself.
bool direct(char16_t c) {
  return c >= 0x20 && c <= 0x7e;
}

// Example: "ä" (U+00E4) gives the bytes 00 E4, base64 "AOQ=", and without padding "AOQ", so the
// name carries "&AOQ-".
QByteArray modifiedBase64(const QString& run) {
  QByteArray utf16;
  for (const QChar c : run) {
    utf16 += char(c.unicode() >> 8);
    utf16 += char(c.unicode() & 0xff);
  }
  QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
  b64.replace('/', ',');
  return b64;
}

}  // namespace mailbox_name_detail
}  // namespace

QByteArray encodeMailboxName(const QString& name) {
  QByteArray out;
  qsizetype i = 0;
  while (i < name.size()) {
    const char16_t c = name[i].unicode();
    if (mailbox_name_detail::direct(c)) {
      out += char(c);
      if (c == u'&') out += '-';
      ++i;
      continue;
    }
    // Surrogates are not direct, so both halves of a pair stay in the same run.
    qsizetype j = i;
    while (j < name.size() && !mailbox_name_detail::direct(name[j].unicode())) ++j;
    out += '&' + mailbox_name_detail::modifiedBase64(name.mid(i, j - i)) + '-';
    i = j;
  }
  return out;
}

QString decodeMailboxName(const QByteArray& wire) {
  QString out;
  qsizetype i = 0;
  while (i < wire.size()) {
    const char c = wire[i];
    if (c != '&') {
      out += QChar::fromLatin1(c);
      ++i;
      continue;
    }
    const qsizetype end = wire.indexOf('-', i + 1);
    if (end < 0) {
      out += QString::fromLatin1(wire.mid(i));
      break;
    }
    if (end == i + 1) {
      out += u'&';
      i = end + 1;
      continue;
    }
    QByteArray b64 = wire.mid(i + 1, end - i - 1);
    b64.replace(',', '/');
    const auto decoded =
        QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    // An odd byte count cannot be split into 16-bit units, so it counts as malformed as well.
    if (!decoded || decoded.decoded.size() % 2 != 0) {
      out += QString::fromLatin1(wire.mid(i, end - i + 1));
    } else {
      const QByteArray& u = decoded.decoded;
      // The uchar casts stop a byte such as E4 from being sign-extended and overwriting the high
      // half.
      for (qsizetype k = 0; k + 1 < u.size(); k += 2)
        out += QChar(char16_t((uchar(u[k]) << 8) | uchar(u[k + 1])));
    }
    i = end + 1;
  }
  return out;
}

bool quotable(const QByteArray& bytes) {
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u == '\r' || u == '\n' || u > 0x7e) return false;
  }
  return true;
}

// Does not test its input; bytes that `quotable` rejects would go out unchanged between the
// quotes.
QByteArray quoteImapString(const QByteArray& bytes) {
  QByteArray out = "\"";
  for (char c : bytes) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace lw
