/*
 * Fetches a server's echo folders over a connection of its own: connect, log in, discover the
 * layout, list, filter, close. Each step runs under its own time-out, and a step that was given up
 * on may still fail later without anyone hearing of it. A failure of the work is held back until
 * the session has been closed, then rethrown.
 */
#include "imap/folder_catalog.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/runtime/async.h"
#include "imap/client_session.h"
#include "imap/layout_discovery.h"
#include "imap/recipient_codec.h"

namespace lw {

namespace {
namespace folder_catalog_detail {

// The work with a failure dropped once its caller gave up on it: the catalogue closes the
// session after a time-out, which fails the abandoned step, and that is no news.
template <typename T>
QCoro::Task<T> quietOnceAbandoned(QCoro::Task<T> work, std::shared_ptr<bool> abandoned) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await work;
    } else {
      co_return co_await work;
    }
  } catch (...) {
    // The flag is read when the work fails, not when it starts, so a failure before the time-out
    // still reaches the caller.
    if (!*abandoned) throw;
  }
  // Reached only after a dropped failure. Step has thrown its TimeoutError by then, so this value
  // merely ends the task, but T must be default-constructible.
  if constexpr (!std::is_void_v<T>) co_return T{};
}

// One step under the catalogue's time-out.
template <typename T>
QCoro::Task<T> step(QCoro::Task<T> work, std::chrono::milliseconds limit, TimerService& timers) {
  // Shared, because the abandoned work can outlive this coroutine's frame and still reads the
  // flag.
  auto abandoned = std::make_shared<bool>(false);
  auto limited = withTimeout(quietOnceAbandoned(std::move(work), abandoned), limit, timers);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await limited;
    } else {
      co_return co_await limited;
    }
  } catch (const TimeoutError&) {
    *abandoned = true;
    throw;
  }
}

QCoro::Task<ImapFolderCatalogue> catalogue(ImapSession& session, const ServerConfig& config,
                                           ImapFolderLayout stored,
                                           std::chrono::milliseconds timeout,
                                           TimerService& timers) {
  // The limit starts afresh for each step: with 120 s, login, discovery and listing together may
  // take up to 360 s.
  auto login = step(
      session.login(config.username().value_or(QString()), config.password().value_or(QString())),
      timeout, timers);
  co_await login;
  auto discovery = step(discoverImapLayout(session, stored), timeout, timers);
  const ImapLayoutDiscovery found = co_await discovery;
  const ImapFolderLayout layout = found.layout.value_or(stored);
  auto listing = step(session.listFolders(), timeout, timers);
  const QList<ImapFolderInfo> all = co_await listing;
  co_return ImapFolderCatalogue{echoFolders(all, layout), layout, found.layout.has_value()};
}

}  // namespace folder_catalog_detail
}  // namespace

QCoro::Task<ImapFolderCatalogue> fetchImapFolders(ServerConfig config, ImapFolderLayout stored,
                                                  ImapFolderFetchOptions options) {
  // Work that a time-out gave up on may still use the timers: the thread's own outlive it.
  thread_local QtTimerService threadTimers;
  TimerService* timers = options.timers ? options.timers : &threadTimers;
  DialServices services = options.services;
  // Without this the dial would fall back to timers of its own instead of those that measure the
  // steps here.
  if (!services.timers) services.timers = timers;

  ImapEndpoint endpoint;
  endpoint.host = config.host();
  endpoint.port = static_cast<quint16>(config.port().value_or(993));
  endpoint.tlsCertSha256 = config.tlsCertSha256();
  endpoint.addressFamily = config.addressFamily();
  endpoint.timeout = options.timeout;
  endpoint.responseBound = 67108864;

  // The connect and the wait for the greeting each have the endpoint's timeout; this outer limit
  // holds their sum to one. At 120 s, a connect of 100 s leaves the greeting 20 s.
  auto connecting = withTimeout(connectImap(endpoint, services), options.timeout, *timers);
  std::unique_ptr<ClientImapSession> session = co_await connecting;

  // C++ forbids co_await inside a catch block, so the exception is kept here until the close has
  // been awaited.
  std::exception_ptr failure;
  std::optional<ImapFolderCatalogue> result;
  try {
    auto work = folder_catalog_detail::catalogue(*session, config, std::move(stored),
                                                 options.timeout, *timers);
    result = co_await work;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    auto closing = session->close();
    co_await closing;
  } catch (...) {
    // A failure while closing is never reported.
  }
  // Must come before the result is read: result is empty whenever failure is set.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

QList<ImapFolderInfo> echoFolders(const QList<ImapFolderInfo>& folders,
                                  const ImapFolderLayout& layout) {
  QList<ImapFolderInfo> kept;
  for (const ImapFolderInfo& folder : folders) {
    if (folder.selectable && isEchoFolder(folder.path, layout)) kept.append(folder);
  }
  // Stable, so entries with equal paths keep the order in which the server listed them.
  std::stable_sort(kept.begin(), kept.end(), [](const ImapFolderInfo& a, const ImapFolderInfo& b) {
    return QStringView(a.path).compare(QStringView(b.path), Qt::CaseSensitive) < 0;
  });
  return kept;
}

}  // namespace lw
