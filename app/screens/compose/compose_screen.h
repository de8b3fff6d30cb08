// The compose screen: the editor of one draft over a ComposeSession, routed ("/compose", with its
// own app bar) or docked in the desktop shell (the command bar and the compact header instead).
// From the outside in: the unsaved-changes guard, the shortcuts (QActions bound while the focus
// is inside the screen, every Control binding also with Meta), the find intent, the drop target
// for files, and the page: the header band (header, attached files, the check row), the find bar,
// the body field, the held-apart UUE chips and, on the desktop, the status strip (the phone
// layout shows the footer summary in its place).
//
// States: the session's (idle, saving, sending; attaching beside them). While busy, Save, Send,
// the menu, the chips, the check boxes, the lookup and the group line are disabled; Ctrl+S and
// Ctrl+Enter do nothing; the text fields and the body-editing shortcuts stay usable.
// Invariants:
//   1. Every widget shows the session's state as of the last refresh(); a change of the session,
//      a field or a watched provider refreshes.
//   2. A body command is one undo step of the body's document.
//   3. While the screen lives, activeComposeFind() holds its opener unless a newer composer
//      replaced it; the destructor clears only its own.
#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "backend/compose/compose_body_survey.h"
#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_find.h"
#include "backend/compose/compose_greeting.h"
#include "backend/compose/compose_session.h"
#include "backend/desktop/docked_compose.h"
#include "backend/groups/group_providers.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

class QTimer;

namespace lw {

class AppLocalizations;
struct ComposeAttachHooks;
class ComposeAttributesRow;
class ComposeBodyEdit;
class ComposeCommandBar;
class ComposeFindBar;
class ComposeFooterPreview;
class ComposeFooterSummary;
class ComposeFooterSummaryRow;
class ComposeHeader;
class ComposeSpellWiring;
class ComposeStatusStrip;
class PlainTextFindBody;
class ProviderContainer;
class QuoteTintController;
class Router;
class UnsavedChangesGuard;
class WidgetWatch;

// The compose menu's values, in declaration order.
enum class ComposeMenu {
  undo,
  templatePick,
  find,
  spellCheck,
  removeLines,
  deleteLine,
  reflowParagraph,
  deleteOverquoting,
  attachFile,
  discard,
  // A picture through the image dialog, offered a smaller size before it is attached.
  attachImage,
};

class ComposeScreen : public QWidget, public ComposeSessionUi {
  Q_OBJECT

 public:
  // Picks a group of the server for the draft (none when cancelled); the default lists the
  // server's echo and netmail groups.
  using GroupPicker = std::function<QCoro::Task<std::optional<Group>>(QWidget*, qint64 serverId)>;
  // Picks a template: none when dismissed; an empty inner value clears the pick.
  using TemplatePicker = std::function<QCoro::Task<std::optional<std::optional<int>>>(
      QWidget*, const QList<ComposeTemplate>&, const QString& inheritedName,
      std::optional<int> pick)>;

  ComposeScreen(ProviderContainer& scope, ComposeArgs args,
                std::shared_ptr<DockUnsavedHost> dock = nullptr, QWidget* parent = nullptr);
  ~ComposeScreen() override;

  ComposeSession& session() { return *_session; }
  bool docked() const { return _dock != nullptr; }
  bool desktopLayout() const { return _desktop; }
  QString title() const;
  void setGroupPicker(GroupPicker picker) { _groupPicker = std::move(picker); }
  void setTemplatePicker(TemplatePicker picker) { _templatePicker = std::move(picker); }

