/*
 * Lists the stored message templates and lets the user create, open, duplicate and delete them or
 * choose the default. The records flow one way: the provider delivers them, the model shows them,
 * and the actions write to the repository without touching the model. Which row actions are
 * visible depends on the selected template, so this is worked out again after each delivery and
 * each change of the current row. The editor is reached by pushing a path that ends in the
 * template's id or in "new". The writes are coroutines that check whether the screen still exists
 * before they use it again.
 */
#include "app/screens/templates/compose_templates_screen.h"

#include <QAction>
#include <QPointer>
#include <QToolButton>

#include "app/navigation/router.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_templates_logic.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace compose_templates_screen_detail {

QAction* rowAction(QObject* parent, const QString& name, const QString& text) {
  auto* action = new QAction(withMnemonic(text), parent);
  action->setObjectName(name);
  return action;
}

}  // namespace compose_templates_screen_detail
}  // namespace

// Sets the texts on the existing actions and leaves their shortcuts and connections alone. An
// action need not have a button, hence the test; the accessible name gets the text without the
// mnemonic mark.
void ComposeTemplatesScreen::relabel() {
  setTitle(texts().templatesTitle());
  const auto name = [this](QAction* action, const QString& text) {
    action->setText(withMnemonic(text));
    if (QToolButton* button = buttonOf(action)) button->setAccessibleName(text);
  };
  name(_new, texts().templateEditTitleNew());
  _new->setToolTip(texts().templateEditTitleNew());
  name(_duplicate, texts().templatesDuplicate());
  name(_setDefault, texts().templatesSetDefault());
  name(removeAction(), texts().commonDelete());
  pane()->setEmpty(texts().templatesEmpty());
}

ComposeTemplatesScreen::ComposeTemplatesScreen(ProviderContainer& scope, QWidget* parent)
    : SpoolListPage(scope, parent) {
  setObjectName(QStringLiteral("templatesScreen"));
  list()->setSelectionMode(QAbstractItemView::SingleSelection);

  _new = compose_templates_screen_detail::rowAction(this, QStringLiteral("templates-new"),
                                                    texts().templateEditTitleNew());
  _new->setShortcut(QKeySequence::New);
  _new->setToolTip(texts().templateEditTitleNew());
  connect(_new, &QAction::triggered, this,
          [this] { open(QStringLiteral("/settings/templates/new")); });
  addHeaderAction(_new);

  _duplicate = compose_templates_screen_detail::rowAction(
      this, QStringLiteral("templates-duplicate"), texts().templatesDuplicate());
  _duplicate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  connect(_duplicate, &QAction::triggered, this, [this] {
    // The template is looked up when the action fires, not when it is set up, so it is the one
    // selected at that moment. With no selection nothing happens.
    if (const auto t = current()) detach(duplicate(*t), QStringLiteral("template duplicate"));
  });
  addRowAction(_duplicate);
  _setDefault = compose_templates_screen_detail::rowAction(
      this, QStringLiteral("templates-set-default"), texts().templatesSetDefault());
  connect(_setDefault, &QAction::triggered, this, [this] {
    if (const auto t = current()) detach(makeDefault(*t), QStringLiteral("template default"));
  });
  addRowAction(_setDefault);
  // The row menu reads Duplicate, Set as default, Delete.
  list()->removeAction(removeAction());
  list()->addAction(removeAction());

  // The first callback gives the id by which the model tells records apart, the second answers its
  // data requests through role().
  _model = new RecordListModel<ComposeTemplate>(
      [](const ComposeTemplate& t) { return qint64(t.id()); },
      [this](const ComposeTemplate& t, int role) { return this->role(t, role); }, this);
  setModel(_model);
  connect(list()->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateRowActions(); });
  relabel();
  pane()->follow<QList<ComposeTemplate>>(watch(), composeTemplatesProvider,
                                         [this](const QList<ComposeTemplate>& all) {
                                           // The records go in first, since updateRowActions()
                                           // reads the selected template out of the model. The
                                           // result tells the pane whether there is anything to
                                           // list.
                                           _model->setRecords(all);
                                           updateRowActions();
                                           return !all.isEmpty();
                                         });
  updateRowActions();
}

// Subtitle and tool tip share the digest. The accessible text joins what the row shows in parts: a
// default template named "Work" reads as the name, the default badge and then the digest,
// separated by commas, and an empty digest adds no comma.
QVariant ComposeTemplatesScreen::role(const ComposeTemplate& t, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return t.name();
    case StripedRow::kSubtitleRole:
    case Qt::ToolTipRole:
      return templateDigest(t);
    case StripedRow::kBadgeRole:
      return t.isDefault() ? QVariant(texts().templatesDefaultBadge()) : QVariant();
    case Qt::AccessibleTextRole: {
      QString text = t.name();
      if (t.isDefault()) text += QStringLiteral(", ") + texts().templatesDefaultBadge();
      const QString digest = templateDigest(t);
      if (!digest.isEmpty()) text += QStringLiteral(", ") + digest;
      return text;
    }
    default:
      return {};
  }
}

std::optional<ComposeTemplate> ComposeTemplatesScreen::current() const {
  const QList<int> rows = list()->selectedRows();
  // The selection can name a row the model no longer has, for example after a shorter list came
  // in; that counts as no selection.
  if (rows.isEmpty() || rows.first() >= _model->rowCount()) return std::nullopt;
  return _model->recordAt(rows.first());
}

