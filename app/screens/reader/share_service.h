// Handing a text with a subject to another application. Linux has no share sheet, so the
// program's own service puts the subject and the text on the clipboard and opens a "mailto:"
// address carrying both through the URL opener, which starts the user's mail program with a new
// message; the clipboard copy stays for any other application.
//
//   shareServiceProvider   the service the reader's share and report flows use (tests
//                          override it)
#pragma once

#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/providers/app_providers.h"
#include "backend/providers/provider_registry.h"

namespace lw {

class ShareService {
 public:
  virtual ~ShareService() = default;
  // `origin` is the sharing view's rectangle on screen (for platforms whose sheet is anchored).
  // Fails when the text could not be handed on.
  virtual QCoro::Task<> share(QString text, QString subject, std::optional<QRect> origin) = 0;
};

// The "mailto:" address with the subject and the body as percent-encoded query items.
QUrl shareMailtoUrl(const QString& subject, const QString& text);
// What goes on the clipboard: the subject, an empty line and the text (the text alone without
// a subject).
QString shareClipboardText(const QString& subject, const QString& text);

class ClipboardMailShareService : public ShareService {
 public:
  explicit ClipboardMailShareService(UrlLauncher launch) : _launch(std::move(launch)) {}
  // Fails with a StateError when the URL opener reports that no mail program opened; the text is
  // on the clipboard all the same.
  QCoro::Task<> share(QString text, QString subject, std::optional<QRect> origin) override;

 private:
  UrlLauncher _launch;
};

extern const Provider<std::shared_ptr<ShareService>> shareServiceProvider;

}  // namespace lw