  // The widgets, for tests and the shell.
  UnsavedChangesGuard* guard() const { return _guard; }
  ComposeHeader* header() const { return _header; }
  ComposeCommandBar* commandBar() const { return _commandBar; }
  ComposeBodyEdit* body() const { return _body; }
  ComposeFindBar* findBar() const { return _findBar; }
  ComposeStatusStrip* statusStrip() const { return _strip; }
  ComposeFooterSummaryRow* summaryRow() const { return _summary; }
  // The footer summary: the strip's on the desktop, the summary row's on the phone layout.
  ComposeFooterSummary* footerSummary() const { return _footerSummary; }
  ComposeFooterPreview* footerPreview() const { return _footerPreview; }
  QScrollArea* footerPreviewBox() const { return _footerBox; }
  ComposeAttributesRow* attributesRow() const { return _attributes; }
  ComposeSpellWiring* spelling() const { return _spell; }
  QuoteTintController* tint() const { return _tint; }
  QScrollArea* headerBand() const { return _band; }
  QWidget* appBar() const { return _appBar; }
  QToolButton* appBarSave() const { return _barSave; }
  QToolButton* appBarSend() const { return _barSend; }
  QToolButton* appBarMenu() const { return _barMenu; }
  // The routed composer's Close on the desktop; none elsewhere.
  QToolButton* appBarClose() const { return _barClose; }
  QMenu* menu() const { return _menu; }
  QAction* menuAction(ComposeMenu entry) const;
  QAction* sendAction() const { return _send; }
  QAction* saveAction() const { return _save; }
  QCheckBox* sendUtf8Check() const { return _sendUtf8; }
  QCheckBox* signatureCheck() const { return _signature; }
  QWidget* uueChips() const { return _uueRow; }
  QWidget* attachmentChips() const { return _attachRow; }
  ComposeFindController& findController() { return _findController; }
  GreetingTracker& greeting() { return *_greeting; }
  bool dragFrameShown() const { return _dragOver; }
  const QString& lastSnack() const { return _lastSnack; }
  // The header band's height limit for the current body area.
  int headerBandLimit() const { return _bandLimit; }

  // The menu's handler, for the menus and the docked header.
  void onMenu(ComposeMenu entry);
  void openFind(bool replace);
  // Runs `_changeGroup` and applies a route flavour (the address lookup's).
  QCoro::Task<> changeGroup();
  void applyRouteFlavor(RouteFlavor flavor);
  // Opens the address lookup and takes over the picked recipient.
  QCoro::Task<> lookupTo();
  // Opens the attributes dialog and takes over its values on Done.
  QCoro::Task<> editAttributes();
  QCoro::Task<> pickTemplate();
  // Refreshes every widget from the state now (normally coalesced to one per event-loop turn).
  void refresh();
  // Starts the work over the whole body that waits for a pause in typing now: done at once for
  // a short body, on a worker for a long one (bodySettled() tells when its results are shown).
  void settleBody();
  // The results over the whole body are those of the body as it stands.
  bool bodySettled() const { return _bodySettled; }
  // The pause in typing after which that work runs.
  static constexpr int kBodySettleMs = 250;
  // The body length from which that work is done on a worker.
  static constexpr qsizetype kSurveyOnWorkerLength = 16 * 1024;

  // ComposeSessionUi
  void showSnack(const ComposeSnack& snack) override;
  void hideSnack() override;
  void close() override;
  QCoro::Task<bool> confirmDiscard() override;
  QCoro::Task<std::optional<OverquoteChoice>> askOverquoting(int threshold) override;
  QCoro::Task<std::optional<bool>> showUgcTerms() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildActions();
  void buildLayout();
  // The fixed labels in the current language.
  void relabel();
  // Takes the new language: every label and text shown changes; what was typed stays.
  void languageChanged();
  void follow();
  void scheduleRefresh();
  void refreshChips();
  void applyColours();
  void applyHeights();
  void escape();
  bool isTop() const;
  std::optional<Group> currentGroup() const;
  std::optional<ComposeTemplate> currentTemplate() const;
  std::optional<ServerConfig> server() const;
  GreetingScene scene() const;
  // Puts the caret of a reply just prepared on the line under its greeting.
  void placeCaretAfterGreeting();
  void applyBodyEdit(const std::optional<BodyEdit>& edit);
  // The survey of the body as it stands, and the one to take it up once done.
  ComposeBodySurveyInput surveyInput() const;
  struct SurveyRun {
    quint64 run = 0;
    quint64 bodyRevision = 0;
    quint64 uuePartsRevision = 0;
    int threshold = 0;
    std::optional<QString> findQuery;
    std::optional<ComposeProbeInput> probe;
  };
  SurveyRun surveyRun(const ComposeBodySurveyInput& input);
  // Shows a survey's results unless the body changed or a newer survey started since; true when
  // it did.
  bool takeSurvey(ComposeBodySurvey survey, const SurveyRun& run);
  // Surveys the body again after a change of something else its results depend on: at once for a
  // short body, soon on a worker for a long one.
  void surveyAgain();
  QCoro::Task<> deleteOverquoting();
  QCoro::Task<> attachFile();
  QCoro::Task<> attachImage();
  // What the attach flows are given: the text insert, the notice and (netmail only) staging.
  ComposeAttachHooks attachHooks();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  ComposeArgs _args;
  std::shared_ptr<DockUnsavedHost> _dock;
  WidgetWatch* _watch;
  // Follows the language; _watch is rebuilt with the group and template.
  WidgetWatch* _languageWatch;
  std::unique_ptr<ComposeSession> _session;
  std::unique_ptr<GreetingTracker> _greeting;
  ComposeFindController _findController;
  std::unique_ptr<PlainTextFindBody> _findBody;
  std::unique_ptr<ComposeFind> _find;
  quint64 _findToken = 0;
  QuoteTintController* _tint = nullptr;
  bool _desktop = true;
  GroupPicker _groupPicker;
  TemplatePicker _templatePicker;

