// Outgoing FTN text made fit for the wire: cleaning, the wire charset, the CHRS value and folding
// (renderWire), and the footer and trace lines of a packed message.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/charset/wire_charset.h"
#include "core/model/ftn_address.h"
#include "ftn/outgoing_message.h"

namespace lw {

// The texts of one outgoing message as they go on the wire, and the codec they go in.
// Compared by identity.
class WireRender {
 public:
  struct Fields {
    CharsetCodecPtr codec;
    // The CHRS kludge value.
    QString chrs;
    WireSelection selection;
    QString toName;
    QString fromName;
    QString subject;
    // LF line ends.
    QString body;
    QString origin;
    QString tearline;
    QString pid;
    // The four forward texts; "" without a forward.
    QString fwdFrom;
    QString fwdTo;
    QString fwdSubject;
    QString fwdArea;
  };

  explicit WireRender(Fields f) : _f(std::move(f)) {}

  const CharsetCodecPtr& codec() const { return _f.codec; }
  const QString& chrs() const { return _f.chrs; }
  const WireSelection& selection() const { return _f.selection; }
  const QString& toName() const { return _f.toName; }
  const QString& fromName() const { return _f.fromName; }
  const QString& subject() const { return _f.subject; }
  const QString& body() const { return _f.body; }
  const QString& origin() const { return _f.origin; }
  const QString& tearline() const { return _f.tearline; }
  const QString& pid() const { return _f.pid; }
  const QString& fwdFrom() const { return _f.fwdFrom; }
  const QString& fwdTo() const { return _f.fwdTo; }
  const QString& fwdSubject() const { return _f.fwdSubject; }
  const QString& fwdArea() const { return _f.fwdArea; }

 private:
  Fields _f;
};

// The standard registry, built once and shared read-only by the wire functions.
const CharsetCodecRegistry& standardWireCharsets();

// Cleans the texts, chooses the codec (an unknown requested charset counts as CP866) and folds
// the texts for it; a lossy message that may fall back goes out unfolded in UTF-8.
WireRender renderWire(const OutgoingMessage& message,
                      const CharsetCodecRegistry& charsets = standardWireCharsets());

// Trailing blank lines dropped; then the lines, LF and one empty line ("\n" when nothing is left).
QString ftnBodyWithFooterGap(const QString& text);
// Trailing blank lines dropped; then the lines ended by one LF ("" when nothing is left).
QString ftnBodyWithoutFooter(const QString& text);
// Every text line (LF ends) that begins "SEEN-BY:" written "SEEN+BY:", so that no reader takes
// a line of the user's text for a SEEN-BY control line and drops it.
QString escapeSeenByLines(const QString& text);
// "---", or "--- " and the trimmed text.
QString ftnTearlineLine(const QString& text);
// " * Origin: <trimmed text> (<address>)".
QString ftnOriginLine(const QString& text, const FtnAddress& address);
// "<address> @YYYYMMDD.hhmmss.UTC LarkwingZireze 0.1.20+102", the time in UTC.
QString ftnViaLine(const FtnAddress& address, const QDateTime& time);

// The SEEN-BY and PATH of an echomail post of the own node.
struct SeenByPath {
  QList<FtnAddress> path;
  QList<FtnAddress> seenBy;
};
SeenByPath originSeenByPath(const FtnAddress& primary, const FtnAddress& uplink);

// The complaint about a subject longer than the 71 wire bytes of its field, or nothing.
std::optional<QString> checkSubjectWire(const OutgoingMessage& message);

}  // namespace lw
