/*
 * Checks the name typed for a new area, stores the area as a group and, if wished, queues the
 * areafix request that subscribes to it. createNewArea runs checkNewAreaName itself, so a refused
 * name reaches neither the repository nor the areafix queue.
 */
#include "backend/groups/add_area.h"

#include <QRegularExpression>

#include "backend/l10n/app_localizations.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/text/text.h"
#include "imap/recipient_codec.h"

namespace lw {

NewAreaName checkNewAreaName(const AppLocalizations& texts, ServerKind kind,
                             const ImapFolderLayout& layout, const QString& typed) {
  NewAreaName out;
  out.name = typed.trimmed();
  if (kind == ServerKind::ftn) out.name = upperCase(out.name);
  const bool synchronet = kind == ServerKind::imap && layout.dialect() == ImapDialect::synchronet;
  static const QRegularExpression printable(QStringLiteral("^[!-~]+$"));
  // Accepts one or more ASCII characters from "!" to "~", so empty names and names with inner
  // blanks are refused. Synchronet folders skip this and are judged by isEchoFolder alone.
  if (!synchronet && !printable.match(out.name).hasMatch()) {
    out.refusal = texts.groupListAreaTagInvalid();
    return out;
  }
  if (kind == ServerKind::imap && !isEchoFolder(out.name, layout)) {
    if (synchronet) {
      out.refusal = texts.groupListSynchronetFolderInvalid(layout.delim().value_or(QString()));
    } else {
      // A larkwing layout has at least one namespace, each with a delimiter.
      const ImapNamespace& first = layout.shared().first();
      out.refusal =
          texts.groupListImapAreaPathInvalid(first.prefix(), first.delim().value_or(QString()));
    }
  }
  return out;
}

// A coroutine: texts is held by reference and must live until it ends.
QCoro::Task<> createNewArea(AreafixServices services, std::shared_ptr<GroupRepository> groups,
                            const AppLocalizations& texts, AreafixShow show, qint64 serverId,
                            ServerKind kind, ImapFolderLayout layout, NewAreaResult result) {
  const NewAreaName checked = checkNewAreaName(texts, kind, layout, result.name);
  if (checked.refusal) {
    if (show) show(*checked.refusal);
    co_return;
  }
  const QString name = checked.name;
  // Looked up under the checked name, in capitals for FTN, so "test.area" finds "TEST.AREA".
  if (co_await groups->getByName(serverId, name)) {
    if (show) show(texts.groupListAreaExists(name));
    co_return;
  }
  Group group = newAreaGroup(serverId, name);
  auto upserting = groups->upsert(std::move(group));
  // The group is stored before the request is queued and is not taken back here if the queuing
  // fails.
  co_await upserting;
  if (!result.subscribe) co_return;
  QStringList subscribe;
  subscribe << name;
  QString snack = texts.groupListAreafixQueued(texts.groupListSubscribeLabel(name));
  auto queueing = queueAreafixFlowWith(std::move(services), std::move(show), texts, serverId, {},
                                       std::nullopt, std::nullopt, std::move(snack), subscribe);
  co_await queueing;
}

}  // namespace lw
