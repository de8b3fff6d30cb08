/*
 * Checks how key presses and menu commands become shell actions, first with a key manager over a
 * plain window, then with a menu bar on its own, then with the main window's commands with and
 * without a shell attached. Keys sent to a focused widget pass through the key manager to a
 * recording target, and a key the target refuses goes on to the widget. The menu tests turn gate
 * inputs into an enabled set and callbacks, apply them with an update, and read back texts, ticks
 * and what a trigger recorded. The standalone tests write real preferences through a provider
 * container and watch the menus follow. Key tests need true focus, so the fixtures show and
 * activate their window before a key is sent.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/desktop/docked_compose_scope.h"
#include "app/desktop/main_window_commands.h"
#include "app/desktop/shell_edit.h"
#include "app/desktop/shell_menu_bar.h"
#include "app/desktop/shell_shortcut_manager.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/tests/screen_check.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {
namespace {

using A = ShellAction;

// Pins the language, because the tests compare menu titles and labels with literal English text.
const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// Sends the press and release of a key with the text Qt gives it, as a keyboard does.
void type(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  // sendEvent delivers synchronously and takes no ownership, so the events can live on the stack
  // and the caller can check the outcome straight away.
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(w, &release);
}

// Drops the mnemonic markers, so a comparison holds whichever Alt letter a row was given. A key
// hint after a tab stays in the text, so a match on "Next unread" also shows that the row carries
// no hint.
QString plain(const QAction* a) {
  return a->text().remove(u'&');
}

// The shell's side of the keys: runs action intents of the enabled set and every other intent,
// and records what ran.
struct FakeShell : ShellKeyTarget {
  // Read afresh for each intent, so a test can add or remove an action between two keys.
  ShellActionSet enabled;
  // Accepted intents in the order they came; a refused action leaves no trace here.
  QList<ShellIntent> ran;
  // A page over the shell (a routed composer) holds this one.
  const QWidget* coveredBy = nullptr;
  // With coveredBy null the shell owns any focus. Once it is set, just that exact widget is
  // excluded; the comparison does not look at its children.
  bool ownsFocus(const QWidget* focus) const override { return !coveredBy || focus != coveredBy; }
  bool runShellIntent(const ShellIntent& intent) override {
    // False means the shell did not take the key, which then goes on to the focused control.
    // Intents that are not actions, such as escape and readOn, skip the enabled set and are always
    // accepted.
    if (intent.kind == ShellIntent::Kind::action && !enabled.contains(intent.action)) return false;
    ran << intent;
    return true;
  }
};

// A main window with a text field, a message list, a toolbar button and a docked composer.
struct KeysFixture : ::testing::Test {
  QMainWindow window;
  FakeShell shell;
  // The field, the list and the toolbar button become children of the window's central widget when
  // the constructor lays them out, so the fixture does not delete them.
  QLineEdit* field = new QLineEdit;
  QListWidget* list = new QListWidget;
  QPushButton* toolbarButton = new QPushButton(QStringLiteral("Get mail"));
  QPushButton* dockButton = new QPushButton(QStringLiteral("Send"));
  ShellShortcutManager* keys = nullptr;
  // Counts real clicks, which shows that Space reached the button itself.
  int toolbarPresses = 0;

  KeysFixture() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(toolbarButton);
    layout->addWidget(field);
    layout->addWidget(list);
    // The wrapper is what sets this button apart from the toolbar button: inside it plain letters
    // do not reach the shell, while F5 still does.
    layout->addWidget(new DockedComposeScope(dockButton));
    // Two rows, so that Down has somewhere to go from row 0.
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    window.setCentralWidget(content);
    QObject::connect(toolbarButton, &QPushButton::clicked, [this] { ++toolbarPresses; });
    // Every action starts enabled; a test that wants a refusal removes one.
    for (A a : allShellActions()) shell.enabled.add(a);
    keys = new ShellShortcutManager(&window, shell);
    // Qt reports a focus widget just for an active window, so without these two calls the
    // assertion in focus() would fail.
    window.show();
    QApplication::setActiveWindow(&window);
  }

  // Confirms that the focus really moved, since which widget has it decides what a key does. A
  // failed assertion leaves this helper alone, not the calling test, so later failures in the same
  // test can stem from here.
  void focus(QWidget* w) {
    w->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w);
  }
  // Empties the record as it returns it, so each check covers just the keys sent since the last
  // one.
  QList<ShellIntent> takeRan() { return std::exchange(shell.ran, {}); }
};

TEST_F(KeysFixture, PlainKeysTypeInATextFieldAndChordsAndFunctionKeysAct) {
  focus(field);
  // In the message list N goes to the next unread message and Space reads on; in a text field both
  // must end up as text.
  QTest::keyClicks(field, QStringLiteral("n r"));
  // Shift alone does not make a chord: the capital N is typed like any other letter.
  type(field, Qt::Key_N, Qt::ShiftModifier, QStringLiteral("N"));
  EXPECT_EQ(field->text(), u"n rN");
  EXPECT_TRUE(takeRan().isEmpty());

  QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_F5);
  QTest::keyClick(field, Qt::Key_F9);
  // A chord and two function keys act although a text field has the focus. The check of the text
  // after this shows that they also left nothing in the field.
  EXPECT_EQ(takeRan(),
            (QList<ShellIntent>{ShellIntent::ofAction(A::write), ShellIntent::ofAction(A::getMail),
                                ShellIntent::ofAction(A::toggleSidebar)}));
  EXPECT_EQ(field->text(), u"n rN");

  // Ctrl+A selects the field's text; Delete edits it.
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field->selectedText(), u"n rN");
  // Moving the cursor drops the selection, so Delete removes just the first letter of "n rN" and
  // leaves " rN". Backspace at position 0 then has nothing to remove, but it must still stay with
  // the field.
  field->setCursorPosition(0);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), u" rN");
  EXPECT_TRUE(takeRan().isEmpty());
}

// A field that uses Escape itself while it holds text, as the search field does.
class ClearingField : public QLineEdit {
 protected:
  // Returning without calling the base class leaves the event accepted, which marks Escape as
  // used. Once the field is empty the base class gets the key and does not use it, so the shell
  // can act on it.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
      clear();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

TEST_F(KeysFixture, AFieldHasItsKeysFirstAndTheShellActsOnWhatItLeaves) {
  auto* search = new ClearingField;
  window.centralWidget()->layout()->addWidget(search);
  search->show();
  focus(search);
  QTest::keyClicks(search, QStringLiteral("abc"));
  // Home is a cursor key of the field; the empty record further down shows that the shell took
  // neither it nor the first Escape.
  QTest::keyClick(search, Qt::Key_Home);
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_TRUE(search->text().isEmpty()) << "the first Escape empties the field";
  EXPECT_EQ(QApplication::focusWidget(), search) << "and keeps the focus";
  EXPECT_TRUE(takeRan().isEmpty());
  QTest::keyClick(search, Qt::Key_Escape);
  QTest::keyClick(search, Qt::Key_F5);
  EXPECT_EQ(takeRan(),
            (QList<ShellIntent>{ShellIntent::escape(), ShellIntent::ofAction(A::getMail)}))
      << "the field leaves the second Escape and F5 to the shell";
}

TEST_F(KeysFixture, WhatIsTypedWhileTheComposerOpensGoesIntoIt) {
  focus(list);
  // From here on, letters and Space aimed at the list are kept back. Otherwise the n and the Space
  // in "rt n" would move through the messages while the user believes they are writing.
  keys->holdTypingForComposer();
  QTest::keyClicks(list, QStringLiteral("rt n"));
  QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(takeRan(), QList<ShellIntent>{ShellIntent::ofAction(A::quit)})
      << "letters and Space are kept, a chord still acts";
  focus(field);
  // The field already has the focus when the kept keys are released to it. Events are processed
  // before the text is checked, so that keys delivered through the event loop have arrived.
  keys->releaseTypingTo(field);
  QCoreApplication::processEvents();
  EXPECT_EQ(field->text(), u"rt n") << "the kept keys reach the composer's field in order";
  EXPECT_FALSE(keys->holdingTyping());
  EXPECT_TRUE(takeRan().isEmpty());
}

// A composer that opens on a page over the shell takes what is typed into its field at once,
// not only when the hold runs out.
TEST_F(KeysFixture, TypingIntoAComposerOnAPageOverTheShellLandsAtOnce) {
  focus(list);
  keys->holdTypingForComposer();
  QTest::keyClicks(list, QStringLiteral("ab"));
  // From now on ownsFocus answers false while the field has the focus. The kept "ab" must then
  // reach the field ahead of "cd" with no call to releaseTypingTo, and the hold must be over.
  shell.coveredBy = field;
  focus(field);
  QTest::keyClicks(field, QStringLiteral("cd"));
  QCoreApplication::processEvents();
  EXPECT_EQ(field->text(), u"abcd");
  EXPECT_FALSE(keys->holdingTyping());
  EXPECT_TRUE(takeRan().isEmpty());
}

TEST_F(KeysFixture, InTheListKeysSteerTheMessages) {
  focus(list);
  // The list has its own Ctrl+A and Space handling, but here the shell comes first: they select
  // all messages and read on.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_Delete);
  QTest::keyClick(list, Qt::Key_Space);
  QTest::keyClick(list, Qt::Key_N);
  // Qt's reports of shifted and keypad keys: Shift+8 on a US layout, Ctrl+Shift+=, the keypad.
  QTest::keyClick(list, Qt::Key_Asterisk, Qt::ShiftModifier);
  // The Shift needed to produce a character and the keypad flag must not spoil the match. Asterisk
  // therefore unfolds all threads both with Shift and from the keypad, and Ctrl+Shift+Plus zooms
  // in as Ctrl+Plus would.
  QTest::keyClick(list, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Asterisk, Qt::KeypadModifier);
  QTest::keyClick(list, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(takeRan(),
            (QList<ShellIntent>{
                ShellIntent::ofAction(A::selectAllMessages), ShellIntent::ofAction(A::delete_),
                ShellIntent::readOn(true), ShellIntent::ofAction(A::nextUnread),
                ShellIntent::ofAction(A::unfoldAllThreads), ShellIntent::ofAction(A::zoomIn),
                ShellIntent::ofAction(A::unfoldAllThreads), ShellIntent::ofAction(A::zoomOut)}));
  // Holding N: the key repeats arrive as presses with the repeat flag.
  for (int i = 0; i < 3; ++i) {
    // The last argument sets the repeat flag, which keyClick does not offer. Each repeat acts, so
    // three of them give three nextUnread intents.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"), true);
    QApplication::sendEvent(list, &repeat);
  }
  EXPECT_EQ(takeRan(), QList<ShellIntent>(3, ShellIntent::ofAction(A::nextUnread)));
}

TEST_F(KeysFixture, AKeyWhoseActionIsDisabledGoesOnToTheControl) {
  // The target now returns false for Down, so the list handles the key itself and its current row
  // goes from 0 to 1.
  shell.enabled.remove(A::nextArticle);
  focus(list);
  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_TRUE(takeRan().isEmpty());
  EXPECT_EQ(list->currentRow(), 1);
}

TEST_F(KeysFixture, ButtonsKeepSpaceAndTheDockedComposerKeepsPlainKeys) {
  focus(toolbarButton);
  // Space presses the focused button instead of reading on. N means nothing to a button, so the
  // shell gets it.
  QTest::keyClick(toolbarButton, Qt::Key_Space);
  EXPECT_EQ(toolbarPresses, 1);
  QTest::keyClick(toolbarButton, Qt::Key_N);
  EXPECT_EQ(takeRan(), QList<ShellIntent>{ShellIntent::ofAction(A::nextUnread)});

  focus(dockButton);
  // The same kind of widget as above, but inside the docked composer a stray N or R must neither
  // move through the messages nor start a reply.
  QTest::keyClick(dockButton, Qt::Key_N);
  QTest::keyClick(dockButton, Qt::Key_R);
  EXPECT_TRUE(takeRan().isEmpty());
  QTest::keyClick(dockButton, Qt::Key_F5);
  EXPECT_EQ(takeRan(), QList<ShellIntent>{ShellIntent::ofAction(A::getMail)});
}

TEST_F(KeysFixture, WithTheRowMenuOpenAKeyOnlyClosesIt) {
  focus(list);
  ShellMenuHandlers handlers;
  // Just the enabled set is filled in, with no callbacks: what counts here is what reaches the
  // shell through the key manager.
  handlers.enabled = shell.enabled;
  QMenu* menu = ShellMenuBar::buildContextMenu(en(), handlers, &window);
  // Tells the key manager which popup is the row menu, so that a key closes it and is used up in
  // doing so.
  keys->setRowMenu(menu);
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_N, Qt::NoModifier}, std::pair{Qt::Key_F5, Qt::NoModifier},
        std::pair{Qt::Key_N, Qt::ControlModifier}}) {
    // The key of the previous round closed the menu, so each round opens it again. A plain letter,
    // a function key and a chord must all behave alike.
    menu->popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // An open popup receives the keyboard, so the key is sent to it and not to the list that had
    // the focus.
    QTest::keyClick(QApplication::activePopupWidget(), key, modifiers);
    EXPECT_FALSE(menu->isVisible());
  }
  EXPECT_TRUE(takeRan().isEmpty());
  // With the menu closed, keys act again.
  focus(list);
  QTest::keyClick(list, Qt::Key_N);
  EXPECT_EQ(takeRan(), QList<ShellIntent>{ShellIntent::ofAction(A::nextUnread)});
}

TEST_F(KeysFixture, NothingActsWhileAPopupIsOpen) {
  // This popup is not handed to setRowMenu, so it covers the case of a menu the key manager was
  // not told about.
  QMenu popup(&window);
  popup.addAction(QStringLiteral("x"));
  popup.popup(window.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  QTest::keyClick(&popup, Qt::Key_F5);
  EXPECT_TRUE(takeRan().isEmpty());
  popup.close();
}

struct MenusFixture : ::testing::Test {
  QMainWindow window;
  ShellMenuBar menus;
  QList<A> ran;
  QList<MessageSortMode> sorted;
  // A default state shows the menu bar, ticks the classic layout and has no sort mode. A change to
  // it reaches the menus with the next update.
  ShellMenuState state;

  // Works out the enabled set once, from the inputs as they are now. A test that changes the
  // inputs has to call this again and pass the result to update.
  ShellMenuHandlers handlers(const ShellGateInputs& inputs) {
    ShellMenuHandlers h;
    h.enabled = enabledShellActions(inputs);
    h.allRead = inputs.status.allRead;
    // Records the action and changes no state, so a tick that depends on the state must come back
    // after a trigger.
    h.onAction = [this](A a) { ran << a; };
    h.onSort = [this](MessageSortMode m) { sorted << m; };
    h.onSortDescending = [] {};
    // The real edit command, so these rows act on the widget that has the focus and on the
    // clipboard.
    h.onEdit = &runShellEdit;
    return h;
  }
  MenusFixture() {
    window.setMenuBar(menus.menuBar());
    window.setCentralWidget(new QListWidget);
    window.show();
    QApplication::setActiveWindow(&window);
  }
};

TEST_F(MenusFixture, TheMenuBarHoldsOnePersistentActionPerCommand) {
  // update returns whether anything changed, and the first call builds the menus. Empty inputs
  // mean no server, group or selection, which is why Reply is greyed below.
  EXPECT_TRUE(menus.update(en(), state, handlers({})));
  QMenuBar* bar = menus.menuBar();
  EXPECT_FALSE(bar->isNativeMenuBar());
  // isVisibleTo asks whether the bar would show if the window did, so the answer does not hang on
  // the window being on screen yet.
  EXPECT_TRUE(bar->isVisibleTo(&window));
  QStringList titles;
  for (QAction* top : bar->actions()) titles << plain(top);
  EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Message", "Go", "Tools", "Help"}));

  QAction* reply = menus.findChild<QAction*>(QStringLiteral("menu-reply"));
  // The row found by its object name and the one looked up by command are the same object, so a
  // pointer to either sees every refresh.
  ASSERT_EQ(reply, menus.action(A::reply));
  EXPECT_FALSE(reply->isEnabled());
  EXPECT_FALSE(reply->isCheckable());
  EXPECT_EQ(menus.action(A::write)->text(), u"&New message\tCtrl+N");
  EXPECT_EQ(plain(menus.action(A::nextUnread)), u"Next unread");  // a hint only in the row menu
  EXPECT_TRUE(menus.action(A::layoutClassic)->isCheckable());
  EXPECT_TRUE(menus.action(A::layoutClassic)->isChecked());
  EXPECT_TRUE(menus.action(A::toggleMenuBar)->isChecked());
  // Cut, above it, takes the C.
  EXPECT_EQ(menus.editAction(ShellEditKind::copy)->text(), u"C&opy\tCtrl+C");
  // No registered shortcuts: the shortcut manager owns every key.
  for (QAction* a : menus.findChildren<QAction*>()) EXPECT_TRUE(a->shortcut().isEmpty());

  // The File menu ends with a divider and Quit; the Sort by submenu ticks nothing without group.
  const QList<QAction*> file = menus.menus()[0]->actions();
  EXPECT_TRUE(file[file.size() - 2]->isSeparator());
  EXPECT_EQ(file.last(), menus.action(A::quit));
  for (MessageSortMode m : enumValues<MessageSortMode>()) {
    EXPECT_FALSE(menus.sortAction(m)->isChecked());
  }
  auto* sortBy = menus.menus()[2]->findChild<QMenu*>(QStringLiteral("submenu-Sort by"));
  ASSERT_NE(sortBy, nullptr);
  EXPECT_EQ(sortBy->actions().size(), 8);

  // Triggering runs the handler; an unanswered tick is put back.
  menus.action(A::layoutWide)->trigger();
  EXPECT_EQ(ran, QList<A>{A::layoutWide});
  // trigger() flips a checkable action by itself. Since the handler only recorded the command and
  // the state still says classic, the menu has to put the ticks back.
  EXPECT_TRUE(menus.action(A::layoutClassic)->isChecked());
  EXPECT_FALSE(menus.action(A::layoutWide)->isChecked());
  menus.action(A::toggleStatusBar)->trigger();
  EXPECT_TRUE(menus.action(A::toggleStatusBar)->isChecked());
}

// In every language each Alt letter of the menu bar, and of each menu and submenu, reaches one
// row (in Russian the Edit and Go menus begin with one letter, the Message and Help menus with
// another).
TEST_F(MenusFixture, EachLevelOfTheMenusGivesEveryRowItsOwnAltLetter) {
  // A std::function, because the lambda calls itself for submenus and has to refer to itself by
  // name.
  const std::function<void(const QList<QAction*>&, const QString&)> check =
      [&](const QList<QAction*>& actions, const QString& where) {
        // A fresh list for each level: a submenu may reuse a letter of the menu that holds it, as
        // the two are not open to the same key press.
        QStringList seen;
        for (QAction* a : actions) {
          // Separators and hidden rows cannot be reached by a letter, so they take none from the
          // others.
          if (a->isSeparator() || !a->isVisible()) continue;
          // A row whose every letter the rows above it took has none.
          const QString letter = QKeySequence::mnemonic(a->text()).toString();
          EXPECT_TRUE(letter.isEmpty() || !seen.contains(letter))
              << (where + u" / "_qs + a->text()).toStdString();
          if (!letter.isEmpty()) seen << letter;
          if (a->menu()) check(a->menu()->actions(), where + u" / "_qs + a->text());
        }
      };
  for (const QString& code : supportedAppLocales()) {
    // The actions are fetched again after each update, because a change of language rebuilds the
    // menus and pointers from the last round may be gone.
    menus.update(lookupAppLocalizations(code), state, handlers({}));
    check(menus.menuBar()->actions(), code);
  }
}

TEST_F(MenusFixture, ARefreshFollowsTheReaderStatus) {
  ShellGateInputs in;
  // Together with the selected message below, these open the gates that Delete needs.
  in.hasServer = in.hasGroup = in.hasSyncEngine = true;
  in.status.selectedId = 1;
  in.status.selectedCount = 1;
  in.status.hasRows = true;
  state.sortMode = MessageSortMode::date;
  ASSERT_TRUE(menus.update(en(), state, handlers(in)));
  QMenu* firstFile = menus.menus()[0];
  EXPECT_TRUE(menus.action(A::delete_)->isEnabled());
  EXPECT_EQ(plain(menus.action(A::markReadToggle)), u"Mark read");
  EXPECT_TRUE(menus.sortAction(MessageSortMode::date)->isChecked());

  in.status.selectedId = 2;  // changes nothing visible
  // The id went from 1 to 2, but the enabled set, allRead and the state are the same, so update
  // reports no change.
  EXPECT_FALSE(menus.update(en(), state, handlers(in)));
  in.status.allRead = true;
  // allRead alone is enough for a change: the same action now reads "Mark unread".
  EXPECT_TRUE(menus.update(en(), state, handlers(in)));
  EXPECT_EQ(plain(menus.action(A::markReadToggle)), u"Mark unread");
  EXPECT_EQ(menus.menus()[0], firstFile);  // refreshed in place

  menus.sortAction(MessageSortMode::subject)->trigger();
  EXPECT_EQ(sorted, QList<MessageSortMode>{MessageSortMode::subject});
  // The handler recorded subject, but state.sortMode is still date, so the tick stays there until
  // an update brings another mode.
  EXPECT_TRUE(menus.sortAction(MessageSortMode::date)->isChecked());

  // Hiding the bar shows the menu button with the same menus.
  state.prefs = state.prefs.copyWith({.menuBarVisible = false});
  menus.update(en(), state, handlers(in));
  EXPECT_FALSE(menus.menuBar()->isVisibleTo(&window));
  QToolButton* button = menus.menuButton();
  EXPECT_EQ(button->objectName(), u"shell-menu-button");
  EXPECT_EQ(button->toolTip(), u"Menu");
  ASSERT_NE(button->menu(), nullptr);
  EXPECT_EQ(button->menu()->actions().size(), 7);
  // The button's menu holds the bar's own QMenu objects and not copies. Index 3 is the Message
  // menu in both, and a refresh of one shows in the other.
  EXPECT_EQ(button->menu()->actions()[3]->menu(), menus.menus()[3]);
  EXPECT_FALSE(menus.action(A::toggleMenuBar)->isChecked());

  // Another language rebuilds the menus.
  EXPECT_TRUE(menus.update(lookupAppLocalizations(QStringLiteral("nl")), state, handlers(in)));
  EXPECT_EQ(plain(menus.menuBar()->actions()[0]), u"Bestand");
}

TEST_F(MenusFixture, TheRowMenuListsWhatTheRowCanRun) {
  ShellGateInputs in;
  in.hasServer = in.hasGroup = true;
  in.status.selectedId = 5;
  in.status.selectedCount = 1;
  in.status.canReply = true;
  // Built without a parent, so the unique_ptr owns the menu and deletes it at the end of the test.
  std::unique_ptr<QMenu> menu(ShellMenuBar::buildContextMenu(en(), handlers(in)));
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("─") : a->text());
  // The texts are compared unstripped, so this also pins that row menu entries carry no Alt
  // letters, and that single-key hints such as R and M do appear here.
  EXPECT_EQ(texts,
            (QStringList{"Reply\tR", "Reply…", "─", "Mark read\tM", "Star / unstar", "Delete\tDel",
                         "─", "View raw article", "Share", "Save as…\tCtrl+S"}));
  auto* more = menu->findChild<QMenu*>(QStringLiteral("submenu-Reply…"));
  ASSERT_NE(more, nullptr);
  // Reply itself is a row of its own, so the submenu holds just the other way to answer that these
  // inputs allow.
  ASSERT_EQ(more->actions().size(), 1);
  EXPECT_EQ(more->actions()[0]->objectName(), u"menu-replyInGroup");
  menu->findChild<QAction*>(QStringLiteral("menu-delete"))->trigger();
  EXPECT_EQ(ran, QList<A>{A::delete_});
}

TEST_F(MenusFixture, FindInDraftOpensTheActiveComposersFindBar) {
  menus.update(en(), state, handlers({}));
  // The focus is on the list, outside any composer, so the commands can find a draft only through
  // the callback registered below.
  window.centralWidget()->setFocus();
  QList<bool> opened;
  // The token names this registration and is needed to clear it. The flag is false for find and
  // true for replace.
  const quint64 token = activeComposeFind().set([&](bool replace) { opened << replace; });
  menus.editAction(ShellEditKind::findInDraft)->trigger();
  menus.editAction(ShellEditKind::replaceInDraft)->trigger();
  EXPECT_EQ(opened, (QList<bool>{false, true}));
  activeComposeFind().clear(token);
  // Nothing is registered any more, so the trigger must open nothing and the count stays at 2.
  menus.editAction(ShellEditKind::findInDraft)->trigger();
  EXPECT_EQ(opened.size(), 2);
}

TEST_F(MenusFixture, EditCommandsActOnTheFocusedField) {
  auto* field = new QLineEdit(QStringLiteral("hello"));
  field->setParent(window.centralWidget());
  // A child added to a parent that is already visible stays hidden until it is shown, and a hidden
  // field could not take the focus.
  field->show();
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  menus.update(en(), state, handlers({}));
  menus.editAction(ShellEditKind::selectAll)->trigger();
  EXPECT_EQ(field->selectedText(), u"hello");
  // Cut puts "hello" on the clipboard, so two pastes into the emptied field give "hellohello". The
  // third paste, into a read-only field, changes nothing.
  menus.editAction(ShellEditKind::cut)->trigger();
  EXPECT_EQ(field->text(), u"");
  menus.editAction(ShellEditKind::paste)->trigger();
  menus.editAction(ShellEditKind::paste)->trigger();
  EXPECT_EQ(field->text(), u"hellohello");
  field->setReadOnly(true);
  menus.editAction(ShellEditKind::paste)->trigger();
  EXPECT_EQ(field->text(), u"hellohello");

  // The search command finds the composer around the focus.
  EXPECT_FALSE(findInComposerIfFocused());
  // Find adds 1 and replace adds 10, so a total of 1 means exactly one find and no replace. The
  // scope is set on the central widget, an ancestor of the focused field, which is how the search
  // finds it.
  int opened = 0;
  new ComposeFindScope(window.centralWidget(), [&](bool replace) { opened += replace ? 10 : 1; });
  EXPECT_TRUE(findInComposerIfFocused());
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace lw

namespace lw {
namespace {

// The main window's commands without a shell: the standalone commands run, the rest stay greyed.
struct StandaloneFixture : ::testing::Test {
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  // Declared before the view that follows it: members are destroyed in reverse order, so the view
  // goes first.
  ProviderContainer scope{{prefsProvider.overrideWithValue(prefs)}};
  ApplicationView view{[] { return true; }};
  // Each route is added when its page is built, in that order.
  QList<RouteId> opened;
  MainWindowCommands* commands = nullptr;

  StandaloneFixture() {
    view.follow(scope);
    for (RouteId id : {RouteId::desktop, RouteId::settings, RouteId::about}) {
      view.router().registerScreen(id, [this, id](const RouteState&) {
        opened << id;
        // Each page is a text field, so the key tests also show which keys stay with typing. All
        // pages share one object name, so the tests look up the field while the desktop page is
        // the only one built.
        auto* page = new QLineEdit;
        page->setObjectName(QStringLiteral("page"));
        return page;
      });
    }
    view.router().go(QStringLiteral("/desktop"));
    // No shell is attached here, so the commands start in their standalone state.
    commands = installMainWindowCommands(view, scope);
    view.window().show();
    QApplication::setActiveWindow(&view.window());
  }
};

TEST_F(StandaloneFixture, MenusAndKeysRunWhatNeedsNoSelection) {
  ShellMenuBar& menus = commands->menus();
  EXPECT_EQ(view.window().menuBar(), menus.menuBar());
  EXPECT_TRUE(menus.action(A::settings)->isEnabled());
  EXPECT_FALSE(menus.action(A::reply)->isEnabled());
  EXPECT_FALSE(menus.action(A::getMail)->isEnabled());
  EXPECT_EQ(commands->standaloneActions().size(), 18);

  // F9 from the page's text field flips the folder pane; the tick follows.
  QWidget* field = view.window().findChild<QLineEdit*>(QStringLiteral("page"));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_F9);
  EXPECT_FALSE(scope.read(desktopShellPrefsProvider).sidebarVisible());
  EXPECT_FALSE(menus.action(A::toggleSidebar)->isChecked());
  // A plain letter types; a disabled chord goes on to the field (Ctrl+N: no group to write in).
  QTest::keyClick(field, Qt::Key_N);
  EXPECT_EQ(static_cast<QLineEdit*>(field)->text(), u"n");

  // Zoom is clamped; the reset gives 18.
  for (int i = 0; i < 20; ++i) menus.action(A::zoomIn)->trigger();
  // Twenty steps run past the top of the range; the surplus ones have no effect and the size stays
  // at 28.
  EXPECT_EQ(scope.read(textSizeProvider), 28);
  QTest::keyClick(field, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(scope.read(textSizeProvider), 18);

  // Ctrl+, opens the settings.
  QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
  // Lets the navigation finish, so that the settings page has been built before the check.
  QApplication::processEvents();
  EXPECT_TRUE(opened.contains(RouteId::settings));

  // Hiding the menu bar brings the menu button.
  menus.action(A::toggleMenuBar)->trigger();
  EXPECT_FALSE(menus.menuBar()->isVisibleTo(&view.window()));
  EXPECT_TRUE(menus.menuButtonWanted());
  EXPECT_FALSE(scope.read(desktopShellPrefsProvider).menuBarVisible());
  // With no shell toolbar to take it in, the menu button shows in a bar of its own.
  QWidget* bar = view.window().findChild<QWidget*>(QStringLiteral("shell-menu-button-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisibleTo(&view.window()));
  EXPECT_TRUE(menus.menuButton()->isVisibleTo(&view.window()));
}

TEST_F(StandaloneFixture, AShellTakesTheKeysAndMenusOverWhileItLives) {
  QWidget* field = view.window().findChild<QLineEdit*>(QStringLiteral("page"));
  field->setFocus();
  // Stands for the shell's lifetime: the attachment ends when this object is destroyed, with no
  // call to detach.
  auto shellObject = std::make_unique<QObject>();
  FakeShell shell;
  shell.enabled.add(A::write);
  commands->attachShell(shellObject.get(), shell);
  QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(shell.ran, QList<ShellIntent>{ShellIntent::ofAction(A::write)});
  // The shell's own update of the menus stands until it goes.
  ShellMenuHandlers handlers;
  handlers.enabled = shell.enabled;
  commands->menus().update(en(), ShellMenuState{}, handlers);
  // With a shell attached, a changed preference must not make the standalone commands redo the
  // menus, which would grey Write again.
  scope.notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
      .update([](const DesktopShellPrefs& p) { return p.copyWith({.sidebarVisible = false}); });
  EXPECT_TRUE(commands->menus().action(A::write)->isEnabled());
  shellObject.reset();
  // The standalone state is back at once: Write is greyed, and the folder pane's tick catches up
  // with the preference changed in the meantime.
  EXPECT_FALSE(commands->shellAttached());
  EXPECT_FALSE(commands->menus().action(A::write)->isEnabled());
  EXPECT_FALSE(commands->menus().action(A::toggleSidebar)->isChecked());
  QTest::keyClick(field, Qt::Key_F9);
  // F9 now runs the standalone command and turns the pane from hidden to shown, while the old
  // shell's record stays at its single entry.
  EXPECT_TRUE(scope.read(desktopShellPrefsProvider).sidebarVisible());
  EXPECT_EQ(shell.ran.size(), 1);
}

TEST_F(StandaloneFixture, QuitClosesTheWindow) {
  ASSERT_TRUE(view.window().isVisible());
  commands->menus().action(A::quit)->trigger();
  // The window may close only once the event loop runs, so this waits up to two seconds instead of
  // checking right away.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.window().isVisible(); }, 2000));
}

}  // namespace
}  // namespace lw

namespace lw {
namespace {

// The menu bar and an open View menu, in English and Russian, at 1x and 2x, for the eye.
TEST(ShellMenuScreenshots, MenuBarAndViewMenu) {
  for (const char* language : {"en", "ru"}) {
    QMainWindow window;
    ShellMenuBar menus;
    window.setMenuBar(menus.menuBar());
    auto* list = new QListWidget;
    list->setAccessibleName(u"Messages"_qs);
    window.setCentralWidget(list);
    window.resize(720, 120);
    ShellMenuState state;
    state.sortMode = MessageSortMode::date;
    ShellGateInputs in;
    in.hasServer = in.hasGroup = true;
    in.status.selectedId = 3;
    in.status.selectedCount = 1;
    in.status.hasRows = in.status.threaded = true;
    ShellMenuHandlers handlers;
    // No callbacks are set, since the menus are opened and drawn but no row is triggered.
    handlers.enabled = enabledShellActions(in);
    const AppLocalizations& l10n = lookupAppLocalizations(QString::fromLatin1(language));
    menus.update(l10n, state, handlers);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString lang = QString::fromLatin1(language);
    EXPECT_TRUE(testing::saveScreenshot(&window, window.grab(), u"shell-menu-bar-"_qs + lang));
    // Indexes 2 and 3 are the View and Message menus; the number goes into the file name, as in
    // shell-menu-2-ru.
    for (int index : {2, 3}) {
      QMenu* menu = menus.menus()[index];
      menu->popup(window.mapToGlobal(QPoint(0, 0)));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
      const QString name = u"shell-menu-"_qs + QString::number(index) + u'-' + lang;
      EXPECT_TRUE(testing::saveScreenshot(menu, menu->grab(), name));
      menu->close();
    }
    // The row menu has no parent, so the unique_ptr frees it before the next language starts.
    std::unique_ptr<QMenu> row(ShellMenuBar::buildContextMenu(l10n, handlers));
    row->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
    EXPECT_TRUE(testing::saveScreenshot(row.get(), row->grab(), u"shell-row-menu-"_qs + lang));
    row->close();
  }
}

}  // namespace
}  // namespace lw
