#include "app/screens/message/message_header.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>

#include "app/theme/app_look.h"

namespace lw {

namespace {
namespace message_header_detail {

constexpr Qt::TextInteractionFlags kLinkInteraction =
    Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;

QString colourOf(Argb c) {
  return toQColor(c).name(QColor::HexRgb);
}

// Where the address starts in a suffix such as ", 2:5020/1": the separator is not part of the link.
qsizetype addressStart(const QString& suffix) {
  qsizetype at = 0;
  while (at < suffix.size() && (suffix[at] == u',' || suffix[at] == u' ')) ++at;
  return at;
}

// Escaped text whose runs of blanks all show: each run keeps one breakable blank at its end,
// the blanks before it do not collapse.
QString keptBlanks(const QString& text) {
  const QString escaped = text.toHtmlEscaped();
  QString out;
  out.reserve(escaped.size());
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const bool runGoesOn = i + 1 < escaped.size() && escaped[i + 1] == u' ';
    if (escaped[i] == u' ' && runGoesOn)
      out += QStringLiteral("&nbsp;");
    else
      out += escaped[i];
  }
  return out;
}

// QLabel::setWordWrap drops the label's size hints even when the wrap stays: a rich text label
// lays its document out three times over for the next hint.
void setWordWrap(QLabel* label, bool wrap) {
  if (label->wordWrap() != wrap) label->setWordWrap(wrap);
}

// Lets the label follow its line again. A label's size hint never falls below its minimum
// width, so a width fixed for one text is freed before another text is measured.
void freeWidth(QLabel* label) {
  if (label->minimumWidth() != 1 || label->maximumWidth() != QWIDGETSIZE_MAX) {
    label->setMinimumWidth(1);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

}  // namespace message_header_detail
}  // namespace

std::pair<QString, QString> readerAddresseeLine(const std::function<QString(QString)>& label,
                                                const MessageAddressee& addressee) {
  if (addressee.ftn())
    return {label(addressee.name()), QStringLiteral(", ") + addressee.ftn()->format()};
  return {label(addressee.display()), QString()};
}

std::pair<QString, QString> splitHeaderLabel(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0) return {QString(), text};
  return {text.left(colon + 1), text.mid(colon + 1)};
}

HeaderLineMode headerLineMode(bool expanded, bool valueHasHits, bool hasSuffix, double suffixWidth,
                              double availableWidth) {
  if (expanded || valueHasHits) return HeaderLineMode::wrapped;
  if (!hasSuffix) return HeaderLineMode::elided;
  return suffixWidth > 0.7 * availableWidth ? HeaderLineMode::elided : HeaderLineMode::nameElided;
}

HeaderLine::HeaderLine(QString text, QString suffix, std::optional<FtnAddress> address,
                       bool painted, QWidget* parent)
    : QWidget(parent),
      _text(std::move(text)),
      _suffix(std::move(suffix)),
      _address(std::move(address)),
      _painted(painted) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The line's width comes from the header column; the labels follow it in relayout().
  row->setSizeConstraint(QLayout::SetNoConstraint);
  _main = new QLabel;
  _main->setTextFormat(Qt::RichText);
  _main->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _main->setMinimumWidth(1);
  _suffixLabel = new QLabel;
  _suffixLabel->setTextFormat(Qt::RichText);
  for (QLabel* l : {_main, _suffixLabel}) {
    l->setTextInteractionFlags(message_header_detail::kLinkInteraction);
    l->setContextMenuPolicy(Qt::NoContextMenu);
    connect(l, &QLabel::linkActivated, this, [this](const QString&) {
      if (_address && _linked) emit addressActivated(*_address);
    });
  }
  row->addWidget(_main, 1);
  row->addWidget(_suffixLabel, 0);
  row->addStretch(0);
  _suffixLabel->hide();
  setAccessibleName(fullText());
}

