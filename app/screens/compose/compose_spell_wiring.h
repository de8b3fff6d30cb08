// Spelling in the compose screen: one ComposeSpelling over the body and the subject field, started
// with the available languages, following both fields' edits, underlining through the body's tint
// controller and the subject's own controller, and the context menus of both fields (suggestions,
// Ignore, Add to dictionary, then the field's standard editing items).
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>

#include "backend/spell/compose_spelling.h"

class QMenu;

namespace lw {

class ComposeBodyEdit;
class MisspellingTextController;
class ProviderContainer;
class QuoteTintController;
class TimerService;

class ComposeSpellWiring : public QObject {
  Q_OBJECT

 public:
  ComposeSpellWiring(ProviderContainer& scope, ComposeBodyEdit* body, QuoteTintController* tint,
                     MisspellingTextController* subject, std::function<bool()> hasAttachments,
                     QObject* parent = nullptr);
  ~ComposeSpellWiring() override;

  ComposeSpelling& spelling() { return *_spelling; }
  // Requests the checkers (once); the first checks run when the languages are known.
  void start();
  // The context menu of a field at a point of its viewport (not shown).
  QMenu* buildMenu(ComposeSpelling::Field field, const QPoint& at);
  // Called with the body's text and caret after a suggestion replaced a word in it.
  void setBodyReplacedHook(std::function<void(const QString&, qsizetype)> hook) {
    _spelling->setBodyReplacedHook(std::move(hook));
  }

 private:
  ProviderContainer& _scope;
  ComposeBodyEdit* _body;
  MisspellingTextController* _subject;
  std::shared_ptr<TimerService> _timers;
  std::unique_ptr<LearnedWordStore> _store;
  std::unique_ptr<ComposeSpelling> _spelling;
  bool _started = false;
};

}  // namespace lw
