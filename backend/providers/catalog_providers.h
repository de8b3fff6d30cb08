// The catalogue entries of the subscriptions screens.
//
//   newsgroupCatalogProvider   every newsgroup of an NNTP server: fetchNewsgroups with its
//                              defaults (connectNntp, 120 s per step, the standard charsets)
//   imapFolderCatalogProvider  the echo folders of an IMAP server: fetchImapFolders with its
//                              defaults (120 s per step), given the server's stored layout
//   imapFolderLayoutProvider(serverId)
//                              the server's stored folder layout (imapFolderLayout of its
//                              SyncState's transport data; the default layout when none)
#pragma once

#include <QList>
#include <functional>
#include <qcoro/qcorotask.h>

#include "backend/providers/async_providers.h"
#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "imap/folder_catalog.h"
#include "imap/namespace.h"
#include "nntp/newsgroup_catalog.h"

namespace lw {

using NewsgroupCatalogFetch = std::function<QCoro::Task<QList<NewsgroupInfo>>(ServerConfig)>;
extern const Provider<NewsgroupCatalogFetch> newsgroupCatalogProvider;

using ImapFolderCatalogFetch =
    std::function<QCoro::Task<ImapFolderCatalogue>(ServerConfig, ImapFolderLayout)>;
extern const Provider<ImapFolderCatalogFetch> imapFolderCatalogProvider;

extern const NotifierFamily<FutureNotifier<ImapFolderLayout>, qint64> imapFolderLayoutProvider;

}  // namespace lw