void HeaderLine::setContent(QString text, QString suffix, std::optional<FtnAddress> address) {
  _text = std::move(text);
  _suffix = std::move(suffix);
  _address = std::move(address);
  setAccessibleName(fullText());
}

void HeaderLine::setLook(const HeaderLook& look) {
  _look = look;
  _ranges.clear();
  if (_painted && _look.hitPaint)
    _ranges = _look.hitPaint->rangesIn(splitHeaderLabel(fullText()).second, true);
  if (_main->font() != look.font) {
    // The name's fixed width was measured in the old font.
    _main->setFont(look.font);
    message_header_detail::freeWidth(_main);
  }
  if (_suffixLabel->font() != look.font) _suffixLabel->setFont(look.font);
  for (QLabel* l : {_main, _suffixLabel}) {
    // A plain text label shows the text in its palette's colour; a rich one in its own.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, toQColor(look.foreground));
    l->setPalette(p);
  }
  relayout();
}

void HeaderLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

QString HeaderLine::shownText() const {
  const auto plain = [](const QLabel* l) {
    return l->textFormat() == Qt::PlainText
               ? l->text()
               : QTextDocumentFragment::fromHtml(l->text()).toPlainText();
  };
  QString out = plain(_main);
  if (!_suffixLabel->isHidden()) out += plain(_suffixLabel);
  return out.replace(QChar::Nbsp, u' ');
}

bool HeaderLine::needsRichText(const QString& text, bool withLink, qsizetype linkFrom,
                               bool splitLabel) const {
  // Blanks other than spaces show differently in rich text (as one space).
  for (const QChar c : text)
    if (c.isSpace() && c != u' ') return true;
  const auto [label, rest] = splitLabel ? splitHeaderLabel(text) : std::pair{QString(), text};
  if (!label.isEmpty() && (_look.labelBold || _look.labelItalic)) return true;
  if (withLink && std::max<qsizetype>(0, linkFrom - label.size()) < rest.size()) return true;
  for (const HitRange& r : _ranges)
    if (std::clamp<qsizetype>(r.second, 0, rest.size()) >
        std::clamp<qsizetype>(r.first, 0, rest.size()))
      return true;
  return false;
}

QString HeaderLine::html(const QString& text, bool withLink, qsizetype linkFrom,
                         bool splitLabel) const {
  using message_header_detail::colourOf;
  const auto [label, rest] = splitLabel ? splitHeaderLabel(text) : std::pair{QString(), text};
  QString out;
  if (!label.isEmpty()) {
    QString l = label.toHtmlEscaped().replace(u' ', QStringLiteral("&nbsp;"));
    if (_look.labelBold) l = QStringLiteral("<b>") + l + QStringLiteral("</b>");
    if (_look.labelItalic) l = QStringLiteral("<i>") + l + QStringLiteral("</i>");
    out += l;
  }
  const qsizetype restStart = label.size();
  // The rest split at the hit edges and, with a link, at its start.
  qsizetype at = 0;
  const auto plain = [](const QString& s) { return message_header_detail::keptBlanks(s); };
  QList<HitRange> ranges = _ranges;
  const qsizetype linkAt = withLink ? std::max<qsizetype>(0, linkFrom - restStart) : rest.size();
  for (const HitRange& r : ranges) {
    const qsizetype s = std::clamp<qsizetype>(r.first, 0, rest.size());
    const qsizetype e = std::clamp<qsizetype>(r.second, 0, rest.size());
    if (e <= s) continue;
    if (s > at) out += plain(rest.mid(at, s - at));
    out += QStringLiteral("<span style=\"background-color: %1; color: %2;\">%3</span>")
               .arg(colourOf(_look.hitPaint->background()), colourOf(_look.hitPaint->foreground()),
                    plain(rest.mid(s, e - s)));
    at = e;
  }
  if (at < linkAt) out += plain(rest.mid(at, linkAt - at));
  if (withLink && linkAt < rest.size())
    out += QStringLiteral(
               "<a href=\"address\" style=\"color: %1; text-decoration: underline;\">"
               "%2</a>")
               .arg(colourOf(_look.link), plain(rest.mid(linkAt)));
  return QStringLiteral("<span style=\"color: %1;\">%2</span>")
      .arg(colourOf(_look.foreground), out);
}

