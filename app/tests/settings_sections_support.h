// What the tests of the settings screen and its look, desktop, spelling, nodelist and theme
// editor sections share: a window to show a widget in and event-loop helpers; for the sections
// also a scope over an in-memory settings store, a backend holding only the nodelist networks, a
// manual nodelist refresh the test answers, and the installed dictionaries the test names.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "app/providers/ui_providers.h"
#include "app/screens/settings/nodelist_section.h"
#include "app/screens/settings/settings_section.h"
#include "app/tests/event_loop_waits.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/spell/spell_providers.h"
#include "core/runtime/async.h"
#include "nodelist/tests/fake_nodelist_networks.h"

namespace lw::settings_sections_test {

template <typename P>
bool settle(P done) {
  return lw::testing::settleUntil(done, 10000);
}

inline void pump() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Chooses the item with the label as a user does (the drop-down reports its activation).
inline void choose(QComboBox* box, const QString& label) {
  const int index = box->findText(label);
  ASSERT_GE(index, 0) << label.toStdString();
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// A window 760 wide and `height` high with the widget and a second line edit to move the focus
// to.
class Host {
 public:
  explicit Host(QWidget* content, int height = 900) {
    window = std::make_unique<QMainWindow>();
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(content, 1);
    elsewhere = new QLineEdit(central);
    elsewhere->setObjectName(QStringLiteral("elsewhere"));
    layout->addWidget(elsewhere);
    window->setCentralWidget(central);
    window->resize(760, height);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  std::unique_ptr<QMainWindow> window;
  QLineEdit* elsewhere;
};

// Types into a field as the user does: focus, replace its text, then leave it.
inline void typeAndLeave(Host& host, QLineEdit* edit, const QString& text) {
  edit->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(settle([&] { return edit->hasFocus(); }));
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
  } else {
    QTest::keyClicks(edit, text);
  }
  host.elsewhere->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(settle([&] { return host.elsewhere->hasFocus(); }));
}

class SectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QStringLiteral("en")));
    storage->nodelistNetworks = networks;
    backend->storage = storage;
    makeScope();
  }
  void TearDown() override {
    host.reset();
    scope.reset();
  }
  void makeScope() {
    host.reset();
    std::vector<Override> overrides{
        prefsProvider.overrideWithValue(prefs),
        appBackendProvider.overrideWithValue(backend),
        uiLocaleProvider.overrideWithValue(QStringLiteral("en")),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices << text; })),
        nodelistManualRefreshProvider.overrideWithValue(
            NodelistManualRefresh([this](QString domain) -> QCoro::Task<NodelistRefreshResult> {
              refreshed << domain;
              Completer<NodelistRefreshResult> done;
              pending.insert_or_assign(domain, done);
              return done.task();
            })),
        spellCheckAvailableProvider.overrideWith([this] {
          return std::make_unique<FutureNotifier<std::optional<QSet<QString>>>>(
              [this](Ref&) -> QCoro::Task<std::optional<QSet<QString>>> {
                std::optional<QSet<QString>> codes = available;
                co_return codes;
              });
        })};
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  SettingsContext context() {
    SettingsContext c;
    c.scope = scope.get();
    c.open = [this](QWidget*, const QString& location) { opened << location; };
    c.go = [this](QWidget*, const QString& location) { went << location; };
    return c;
  }
  template <typename W>
  W* show(W* widget) {
    host = std::make_unique<Host>(widget);
    pump();
    return widget;
  }
  template <typename W = QWidget>
  W* control(QWidget* root, const QString& name) {
    W* w = root->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  const Json* stored(const QString& key) { return prefs->backend().find(key); }
  // Answers the manual refresh of `domain` started last.
  void answer(const QString& domain, NodelistRefreshResult result) {
    auto it = pending.find(domain);
    ASSERT_NE(it, pending.end()) << domain.toStdString();
    Completer<NodelistRefreshResult> done = it->second;
    pending.erase(it);
    done.complete(std::move(result));
    pump();
  }

  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<testing::FakeNodelistNetworks> networks =
      std::make_shared<testing::FakeNodelistNetworks>();
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<AppBackend> backend = std::make_shared<AppBackend>();
  std::optional<QSet<QString>> available;
  std::map<QString, Completer<NodelistRefreshResult>> pending;
  QStringList refreshed;
  QStringList notices;
  QStringList opened;
  QStringList went;
  std::unique_ptr<ProviderContainer> scope;
  std::unique_ptr<Host> host;
};

}  // namespace lw::settings_sections_test
