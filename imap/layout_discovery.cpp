/*
 * Works out which folder layout to use by trying sources from strongest to weakest and returning
 * at the first that settles it. The NAMESPACE reply, when the server announces that command, is
 * kept for the whole run: it may give the layout itself, supply a delimiter that spares the LIST,
 * and later feed the signature check. Each path that learns nothing returns no layout, mostly
 * through a helper that words the reason from what was asked and answered.
 */
#include "imap/layout_discovery.h"

#include <exception>

#include "imap/session_guard.h"

namespace lw {

namespace {
namespace layout_discovery_detail {

// The stored layout stays in force: say why.
ImapLayoutDiscovery keep(const ImapSession& session,
                         const std::optional<ImapNamespaces>& namespaces,
                         const ImapFolderLayout& stored) {
  // Tested first because the reply is also absent when NAMESPACE was never sent; that case is not
  // a warning.
  if (!session.supportsNamespace())
    return {std::nullopt, QStringLiteral("server has no NAMESPACE; assuming ") + stored.toText(),
            false};
  if (!namespaces)
    return {std::nullopt, QStringLiteral("NAMESPACE reply unreadable; keeping ") + stored.toText(),
            true};
  return {std::nullopt,
          QStringLiteral("NAMESPACE advertises no usable shared namespace (%1); keeping %2")
              .arg(namespaces->toText(), stored.toText()),
          true};
}

}  // namespace layout_discovery_detail
}  // namespace

QCoro::Task<ImapLayoutDiscovery> discoverImapLayout(ImapSession& session, ImapFolderLayout stored) {
  std::optional<ImapNamespaces> namespaces;
  if (session.supportsNamespace()) {
    // Not wrapped in a try: whatever this await throws ends the discovery.
    auto asking = session.namespaces();
    namespaces = co_await asking;
    if (std::optional<ImapFolderLayout> learned = ImapFolderLayout::learn(namespaces)) {
      const QString message = QStringLiteral("namespace: ") + learned->toText();
      co_return ImapLayoutDiscovery{std::move(learned), message, false};
    }
  }

  std::optional<QString> delim;
  if (namespaces) {
    for (const ImapNamespace& ns : namespaces->personal) {
      if (ns.delim()) {
        delim = ns.delim();
        break;
      }
    }
  }
  if (!delim) {
    bool listFailed = false;
    try {
      auto listing = session.hierarchyDelimiter();
      delim = co_await listing;
    } catch (const ImapSessionLostError&) {
      // Must stand before the catch-all, which would otherwise turn a lost connection into a kept
      // layout.
      throw;
    } catch (...) {
      listFailed = true;
    }
    if (listFailed) co_return layout_discovery_detail::keep(session, namespaces, stored);
  }
  // An empty optional compares unequal too, so a server that named no delimiter also leaves here.
  if (delim != QStringLiteral("|"))
    co_return layout_discovery_detail::keep(session, namespaces, stored);

  if (stored.dialect() == ImapDialect::synchronet && stored.delim() == delim)
    co_return ImapLayoutDiscovery{stored, QStringLiteral("Synchronet layout (stored)"), false};

  ImapFolderState state;
  std::exception_ptr examineFailure;
  try {
    auto examining = session.examine(QStringLiteral("INBOX"));
    state = co_await examining;
  } catch (const ImapSessionLostError&) {
    throw;
  } catch (...) {
    examineFailure = std::current_exception();
  }
  if (examineFailure)
    co_return ImapLayoutDiscovery{
        std::nullopt,
        QStringLiteral("hierarchy delimiter \"|\" but EXAMINE INBOX failed (%1); keeping %2")
            .arg(describeFailure(examineFailure), stored.toText()),
        true};

  std::optional<ImapFolderLayout> found = ImapFolderLayout::detected(namespaces, state.okText);
  if (!found)
    co_return ImapLayoutDiscovery{
        std::nullopt,
        QStringLiteral(
            "hierarchy delimiter \"|\" without the Synchronet signature (%1); keeping %2")
            .arg(state.okText.value_or(QStringLiteral("no tagged text")), stored.toText()),
        true};
  // Built before the return moves the layout out of `found`.
  const QString message = QStringLiteral("Synchronet detected: ") + found->toText();
  co_return ImapLayoutDiscovery{std::move(found), message, false};
}

}  // namespace lw
