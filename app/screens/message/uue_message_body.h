// One stored message body as the reader sees it below the header: the body's plan (text runs,
// ANSI-art pieces and UUE tiles in text order, then the pipe-code note and the footer band) turned
// into views. Every piece is built when the body loads; a change of the pipe policy or of a
// setting builds the body anew.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "app/screens/message/body_view_context.h"
#include "core/model/message_types.h"
#include "core/render/body/body_plan.h"

namespace lw {

class AnsiArtView;
class BodyTextView;
class MessageFooterBand;
class PipeCodesNoteView;

class UueMessageBody : public QWidget {
  Q_OBJECT

 public:
  // `choosePolicy` stores a pipe policy for the message (the note's actions).
  UueMessageBody(const BodyViewContext& context, const MessageSummary& summary,
                 const MessageBody& body, const BodySettings& settings, PipePolicy policy,
                 std::function<void(PipePolicy)> choosePolicy, QWidget* parent = nullptr);

  const BodyPlan& plan() const { return _plan; }
  // The views of the pieces, in text order.
  const QList<QWidget*>& pieces() const { return _pieces; }
  PipeCodesNoteView* note() const { return _note; }
  MessageFooterBand* footerBand() const { return _band; }
  // Every text view, in the order they stand on screen.
  QList<BodyTextView*> textViews() const;

 private:
  BodyPlan _plan;
  QList<QWidget*> _pieces;
  PipeCodesNoteView* _note = nullptr;
  MessageFooterBand* _band = nullptr;
};

}  // namespace lw
