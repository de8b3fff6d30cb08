// Putting a file into message text: a small file whole in one UUE block, a larger one as a
// series of sections, one a message, each with a section marker and its own sum -r footer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace lw {

struct UueSection {
  // 1-based.
  int number = 0;
  // The message body of the section; every line ends in LF.
  QString text;
  // " [<k>/<n>]", to be appended to the posting's subject.
  QString subjectSuffix;
  friend bool operator==(const UueSection&, const UueSection&) = default;
};

// The base name, trimmed, when it is safe to declare; an ArgumentError with the reason otherwise.
QString uueSafePostName(const QString& name);
// One complete block: the begin line, the data lines, the zero-length line and "end" (no LF
// after it). An ArgumentError for a refused name or an empty file.
QString buildUueAttachmentFrame(const QByteArray& bytes, const QString& name);
// The length of that block for a file of `bytes` bytes (at least 1) called `name`, without
// encoding it: what the file adds to the message text. A name the block would refuse counts as
// it stands, trimmed.
qint64 uueAttachmentFrameLength(qint64 bytes, const QString& name);
// At most 256 sections of 200 data lines; an ArgumentError for a refused name, an empty file or
// a file too large.
QList<UueSection> renderUueSections(const QByteArray& bytes, const QString& name);

}  // namespace lw