void ComposeTemplatesScreen::updateRowActions() {
  const std::optional<ComposeTemplate> t = current();
  // With no selection both actions stay visible, and triggering them does nothing. They are hidden
  // just for the default template. The button is set separately because it is a widget with its
  // own visibility.
  const bool others = !t || !t->isDefault();
  for (QAction* action : {_setDefault, removeAction()}) {
    action->setVisible(others);
    if (QToolButton* button = buttonOf(action)) button->setVisible(others);
  }
}

// Leaves out what updateRowActions() has hidden: of Duplicate, Set as default and Delete, the
// default template's menu keeps Duplicate.
QList<QAction*> ComposeTemplatesScreen::rowMenuActions() const {
  QList<QAction*> out;
  for (QAction* action : list()->actions()) {
    if (action->isVisible()) out.append(action);
  }
  return out;
}

void ComposeTemplatesScreen::activateRow(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  // The template with id 7 opens as "/settings/templates/7".
  open(QStringLiteral("/settings/templates/") + QString::number(_model->recordAt(row).id()));
}

void ComposeTemplatesScreen::removeRows(const QList<int>& rows) {
  // The list allows a single selection, so the first row is the whole of it.
  if (rows.isEmpty() || rows.first() >= _model->rowCount()) return;
  const ComposeTemplate t = _model->recordAt(rows.first());
  if (t.isDefault()) return;  // the default's menu offers no Delete
  detach(deleteAfterConfirm(t), QStringLiteral("template delete"));
}

void ComposeTemplatesScreen::open(const QString& path) {
  if (Router* router = Router::of(this))
    detach(router->push(path), QStringLiteral("template open"));
}

void ComposeTemplatesScreen::showNotice(const QString& notice) {
  _lastNotice = notice;
  notify(notice);
}

// The template comes by value, because the model may replace its records while the coroutine is
// suspended. The new name is made unique against the names now in the list, but the repository has
// the last word and can still refuse it.
QCoro::Task<> ComposeTemplatesScreen::duplicate(ComposeTemplate t) {
  QPointer<ComposeTemplatesScreen> self(this);
  QStringList names;
  for (const ComposeTemplate& other : _model->records()) names.append(other.name());
  const QString name = uniqueTemplateName(texts().templatesCopyName(t.name()), names);
  // Id 0 marks a template not stored yet, as in the editor, and the closing false keeps a copy of
  // the default from being a default too.
  const ComposeTemplate copy(0, name, t.greeting(), t.replyGreeting(), t.quoteHeader(),
                             t.signature(), t.origin(), false);
  int id = 0;
  const std::shared_ptr<ComposeTemplateRepository> repository =
      scope().read(storageProvider)->composeTemplates;
  try {
    id = co_await repository->upsert(copy);
  } catch (...) {
    // A name taken meanwhile, a storage fault: said, not swallowed.
    if (self) showNotice(texts().commonError(exceptionText(std::current_exception())));
    co_return;
  }
  if (!self) co_return;
  open(QStringLiteral("/settings/templates/") + QString::number(id));
}

// Success needs no step here: the badge and the row actions follow from the records the provider
// delivers. A failure is shown if the screen still exists.
QCoro::Task<> ComposeTemplatesScreen::makeDefault(ComposeTemplate t) {
  QPointer<ComposeTemplatesScreen> self(this);
  const std::shared_ptr<ComposeTemplateRepository> repository =
      scope().read(storageProvider)->composeTemplates;
  const int id = t.id();
  try {
    co_await repository->setDefault(id);
  } catch (...) {
    if (self) showNotice(texts().commonError(exceptionText(std::current_exception())));
  }
}

QCoro::Task<> ComposeTemplatesScreen::deleteAfterConfirm(ComposeTemplate t) {
  QPointer<ComposeTemplatesScreen> self(this);
  const AppLocalizations& l10n = texts();
  // Every argument a named value: GCC 12 mishandles temporaries that live across a co_await.
  const QString label = l10n.commonDelete();
  const QString title = l10n.templatesDeleteConfirmTitle();
  ConfirmOptions options;
  options.body = l10n.templatesDeleteConfirmBody(t.name());
  options.destructive = true;
  const bool yes = co_await confirm(this, label, title, options);
  // `self` is tested as well as the answer, since the screen can be closed while the question is
  // open.
  if (!self || !yes) co_return;
  const std::shared_ptr<ComposeTemplateRepository> repository =
      scope().read(storageProvider)->composeTemplates;
  // C++ allows no co_await inside a catch handler, so the refusal is just noted there and the
  // reads that explain it come afterwards. Exceptions other than StateError leave the coroutine.
  bool refused = false;
  const int id = t.id();
  try {
    co_await repository->remove(id);
  } catch (const StateError&) {
    refused = true;
  }
  // Ends here after a successful removal; the code below serves the refusal alone.
  if (!self || !refused) co_return;
  // Why: the template as it stands now (or the row's, when it is gone) and who uses it.
  const std::optional<ComposeTemplate> now = co_await repository->getById(id);
  const ComposeTemplateUsers users = co_await repository->usersOf(id);
  if (!self) co_return;
  const ComposeTemplate shown = now.value_or(t);
  showNotice(templateDeleteRefusal(l10n, shown.name(), shown.isDefault(), users));
}

}  // namespace lw
