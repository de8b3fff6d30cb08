// The note under a body about its BBS pipe colour codes: the sentence, then one link per action;
// an action stores the message's pipe policy, which rebuilds the body.
#pragma once

#include <QWidget>
#include <functional>

#include "app/screens/message/body_view_context.h"
#include "core/render/body/pipe_note.h"

class QLabel;

namespace lw {

class PipeCodesNoteView : public QWidget {
  Q_OBJECT

 public:
  // `choose` stores the action's policy for the note's message.
  PipeCodesNoteView(const BodyViewContext& context, const PipeCodesNote& note,
                    std::function<void(PipePolicy)> choose, QWidget* parent = nullptr);

  QLabel* sentence() const { return _sentence; }
  const QList<QLabel*>& actions() const { return _actions; }
  // Runs the action at the index (what a click on its label does).
  void trigger(int index);

 private:
  PipeCodesNote _note;
  std::function<void(PipePolicy)> _choose;
  QLabel* _sentence;
  QList<QLabel*> _actions;
};

// The localized text of a note or action key.
QString pipeNoteText(const AppLocalizations& texts, const QString& key);

}  // namespace lw
