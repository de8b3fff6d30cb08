// Hand-made packet bytes for the reader tests.
#pragma once

#include <QByteArray>

namespace lw::pkt_test {

inline void setWord(QByteArray& b, qsizetype offset, int value) {
  b[offset] = char(value & 0xFF);
  b[offset + 1] = char((value >> 8) & 0xFF);
}

// A type-2 header from 2:5020/1042 to 2:5020/1 dated 2024-03-05 09:07:03.
inline QByteArray plainHeader() {
  QByteArray h(58, '\0');
  setWord(h, 0, 1042);
  setWord(h, 2, 1);
  setWord(h, 4, 2024);
  setWord(h, 6, 2);
  setWord(h, 8, 5);
  setWord(h, 10, 9);
  setWord(h, 12, 7);
  setWord(h, 14, 3);
  setWord(h, 18, 2);
  setWord(h, 20, 5020);
  setWord(h, 22, 5020);
  h[24] = char(0xFE);
  setWord(h, 34, 2);
  setWord(h, 36, 2);
  return h;
}

// The same with the 2+ capability word and its copy, zones and points 7 and 0.
inline QByteArray plusHeader() {
  QByteArray h = plainHeader();
  setWord(h, 40, 0x0100);
  setWord(h, 44, 0x0001);
  h[42] = char(0x01);
  setWord(h, 46, 2);
  setWord(h, 48, 2);
  setWord(h, 50, 7);
  return h;
}

// One packed message: type 2, 5020/1042 -> 5020/1, the 20-byte date field, the NUL-terminated
// fields; `text` gets its NUL unless `terminate` is false.
inline QByteArray packed(const QByteArray& to, const QByteArray& from, const QByteArray& subject,
                         const QByteArray& text, int attr = 0,
                         const QByteArray& date = "05 Mar 24  09:07:03", bool terminate = true) {
  QByteArray m(14, '\0');
  setWord(m, 0, 2);
  setWord(m, 2, 1042);
  setWord(m, 4, 1);
  setWord(m, 6, 5020);
  setWord(m, 8, 5020);
  setWord(m, 10, attr);
  setWord(m, 12, 0);
  QByteArray d = date.left(19);
  d.append(QByteArray(20 - d.size(), '\0'));
  m += d;
  m += to + '\0' + from + '\0' + subject + '\0' + text;
  if (terminate) m += '\0';
  return m;
}

inline QByteArray terminator() {
  return QByteArray(2, '\0');
}

}  // namespace lw::pkt_test
