// The echo folders a server offers, for the subscriptions screen: its own short connection
// (LOGIN, the layout discovery, LIST "" "*", LOGOUT), apart from any sync and without touching
// the local database. The caller stores a newly discovered layout and turns the folders into
// subscription entries.
#pragma once

#include <QList>
#include <chrono>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "core/runtime/clock.h"
#include "imap/namespace.h"
#include "imap/session.h"
#include "net/dialler.h"

namespace lw {

struct ImapFolderCatalogue {
  QList<ImapFolderInfo> folders;  // the selectable echo folders, sorted by path
  ImapFolderLayout layout;        // the discovered layout, else the stored one
  bool discovered = false;        // the discovery returned a layout (maybe the stored one)
  bool operator==(const ImapFolderCatalogue&) const = default;
};

struct ImapFolderFetchOptions {
  std::chrono::milliseconds timeout{120000};  // the connect, and every step on its own
  TimerService* timers = nullptr;             // unset: Qt timers of this thread
  DialServices services;
};

// Connects to the configured host (port 993 unless another is set, always TLS, with the
// certificate pin and address-family policy), logs in with the configured user name and
// password ("" for an unset one), discovers the layout and lists the folders. Every failure
// reaches the caller unchanged: the connect's, a TimeoutError of any step, the ImapCommandError
// of a rejected LOGIN, ImapSessionLostError. Once connected, the session is closed (LOGOUT) on
// every path before the task ends; a failure of the close is never reported.
QCoro::Task<ImapFolderCatalogue> fetchImapFolders(ServerConfig config, ImapFolderLayout stored,
                                                  ImapFolderFetchOptions options = {});

// The selectable folders that are echo folders under the layout (isEchoFolder), sorted by path
// in UTF-16 code unit order.
QList<ImapFolderInfo> echoFolders(const QList<ImapFolderInfo>& folders,
                                  const ImapFolderLayout& layout);

}  // namespace lw