  UnsavedChangesGuard* _guard = nullptr;
  QWidget* _appBar = nullptr;
  QLabel* _title = nullptr;
  QToolButton* _barSave = nullptr;
  QToolButton* _barSend = nullptr;
  // Whether the send button shows the spinner (no icon); none before the first refresh.
  std::optional<bool> _sendIconSpinner;
  QToolButton* _barMenu = nullptr;
  QToolButton* _barClose = nullptr;
  ComposeCommandBar* _commandBar = nullptr;
  QWidget* _bodyArea = nullptr;
  QScrollArea* _band = nullptr;
  // The band's content, whose layout requests fit the band again.
  QWidget* _bandContent = nullptr;
  ComposeHeader* _header = nullptr;
  QWidget* _attachRow = nullptr;
  QWidget* _checkRow = nullptr;
  QCheckBox* _sendUtf8 = nullptr;
  QCheckBox* _signature = nullptr;
  ComposeFindBar* _findBar = nullptr;
  ComposeBodyEdit* _body = nullptr;
  QWidget* _uueRow = nullptr;
  ComposeStatusStrip* _strip = nullptr;
  ComposeFooterSummaryRow* _summary = nullptr;
  ComposeFooterSummary* _footerSummary = nullptr;
  ComposeFooterPreview* _footerPreview = nullptr;
  QScrollArea* _footerBox = nullptr;
  ComposeAttributesRow* _attributes = nullptr;
  ComposeSpellWiring* _spell = nullptr;
  QMenu* _menu = nullptr;
  QMenu* _dockMenu = nullptr;
  QMap<ComposeMenu, QAction*> _menuActions;
  QAction* _send = nullptr;
  QAction* _save = nullptr;
  QList<QAction*> _keys;
  QAction* _escape = nullptr;

  std::optional<QList<ComposeUueChip>> _shownUue;
  std::optional<QList<DraftFile>> _shownFiles;
  bool _refreshPending = false;
  // The work over the whole body (whether it differs from the draft, the overquoting check, the
  // find hits) waits for a pause in typing, so that a keystroke costs the same in a long reply.
  QTimer* _bodySettle = nullptr;
  bool _bodySettled = true;
  // Counts the edits of the body; a survey of an older text is dropped.
  quint64 _bodyRevision = 0;
  // The number of the newest survey.
  quint64 _surveys = 0;
  // What the survey shown was taken with; a change of the held-apart parts, the overquoting
  // threshold or the probe's input surveys again.
  quint64 _surveyedUueParts = 0;
  int _surveyedThreshold = 0;
  bool _bodyEdited = false;
  // The subject wire probe's verdict as last surveyed, and its input without the body.
  std::optional<ComposeWireVerdict> _wireVerdict;
  std::optional<ComposeProbeInput> _surveyedProbe;
  bool _overquoting = false;
  bool _bodyMayHaveLineSeparators = false;
  bool _dragOver = false;
  bool _filling = false;
  bool _focused = false;
  bool _serverKnown = false;
  int _bandLimit = 0;
  qint64 _watchedGroup = -1;
  std::optional<ResolvedTemplateKey> _watchedKey;
  QString _lastSnack;
};

}  // namespace lw
