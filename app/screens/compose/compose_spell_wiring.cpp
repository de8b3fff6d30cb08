/*
 * Connects one ComposeSpelling to the two text fields of the composer. Each field is wrapped in a
 * SpellField, a set of callbacks that read the text, replace it and mark misspelled ranges, so the
 * spelling code never touches a widget itself. Edits flow from the document signals into
 * ComposeSpelling, and the ranges it finds come back through the tint controller for the body and
 * through the subject's own controller. Right clicks go through buildMenu, whose actions lead back
 * into activate. The languages are requested separately by start, which acts on its first call.
 */
#include "app/screens/compose/compose_spell_wiring.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

#include "app/compose/misspelling_text_controller.h"
#include "app/compose/quote_tint_controller.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_body_edit.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/async_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/spell/spell_providers.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace compose_spell_wiring_detail {

// A piece of the document's text as toPlainText() gives it.
QString plainPiece(QTextDocument& document, qsizetype from, qsizetype length) {
  QTextCursor cursor(&document);
  cursor.setPosition(int(from));
  cursor.setPosition(int(from + length), QTextCursor::KeepAnchor);
  QString piece = cursor.selectedText();
  // selectedText() marks block and line ends with special characters where toPlainText() has
  // newlines, and keeps no-break spaces. Each is replaced by exactly one character, so an offset
  // in the piece plus `from` is still an offset in the whole text.
  for (QChar& c : piece) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xfdd0) ||
        c == QChar(0xfdd1))
      c = u'\n';
    else if (c == QChar::Nbsp)
      c = u' ';
  }
  return piece;
}

}  // namespace compose_spell_wiring_detail
}  // namespace

