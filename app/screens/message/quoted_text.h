// The text views of a message body:
//   QuotedText        one text run as the message carries it: quote colours by author, links,
//                     stylecodes, pipe colours and hits; with inline images on, the pictures a
//                     line names stand under it (the run is then split into text pieces around
//                     them, and a selection stays within one piece)
//   ReflowedText      one text run reflowed to the width: paragraphs wrapped anew by counting
//                     columns of the body font (explicit line breaks in a document without wrap),
//                     preformatted blocks kept, and a copy giving back the wire text
//   MessageFooterBand the tagline, tearline and origin lines, dimmed and smaller, the origin
//                     address a link
#pragma once

#include <QList>
#include <QWidget>

#include "app/screens/message/body_view_context.h"
#include "core/render/body/body_plan.h"
#include "core/render/body/reflow.h"

namespace lw {

class BodyTextView;
class InlineNetworkImage;

class QuotedText : public QWidget {
  Q_OBJECT

 public:
  QuotedText(const BodyViewContext& context, const BodyTextRun& run, QWidget* parent = nullptr);

  const QList<BodyTextView*>& views() const { return _views; }
  const QList<InlineNetworkImage*>& images() const { return _images; }

 private:
  QList<BodyTextView*> _views;
  QList<InlineNetworkImage*> _images;
};

class ReflowedText : public QWidget {
  Q_OBJECT

 public:
  ReflowedText(const BodyViewContext& context, const BodyTextRun& run, QWidget* parent = nullptr);

  BodyTextView* view() const { return _view; }
  // The column count of the last layout pass (0 before the first).
  int columns() const { return _columns; }
  int layoutPasses() const { return _passes; }
  // The wire text of the document positions [a, b) (either order), as a copy gives it.
  QString wireTextOf(int a, int b) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutFor(int width);

  BodyViewContext _context;
  ReflowPlan _plan;
  BodyTextView* _view;
  int _columns = 0;
  int _passes = 0;
  // Per block: its start in the document and its length.
  QList<std::pair<int, int>> _spans;
  QList<ReflowedBlock::Kind> _kinds;
};

class MessageFooterBand : public QWidget {
  Q_OBJECT

 public:
  MessageFooterBand(const BodyViewContext& context, const QStringList& lines,
                    QWidget* parent = nullptr);

  BodyTextView* view() const { return _view; }
  // The linked origin address, or none (no origin line with one, or hits are painted).
  const std::optional<FtnAddress>& address() const { return _address; }

 private:
  BodyTextView* _view = nullptr;
  std::optional<FtnAddress> _address;
};

}  // namespace lw
