/*
 * Turns the plan that planBody makes of a message into a column of widgets. The constructor does
 * all the work: it walks the plan's pieces in text order, makes one view for each, and then adds
 * the pipe-code note and the footer band if the plan has them. textViews later walks the same
 * views to gather the text parts.
 */
#include "app/screens/message/uue_message_body.h"

#include <QVBoxLayout>

#include "app/screens/message/ansi_art_view.h"
#include "app/screens/message/body_text_view.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/pipe_codes_note_view.h"
#include "app/screens/message/quoted_text.h"

namespace lw {

UueMessageBody::UueMessageBody(const BodyViewContext& context, const MessageSummary& summary,
                               const MessageBody& body, const BodySettings& settings,
                               PipePolicy policy, std::function<void(PipePolicy)> choosePolicy,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("message-body"));
  // Shown, the body lays its pieces out at the width they will stand at (when known).
  if (context.width > 0) resize(context.width, 1);
  // Extras and the SPLIT line may each be absent; both cases reach planBody as a null string.
  const std::optional<FtnMessageExtras>& extras = body.extras();
  const QString split =
      extras ? extras->kludge(QStringLiteral("SPLIT")).value_or(QString()) : QString();
  _plan = planBody(summary.id(), summary.subject(), body.body().text(), split, settings, policy);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const BodyPiece& piece : _plan.pieces) {
    QWidget* view = nullptr;
    if (const auto* run = std::get_if<BodyTextRun>(&piece)) {
      if (run->reflow)
        view = new ReflowedText(context, *run, this);
      else
        view = new QuotedText(context, *run, this);
    } else if (const auto* art = std::get_if<BodyAnsiPiece>(&piece)) {
      view = new AnsiArtView(*context.texts, art->text, context.fontSize, art->pipeCodes,
                             art->furnitureFirstLine, this);
    } else if (const auto* tile = std::get_if<BodyUueTile>(&piece)) {
      if (const auto& make = messageViewHooks().uueTile)
        view = make(*context.scope, summary, tile->part, tile->showInlineImages);
      // No hook, or a hook that returns null, still yields a widget of zero height, so pieces()
      // keeps an entry for the tile without taking up space.
      if (!view) {
        view = new QWidget;
        view->setObjectName(QStringLiteral("uue-tile"));
        view->setFixedHeight(0);
      }
      // The hook is given no parent, so the body takes ownership here.
      view->setParent(this);
    }
    if (!view) continue;
    column->addWidget(view);
    _pieces.append(view);
  }
  if (_plan.note) {
    _note = new PipeCodesNoteView(context, *_plan.note, std::move(choosePolicy), this);
    column->addWidget(_note);
  }
  if (!_plan.footerLines.isEmpty()) {
    _band = new MessageFooterBand(context, _plan.footerLines, this);
    column->addWidget(_band);
  }
}

QList<BodyTextView*> UueMessageBody::textViews() const {
  QList<BodyTextView*> out;
  for (QWidget* piece : _pieces) {
    // A quoted run can hold several text views, a reflowed one holds one; art and tiles add
    // nothing.
    if (auto* q = qobject_cast<QuotedText*>(piece)) out += q->views();
    if (auto* r = qobject_cast<ReflowedText*>(piece)) out.append(r->view());
  }
  if (_band && _band->view()) out.append(_band->view());
  return out;
}

}  // namespace lw
