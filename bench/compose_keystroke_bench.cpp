// Keystroke latency of the compose screen in a 200 KB reply: one typed character through the body
// field with everything that follows it (the quote tint of the edited block, the parts and the
// overquoting check, the subject wire probe's memo, the find refresh with the bar open, the
// status strip) until the screen's coalesced refresh has run; against the same keystroke in a
// bare QPlainTextEdit holding the same text, in the same process.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_body_edit.h"
#include "app/screens/compose/compose_screen.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/providers/app_providers.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/settings/prefs_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"

namespace {

QString replyBody() {
  QString text = QStringLiteral("Hello, All!\n\n");
  int i = 0;
  while (text.size() < 200'000) {
    text += QStringLiteral(" JD> quoted line %1 of the message being answered here\n").arg(i);
    if (++i % 8 == 0) text += QStringLiteral("\nMy own words on line %1 of the reply.\n\n").arg(i);
  }
  return text;
}

void drain() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Median milliseconds of `n` keystrokes into `target`.
double typeInto(QWidget* target, int n) {
  QList<double> times;
  for (int i = 0; i < n; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QElapsedTimer t;
    t.start();
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    drain();
    times.append(double(t.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  lw::LarkwingDatabase db(dir.filePath(QStringLiteral("bench.db")));
  auto storage = std::make_shared<lw::AppStorage>();
  storage->servers = std::make_shared<lw::DriftServerRepository>(db, nullptr);
  storage->groups = std::make_shared<lw::DriftGroupRepository>(db);
  storage->messages = std::make_shared<lw::DriftMessageRepository>(db);
  storage->drafts = std::make_shared<lw::DriftDraftRepository>(db);
  storage->composeTemplates = std::make_shared<lw::DriftComposeTemplateRepository>(db);
  lw::ProviderContainer scope(
      {lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>()),
       lw::storageProvider.overrideWithValue(storage),
       lw::uiLocaleProvider.overrideWithValue(QStringLiteral("en")),
       lw::desktopShellActiveProvider.overrideWithValue(true),
       lw::composeServiceProvider.overrideWithValue(std::shared_ptr<lw::ComposeService>()),
       lw::syncEngineProvider.overrideWithValue(std::shared_ptr<lw::SyncEngine>())});
  const QString body = replyBody();
  lw::Draft::Fields f;
  f.serverId = 1;
  f.groupId = 1;
  f.subject = QStringLiteral("Re: a long thread");
  f.text = body;
  f.replyTo = 1;
  lw::ComposeScreen screen(scope, lw::ComposeArgs{lw::Draft(f), std::nullopt});
  screen.resize(900, 700);
  screen.show();
  drain();
  lw::ComposeBodyEdit* edit = screen.body();
  edit->setFocus();
  edit->moveCursor(QTextCursor::End);
  drain();
  const double plainFind = typeInto(edit, 200);
  screen.openFind(false);
  screen.findController().setQuery(QStringLiteral("quoted"));
  screen.findController().update(edit->text());
  edit->setFocus();
  drain();
  const double withFind = typeInto(edit, 200);

  QPlainTextEdit bare;
  bare.setPlainText(body);
  bare.resize(900, 700);
  bare.show();
  bare.setFocus();
  bare.moveCursor(QTextCursor::End);
  drain();
  const double reference = typeInto(&bare, 200);
  std::printf(
      "compose keystroke, 200 KB reply: %.2f ms median (find open %.2f ms); bare editor "
      "%.2f ms; ratio %.1fx (%.1fx with find)\n",
      plainFind, withFind, reference, plainFind / std::max(reference, 1e-3),
      withFind / std::max(reference, 1e-3));
  return 0;
}