void HeaderLine::relayout() {
  // A label is given its text only when that changed: a rich text label parses its text anew.
  // A line on one line whose text needs no rich text (a bold or italic label, a hit or the link)
  // is plain text: it shows the same without a text document to lay out.
  bool changed = false;
  // Returns whether the label was given another text.
  const auto put = [this, &changed](QLabel* label, const QString& text, bool withLink,
                                    qsizetype linkFrom, bool splitLabel = true) {
    const bool rich = label->wordWrap() || needsRichText(text, withLink, linkFrom, splitLabel);
    const Qt::TextFormat format = rich ? Qt::RichText : Qt::PlainText;
    const QString shown = rich ? html(text, withLink, linkFrom, splitLabel) : text;
    if (label->textFormat() == format && label->text() == shown) return false;
    // Without links the label needs no text document of its own; it keeps its place in the
    // focus chain.
    const Qt::TextInteractionFlags flags =
        rich ? message_header_detail::kLinkInteraction : Qt::NoTextInteraction;
    if (label->textInteractionFlags() != flags) {
      label->setTextInteractionFlags(flags);
      label->setFocusPolicy(Qt::StrongFocus);
    }
    label->setTextFormat(format);
    label->setText(shown);
    changed = true;
    return true;
  };
  const QFontMetricsF metrics(_look.font);
  const double available = std::max(1, width());
  const double suffixWidth = metrics.horizontalAdvance(_suffix);
  const HeaderLineMode was = _mode;
  _mode = headerLineMode(_look.expanded, !_ranges.isEmpty(), !_suffix.isEmpty(), suffixWidth,
                         available);
  changed = changed || was != _mode || _laidWidth != width();
  _laidWidth = width();
  const bool hasLink = _address && !_suffix.isEmpty() && _ranges.isEmpty();
  _linked = hasLink;
  // Only the name-elided line has a fixed name width; the others follow the line.
  if (_mode != HeaderLineMode::nameElided) message_header_detail::freeWidth(_main);
  const qsizetype linkInSuffix = message_header_detail::addressStart(_suffix);
  const qsizetype linkInLine = _text.size() + linkInSuffix;
  switch (_mode) {
    case HeaderLineMode::wrapped: {
      message_header_detail::setWordWrap(_main, true);
      put(_main, fullText(), hasLink, linkInLine);
      _suffixLabel->hide();
      break;
    }
    case HeaderLineMode::elided: {
      message_header_detail::setWordWrap(_main, false);
      const QString shown = metrics.elidedText(fullText(), Qt::ElideRight, available);
      put(_main, shown, hasLink && shown.size() > linkInLine, linkInLine);
      _suffixLabel->hide();
      break;
    }
    case HeaderLineMode::nameElided: {
      message_header_detail::setWordWrap(_main, false);
      const double left = std::max(1.0, available - suffixWidth - 1);
      const QString name = metrics.elidedText(_text, Qt::ElideRight, left);
      // The address follows the name directly; the rest of the row stays empty. The label is
      // as wide as what it shows (its bold or italic part included).
      // Another name (the next message's, in a line kept for it) is measured afresh.
      if (put(_main, name, false, 0)) message_header_detail::freeWidth(_main);
      if (const int w = std::max(1, _main->sizeHint().width());
          _main->minimumWidth() != w || _main->maximumWidth() != w)
        _main->setFixedWidth(w);
      put(_suffixLabel, _suffix, hasLink, linkInSuffix, false);
      _suffixLabel->show();
      break;
    }
  }
  if (changed) updateGeometry();
}

}  // namespace lw
