/*
 * Opens a link after asking, and falls back to the clipboard and a notice. confirmOpenLink is a
 * coroutine that can outlive the widget it started from, so it holds that widget weakly and checks
 * it again after waiting.
 */
#include "app/screens/message/body_links.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QWidget>

#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/providers/app_providers.h"

namespace lw {

StrictLink parseLinkStrictly(const QString& text) {
  StrictLink out;
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty() && !url.host().startsWith(u'-')) {
    out.url = url;
    out.scheme = url.scheme().toLower();
  } else {
    const qsizetype colon = text.indexOf(u':');
    out.scheme = (colon < 0 ? text : text.left(colon)).toLower();
  }
  return out;
}

QCoro::Task<> confirmOpenLink(QWidget* from, ProviderContainer& scope, QString url) {
  QPointer<QWidget> self(from);
  const AppLocalizations& texts = uiTexts(scope);
  ConfirmOptions options;
  options.body = url;
  options.cancelLabel = commonCancel(texts);
  const QString openLabel = texts.notificationDefaultAction();
  const QString title = texts.messagesOpenLinkTitle();
  const bool yes = co_await confirm(from, openLabel, title, options);
  if (!yes || !self) co_return;
  const StrictLink link = parseLinkStrictly(url);
  if (link.url) {
    const UrlLauncher launch = scope.read(urlLauncherProvider);
    bool opened = false;
    if (launch) {
      try {
        QCoro::Task<bool> task = launch(*link.url);
        opened = co_await std::move(task);
      } catch (...) {
        // An opener that throws counts as one that did not open the link, so the clipboard
        // fallback still runs.
        opened = false;
      }
    }
    if (opened) co_return;
  }
  // Copied before the widget is checked: if it closed while the opener ran, the address is still
  // on the clipboard and only the notice is dropped.
  QApplication::clipboard()->setText(url);
  if (!self) co_return;
  const QString notice = texts.messagesLinkNoHandler(link.scheme);
  if (SnackBarHost* host = SnackBarHost::of(self)) {
    host->showMessage(notice);
  } else if (const NoticeSink sink = scope.read(noticeProvider)) {
    sink(self, notice);
  }
}

}  // namespace lw
