// Opening a link of a message body: the question "Open link?" with the address, then the
// platform's opener; when no application takes it (or the address does not parse strictly) the
// address goes to the clipboard and a notice names the scheme.
//
// Only an address that parses in strict mode, with a host that does not start with "-", reaches
// the opener, so a crafted telnet:// or ftp:// host cannot pass options to the handler.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace lw {

class ProviderContainer;

struct StrictLink {
  // The address to hand to the opener; none when it did not parse strictly.
  std::optional<QUrl> url;
  // Lower case: the parsed scheme, or the text before the first ":".
  QString scheme;
};
StrictLink parseLinkStrictly(const QString& text);

// The open-link flow; does nothing when the question is declined or `from` is gone by then.
QCoro::Task<> confirmOpenLink(QWidget* from, ProviderContainer& scope, QString url);

}  // namespace lw
