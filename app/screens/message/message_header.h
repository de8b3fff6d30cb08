// The header block of an open message: date, sender, recipient and subject, then the optional
// area, attribute, charset-repair and Geek Code lines, in the header font; a star button and a
// go-to-parent button at the top right.
//
// A collapsed header keeps each line on one line: a line without an address is cut with an
// ellipsis; with an address the name shrinks and the address stays whole, unless the address
// alone is wider than 0.7 of the line, when the whole line is cut at its end. An expanded header,
// and a line whose value holds a search hit, wrap to show everything; while hits are painted in a
// line its address is no link.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/render/body/hit_paint.h"

class QLabel;

namespace lw {

// (line text, address suffix): with an FTN address the label applied to the name and ", " and
// the formatted address; without one the label applied to the addressee's display form and no
// suffix.
std::pair<QString, QString> readerAddresseeLine(const std::function<QString(QString)>& label,
                                                const MessageAddressee& addressee);
// (label, rest): the label runs up to and including the first ":"; no ":" gives ("", text).
std::pair<QString, QString> splitHeaderLabel(const QString& text);

enum class HeaderLineMode {
  wrapped,     // the whole text on as many lines as it needs
  elided,      // the whole text on one line, cut at its end
  nameElided,  // the line text cut, the address suffix after it in full
};
HeaderLineMode headerLineMode(bool expanded, bool valueHasHits, bool hasSuffix, double suffixWidth,
                              double availableWidth);

// How the lines are drawn.
struct HeaderLook {
  QFont font;
  // Regular, bold or italic.
  bool labelBold = false;
  bool labelItalic = false;
  Argb foreground = 0xFF000000;
  Argb link = 0xFF0000EE;
  bool expanded = false;
  std::optional<HitPaint> hitPaint;
};

class HeaderLine : public QWidget {
  Q_OBJECT

 public:
  // `painted`: the line takes search hits (sender, recipient, subject).
  HeaderLine(QString text, QString suffix, std::optional<FtnAddress> address, bool painted,
             QWidget* parent = nullptr);

  // Another line text, suffix and address for the line (a view shown the next message keeps its
  // lines); the labels follow at the next setLook().
  void setContent(QString text, QString suffix, std::optional<FtnAddress> address);
  void setLook(const HeaderLook& look);
  HeaderLineMode mode() const { return _mode; }
  // The address is shown as a link.
  bool linked() const { return _linked; }
  bool hasHits() const { return !_ranges.isEmpty(); }
  // The full text (line text and suffix).
  QString fullText() const { return _text + _suffix; }
  // What the labels show now, as plain text.
  QString shownText() const;
  // The rows of the line.
  QLabel* main() const { return _main; }
  QLabel* suffixLabel() const { return _suffixLabel; }

 signals:
  void addressActivated(const lw::FtnAddress& address);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  // Whether `text` shown as html() would need rich text to look as it should.
  bool needsRichText(const QString& text, bool withLink, qsizetype linkFrom, bool splitLabel) const;
  // The text as rich text: the label in the label style, hits painted, from `linkFrom` on the
  // address link when `withLink`.
  QString html(const QString& text, bool withLink, qsizetype linkFrom,
               bool splitLabel = true) const;

  QString _text;
  QString _suffix;
  std::optional<FtnAddress> _address;
  bool _painted;
  HeaderLook _look;
  QList<HitRange> _ranges;  // in the part after the label
  HeaderLineMode _mode = HeaderLineMode::elided;
  bool _linked = false;
  int _laidWidth = -1;  // the width of the last relayout()
  QLabel* _main;
  QLabel* _suffixLabel;
};

}  // namespace lw
