/*
 * Turns a server id, a group and a template into the lines a message ends with, and words them for
 * the screen. The server's kind decides whether FTN lines are added, while the template supplies
 * the signature and the origin text. The result is a plain value, which the preview and the
 * summary read without looking anything up again.
 */
#include "backend/compose/compose_footer.h"

#include "backend/l10n/app_localizations.h"
#include "core/model/wire_identity.h"
#include "core/text/text.h"
#include "ftn/wire_text.h"

namespace lw {

QString ComposeFooter::previewText() const {
  QStringList lines = signature;
  if (tearline) lines.append(*tearline);
  if (origin) lines.append(*origin);
  return lines.join(u'\n');
}

std::optional<ComposeFooter> ComposeFooter::resolve(const QList<ServerConfig>& servers,
                                                    const std::optional<Group>& group,
                                                    const std::optional<ComposeTemplate>& resolved,
                                                    bool omitSignature, qint64 serverId) {
  const ServerConfig* server = nullptr;
  for (const ServerConfig& s : servers) {
    if (s.id() == serverId) {
      server = &s;
      break;
    }
  }
  if (!server || !resolved) return std::nullopt;
  ComposeFooter footer;
  if (!omitSignature) {
    if (const std::optional<QString> signature = resolved->composeSignature()) {
      // Trimmed before the split, since a final line break would count as a line: "A\nB\n" splits
      // into three parts.
      footer.signature = trimRight(*signature).split(u'\n');
    }
  }
  // Leaving out the signature does not reach this block, so an FTN draft keeps its tearline either
  // way.
  if (server->kind() == ServerKind::ftn) {
    footer.tearline = ftnTearlineLine(appWireIdent());
    // The identity is tested here because the origin line dereferences it.
    if (group && group->kind() == GroupKind::echo && server->identity()) {
      const QString text = resolved->composeOrigin().value_or(composeFromName(*server));
      footer.origin = ftnOriginLine(text, server->identity()->primary());
    }
  }
  return footer;
}

std::optional<QString> composeFooterSummary(const AppLocalizations& texts,
                                            const std::optional<ComposeFooter>& footer) {
  if (!footer || footer->isEmpty()) return std::nullopt;
  QStringList items;
  if (!footer->signature.isEmpty()) {
    items.append(texts.composeFooterSignatureItem(int(footer->signature.size())));
  }
  if (footer->tearline) items.append(texts.composeFooterTearlineItem());
  if (footer->origin) items.append(texts.composeFooterOriginItem());
  return texts.composeFooterSummary(items.join(QStringLiteral(" \u00B7 ")));
}

}  // namespace lw
