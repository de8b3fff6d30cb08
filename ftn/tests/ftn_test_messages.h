// Outgoing messages and a packed-message splitter shared by the FTN writer tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/model/ftn_address.h"
#include "ftn/outgoing_message.h"

namespace lw::ftn_test {

inline FtnAddress addr(const char* text) {
  return FtnAddress::parse(QString::fromUtf8(text));
}

// A netmail from a point to its boss node, with a footer and the CP866 request.
inline OutgoingMessage::Fields netmailFields() {
  OutgoingMessage::Fields f;
  f.from = addr("2:5020/1042.7");
  f.to = addr("2:5020/1");
  f.fromName = QStringLiteral("Ivan Petrov");
  f.toName = QStringLiteral("Sysop");
  f.subject = QStringLiteral("Hello");
  f.body = QStringLiteral("Line one\nLine two\n");
  f.writtenAt = NaiveDateTime(2024, 3, 5, 9, 7, 3);
  f.msgId = FtnMsgId(QStringLiteral("2:5020/1042.7"), QStringLiteral("65a1b2c3"));
  f.charset = QStringLiteral("CP866");
  f.utf8IsPolicy = true;
  f.pid = QStringLiteral("PID/1");
  f.tearline = QStringLiteral("TL");
  return f;
}

inline OutgoingMessage::Fields echomailFields() {
  OutgoingMessage::Fields f = netmailFields();
  f.from = addr("2:5020/1042");
  f.msgId = FtnMsgId(QStringLiteral("2:5020/1042"), QStringLiteral("65a1b2c3"));
  f.area = QStringLiteral("RU.TEST");
  f.toName = QStringLiteral("All");
  f.utf8Fallback = true;
  return f;
}

// The parts of one packed message of a packet that holds exactly one.
struct PackedParts {
  QByteArray fixed;  // the 14 bytes before the date
  QByteArray date;   // 20 bytes
  QByteArray toName, fromName, subject, text;
  QByteArray tail;  // what follows the text's NUL
};

inline PackedParts splitSinglePacket(const QByteArray& packet) {
  PackedParts p;
  qsizetype pos = 58;
  p.fixed = packet.mid(pos, 14);
  pos += 14;
  p.date = packet.mid(pos, 20);
  pos += 20;
  const auto field = [&](QByteArray& into) {
    const qsizetype end = packet.indexOf('\0', pos);
    into = packet.mid(pos, end - pos);
    pos = end + 1;
  };
  field(p.toName);
  field(p.fromName);
  field(p.subject);
  field(p.text);
  p.tail = packet.mid(pos);
  return p;
}

inline int word(const QByteArray& bytes, qsizetype offset) {
  return static_cast<unsigned char>(bytes[offset]) |
         (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

}  // namespace lw::ftn_test
