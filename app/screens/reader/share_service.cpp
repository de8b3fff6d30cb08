/*
 * Builds the two forms of a shared message, a mail address and a plain text, and a coroutine that
 * hands them on. The clipboard is filled before the launcher is awaited, so the copy does not
 * depend on the outcome.
 */
#include "app/screens/reader/share_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrlQuery>

#include "core/runtime/errors.h"

namespace lw {

QUrl shareMailtoUrl(const QString& subject, const QString& text) {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  QUrlQuery query;
  // Every reserved character is encoded, so an "&" or "=" in the text stays text.
  const auto encoded = [](const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
  };
  query.addQueryItem(QStringLiteral("subject"), encoded(subject));
  query.addQueryItem(QStringLiteral("body"), encoded(text));
  // The items are already encoded, and strict mode takes them as they are: the subject "Q&A" with
  // the text "a=b" gives "mailto:?subject=Q%26A&body=a%3Db".
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

QString shareClipboardText(const QString& subject, const QString& text) {
  if (subject.isEmpty()) return text;
  return subject + QStringLiteral("\n\n") + text;
}

QCoro::Task<> ClipboardMailShareService::share(QString text, QString subject,
                                               std::optional<QRect>) {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(shareClipboardText(subject, text));
  // Stays false without a launcher too, so that case ends in the same error as a failed launch.
  bool opened = false;
  if (_launch) {
    QCoro::Task<bool> launching = _launch(shareMailtoUrl(subject, text));
    opened = co_await std::move(launching);
  }
  if (!opened)
    throw StateError(QStringLiteral("no mail program opened; the text is on the clipboard"));
}

const Provider<std::shared_ptr<ShareService>> shareServiceProvider{
    QStringLiteral("shareService"), [](Ref& ref) -> std::shared_ptr<ShareService> {
      return std::make_shared<ClipboardMailShareService>(ref.watch(urlLauncherProvider));
    }};

}  // namespace lw
