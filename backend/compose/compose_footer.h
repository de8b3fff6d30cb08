// What a message gets after the user's text when it is sent, as the composer tells it: the
// template's signature (unless left out), for FTN servers the tearline and, in echo areas of a
// server with a node identity, the origin line. The summary under the editor and the preview of
// those lines are built from one resolved footer.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/compose/compose_template.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// The lines appended on send. Compared by value.
struct ComposeFooter {
  QStringList signature;  // the signature's lines; empty when none
  std::optional<QString> tearline;
  std::optional<QString> origin;

  bool isEmpty() const { return signature.isEmpty() && !tearline && !origin; }
  // The signature lines, then the tearline, then the origin, joined by "\n".
  QString previewText() const;
  friend bool operator==(const ComposeFooter&, const ComposeFooter&) = default;

  // The footer of a draft of `serverId` in `group` (none while unknown) with the resolved
  // template: none when the server is not among `servers` or there is no template.
  static std::optional<ComposeFooter> resolve(const QList<ServerConfig>& servers,
                                              const std::optional<Group>& group,
                                              const std::optional<ComposeTemplate>& resolved,
                                              bool omitSignature, qint64 serverId);
};

// "Appended when sent: signature (2 lines) · tearline · origin line"; none for no footer or an
// empty one.
std::optional<QString> composeFooterSummary(const AppLocalizations& texts,
                                            const std::optional<ComposeFooter>& footer);

}  // namespace lw
