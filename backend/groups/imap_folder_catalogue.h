// What the subscriptions and the add-area dialog use of an IMAP server's folder layout and
// folder catalogue. The catalogue fetch is a function published by a provider, so the screens
// reach the IMAP side through it alone (and tests put a fake in its place).
//
//   SubscriptionFolderLayout        dialect, shared namespaces or the Synchronet delimiter;
//                                   namespaceOf, displayName, displaySegments, isEchoFolder
//   storedFolderLayout              the layout under "imapNamespace" of the transport data
//   ImapFolderCatalogueFetch        (ServerConfig, stored layout) -> folders, layout, discovered
//   imapFolderCatalogProvider       that function; fails until the IMAP side is wired in
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "core/runtime/json.h"

namespace lw {

struct SubscriptionFolderNamespace {
  QString prefix;  // ends in the delimiter
  QString delim;
  bool operator==(const SubscriptionFolderNamespace&) const = default;
};

// Value equality; the default is the program's own layout with the one namespace "Echoes/".
struct SubscriptionFolderLayout {
  bool synchronet = false;
  QList<SubscriptionFolderNamespace> namespaces{{QStringLiteral("Echoes/"), QStringLiteral("/")}};
  QString delim;  // Synchronet only

  static SubscriptionFolderLayout synchronetWith(QString delim);
  // The JSON form stored under "imapNamespace"; fromJson gives none for anything it rejects.
  Json toJson() const;
  static std::optional<SubscriptionFolderLayout> fromJson(const Json& value);

  // The first namespace whose prefix starts the path (with case); none under Synchronet.
  std::optional<SubscriptionFolderNamespace> namespaceOf(const QString& path) const;
  // The path without its namespace prefix; Synchronet paths and paths outside unchanged.
  QString displayName(const QString& path) const;
  // Synchronet: split at the delimiter (the whole path when a part would be empty); own layout:
  // the rest after the prefix split at the delimiter, later parts split at dots; outside every
  // namespace: split at dots.
  QStringList displaySegments(const QString& path) const;
  // Whether the folder can hold an echo area: Synchronet: not blank, not INBOX, no control
  // character, no empty part; own layout: inside a namespace with a network and a tag.
  bool isEchoFolder(const QString& path) const;

  bool operator==(const SubscriptionFolderLayout&) const = default;
};

// The layout under "imapNamespace" of a server's transport data, else the default.
SubscriptionFolderLayout storedFolderLayout(const Json& transportData);

struct ImapFolderListing {
  QStringList folders;  // the echo folders' paths, in the server's order
  SubscriptionFolderLayout layout;
  bool discovered = false;  // the server supplied the layout
};

using ImapFolderCatalogueFetch =
    std::function<QCoro::Task<ImapFolderListing>(ServerConfig, SubscriptionFolderLayout)>;

// Fails with a StateError "The IMAP folder catalogue is not available" until the IMAP side
// overrides it.
extern const Provider<ImapFolderCatalogueFetch> imapFolderCatalogProvider;

}  // namespace lw