ComposeSpellWiring::ComposeSpellWiring(ProviderContainer& scope, ComposeBodyEdit* body,
                                       QuoteTintController* tint,
                                       MisspellingTextController* subject,
                                       std::function<bool()> hasAttachments, QObject* parent)
    : QObject(parent),
      _scope(scope),
      _body(body),
      _subject(subject),
      _timers(scope.read(spellTimerServiceProvider)),
      _store(std::make_unique<PrefsLearnedWordStore>(scope.read(prefsProvider))) {
  // The callbacks are kept by the spelling object and may run after a widget is destroyed; with
  // these guards they then read empty text and ignore writes.
  QPointer<ComposeBodyEdit> bodyGuard(body);
  QPointer<MisspellingTextController> subjectGuard(subject);
  QPointer<QuoteTintController> tintGuard(tint);
  SpellField bodyField{
      [bodyGuard] { return bodyGuard ? bodyGuard->toPlainText() : QString(); },
      [bodyGuard](const QString& text, qsizetype caret) {
        if (bodyGuard) bodyGuard->applyEdit(text, caret);
      },
      [tintGuard](const QList<HitRange>& ranges) {
        if (tintGuard) tintGuard->setMisspellings(ranges);
      },
      [bodyGuard] {
        // characterCount() also counts the separator that ends the last block. "abc" counts 4 and
        // gives 3, the length of toPlainText(); an empty document counts 1 and gives 0.
        return bodyGuard ? qsizetype(bodyGuard->document()->characterCount() - 1) : qsizetype(0);
      },
      [bodyGuard](qsizetype from, qsizetype length) {
        return bodyGuard
                   ? compose_spell_wiring_detail::plainPiece(*bodyGuard->document(), from, length)
                   : QString();
      }};
  // The subject gives no length and piece callbacks, so those two members keep their defaults; its
  // text is read whole.
  SpellField subjectField{
      [subjectGuard] { return subjectGuard ? subjectGuard->text() : QString(); },
      [subjectGuard](const QString& text, qsizetype caret) {
        if (!subjectGuard) return;
        // One undoable edit of the whole line, the caret after the replacement.
        QTextCursor cursor(subjectGuard->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
        // A position past the end would be refused by the cursor, so the caret is clamped to the
        // new text.
        cursor.setPosition(int(std::min<qsizetype>(caret, text.size())));
        subjectGuard->setTextCursor(cursor);
      },
      [subjectGuard](const QList<HitRange>& ranges) {
        if (subjectGuard) subjectGuard->setMisspellings(ranges);
      }};
  // The timers and the word store are passed by reference. Both members are declared before
  // _spelling and so are destroyed after it; keep that order.
  _spelling = std::make_unique<ComposeSpelling>(
      scope.read(spellCheckFnProvider), *_timers, *_store, scope.read(prefsProvider)->spellCheck(),
      std::move(bodyField), std::move(subjectField), std::move(hasAttachments));

  // The document's signal tells where the edit was and how much it removed and added, which
  // textChanged, used for the subject, does not.
  connect(body->document(), &QTextDocument::contentsChange, this,
          [this](int position, int removed, int added) {
            _spelling->respellOnEdit(position, removed, added);
          });
  connect(subject, &QPlainTextEdit::textChanged, this,
          [this] { _spelling->respellSubjectOnEdit(); });
  for (auto [field, widget] :
       {std::pair{ComposeSpelling::Field::body, static_cast<QPlainTextEdit*>(body)},
        std::pair{ComposeSpelling::Field::subject, static_cast<QPlainTextEdit*>(subject)}}) {
    // With this policy Qt emits the signal below and does not open the field's built-in menu.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    QPointer<QPlainTextEdit> guard(widget);
    const ComposeSpelling::Field which = field;
    connect(widget, &QWidget::customContextMenuRequested, this, [this, guard, which](QPoint at) {
      if (!guard) return;
      QMenu* menu = buildMenu(which, at);
      // The menu is built anew for every request, so it has to delete itself once closed.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(guard->viewport()->mapToGlobal(at));
    });
  }
}

ComposeSpellWiring::~ComposeSpellWiring() = default;

void ComposeSpellWiring::start() {
  if (_started) return;
  _started = true;
  const std::shared_ptr<PrefsStore> prefs = _scope.read(prefsProvider);
  const QString appLanguage = _scope.read(uiLocaleProvider);
  // The start is a task nobody waits for: the composer is usable while the checkers load.
  detach(
      _spelling->start(readFuture(_scope, spellCheckAvailableProvider),
                       prefs->spellCheckLanguages(), QLocale::system().uiLanguages(), appLanguage),
      QStringLiteral("compose spelling start"));
}

QMenu* ComposeSpellWiring::buildMenu(ComposeSpelling::Field field, const QPoint& at) {
  QPlainTextEdit* widget = field == ComposeSpelling::Field::body
                               ? static_cast<QPlainTextEdit*>(_body)
                               : static_cast<QPlainTextEdit*>(_subject);
  // `at` is in viewport coordinates, as cursorForPosition expects; the result is the text offset
  // under the pointer, not the caret.
  const qsizetype offset = widget->cursorForPosition(at).position();
  const QList<SpellMenuItem> items = _spelling->contextMenu(field, true, offset, uiTexts(_scope));
  // The field's own editing items stand after the spelling items.
  QMenu* menu = widget->createStandardContextMenu();
  menu->setObjectName(QStringLiteral("compose-spell-menu"));
  // The spelling actions are inserted before this first standard action, which keeps them in their
  // list order. When it is null, insertAction appends.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  bool spellingItems = false;
  for (const SpellMenuItem& item : items) {
    // Entries of the standard kind are skipped because the menu already holds the field's editing
    // actions.
    if (item.kind == SpellMenuItem::Kind::standard) continue;
    auto* action = new QAction(item.label, menu);
    action->setObjectName(item.kind == SpellMenuItem::Kind::suggestion ? u"spell-suggestion"_qs
                          : item.kind == SpellMenuItem::Kind::ignore   ? u"spell-ignore"_qs
                                                                       : u"spell-learn"_qs);
    // The item is captured by value, since the list it comes from is gone by the time the action
    // is triggered.
    connect(action, &QAction::triggered, this,
            [this, field, item] { _spelling->activate(field, item); });
    menu->insertAction(first, action);
    spellingItems = true;
  }
  if (spellingItems && first) menu->insertSeparator(first);
  return menu;
}

}  // namespace lw
