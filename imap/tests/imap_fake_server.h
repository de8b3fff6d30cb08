// An IMAP server in memory for the transport's tests: folders of messages with UIDs, flags and
// sizes, a session over it that records every exchange in the IMAP verbs it stands for, and
// hooks that let a test fail, hang or interleave an exchange.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "imap/session.h"

namespace lw::testing {

// The text serves as both the decoded body and, encoded as UTF-8, the raw one. The size is a
// number of its own and is not worked out from the text, so a test can claim a large message
// without building it.
struct FakeImapMessage {
  ImapHeaderFields headers;
  QString text;
  ImapMessageFlags flags;
  qint64 size = 1000;
};

// One mailbox as the tests set it up. The map keeps the messages sorted by UID, which the range
// and newest queries rely on for ascending results.
struct FakeImapFolder {
  std::optional<qint64> uidValidity = 1;
  std::optional<qint64> uidNext;  // unset: the highest UID + 1
  QMap<qint64, FakeImapMessage> messages;
  std::optional<QString> okText = QStringLiteral("[READ-WRITE] Select completed");
  // The flags SELECT names as PERMANENTFLAGS; unset: none named. A STORE keeps only these, and
  // one that names none of them is refused as Cyrus refuses it ("NO Permission denied").
  std::optional<QStringList> permanentFlags;

  // Gives the UID the next message would get: a set value wins even if it disagrees with the
  // messages. Otherwise UIDs 3 and 9 give 10, and an empty folder gives 1.
  qint64 next() const {
    if (uidNext) return *uidNext;
    return messages.isEmpty() ? 1 : messages.lastKey() + 1;
  }
  // Messages with UIDs from..to, each with a Message-ID "<id-<prefix><uid>@x>".
  void fill(qint64 from, qint64 to, const QString& prefix = QStringLiteral("m")) {
    // Both ends are included, and a UID already present is overwritten with a fresh message, so
    // its flags and size return to their defaults.
    for (qint64 uid = from; uid <= to; ++uid) {
      FakeImapMessage m;
      m.headers = {{QStringLiteral("Message-ID"), QStringLiteral("<%1%2@x>").arg(prefix).arg(uid)},
                   {QStringLiteral("Subject"), QStringLiteral("s%1").arg(uid)},
                   {QStringLiteral("From"), QStringLiteral("a@b.org")}};
      m.text = QStringLiteral("body %1").arg(uid);
      messages.insert(uid, m);
    }
  }
};

// The state that sessions share. Tests keep hold of it to change folders between exchanges and to
// read the log, which also shows the order of exchanges across several sessions.
struct FakeImapServer {
  QMap<QString, FakeImapFolder> folders;
  QStringList sent;  // the exchanges, as "<VERB> <arguments>"
  int logins = 0;
  int closes = 0;
  int closesAnswered = 0;  // closes whose LOGOUT was answered (`wait` may hold it)
  // Called before an exchange with its line; may throw, or return a task that does not finish.
  std::function<void(const QString&)> before;
  // When it gives a task for a line, the exchange waits for it first (a hang, a slow answer).
  std::function<std::optional<QCoro::Task<>>(const QString&)> wait;
  QString delimiter = QStringLiteral("/");
  // The text that EXAMINE answers with, the only part of that answer a test can choose.
  std::optional<QString> examineOk;
  // UIDs whose messages a body fetch leaves out, as the session gives an answer that carried
  // other UIDs than those asked for.
  QSet<qint64> unanswered;
  // By default Echoes/ is a shared namespace. Leaving the whole value unset plays a server without
  // NAMESPACE support.
  std::optional<ImapNamespaces> namespaces =
      ImapNamespaces{{ImapNamespace(QString(), QStringLiteral("/"))},
                     {},
                     {ImapNamespace(QStringLiteral("Echoes/"), QStringLiteral("/"))}};
};

// Each exchange builds its log line, passes through enter(), and only then reads or changes the
// server's state. A hook can therefore alter the folders while the exchange waits, and the answer
// will show the change.
class FakeImapSession final : public ImapSession {
 public:
  explicit FakeImapSession(std::shared_ptr<FakeImapServer> server) : _s(std::move(server)) {}

  QCoro::Task<> login(QString, QString) override {
    const QString command = QStringLiteral("LOGIN");
    auto entering = enter(command);
    co_await entering;
    // Counted after the wait, so a login that failed or still hangs is in the log but not in this
    // number.
    ++_s->logins;
  }
  QCoro::Task<ImapFolderState> select(QString path) override {
    const QString command = QStringLiteral("SELECT ") + path;
    auto entering = enter(command);
    co_await entering;
    // A refused SELECT throws before the selection changes, so the folder selected earlier stays
    // in force.
    if (!_s->folders.contains(path))
      throw ImapCommandError(QStringLiteral("SELECT"), QStringLiteral("NO"),
                             QStringLiteral("Mailbox doesn't exist"));
    _selected = path;
    const FakeImapFolder& f = _s->folders[path];
    // The next UID is always given, worked out from the messages when the folder has none set, so
    // callers never see it missing after a SELECT.
    co_return ImapFolderState{f.uidValidity,
                              f.uidNext ? f.uidNext : std::optional<qint64>(f.next()),
                              f.messages.size(), f.okText, f.permanentFlags};
  }
  QCoro::Task<ImapFolderState> examine(QString path) override {
    const QString command = QStringLiteral("EXAMINE ") + path;
    auto entering = enter(command);
    co_await entering;
    // A fixed answer for an empty folder: the path is not checked and the selection does not move,
    // so later fetches still address the folder that was selected.
    co_return ImapFolderState{1, 1, 0, _s->examineOk};
  }
  bool supportsNamespace() const override { return _s->namespaces.has_value(); }
  QCoro::Task<std::optional<ImapNamespaces>> namespaces() override {
    const QString command = QStringLiteral("NAMESPACE");
    auto entering = enter(command);
    co_await entering;
    // A copy: QCoro's return_value moves from a non-const lvalue.
    co_return std::optional<ImapNamespaces>(_s->namespaces);
  }
  QCoro::Task<std::optional<QString>> hierarchyDelimiter() override {
    const QString command = QStringLiteral("LIST");
    auto entering = enter(command);
    co_await entering;
    // Logged as plain "LIST", which a test can tell from the "LIST *" of the folder listing.
    co_return std::optional<QString>(_s->delimiter);
  }
  QCoro::Task<QList<ImapFolderInfo>> listFolders() override {
    const QString command = QStringLiteral("LIST *");
    auto entering = enter(command);
    co_await entering;
    co_return QList<ImapFolderInfo>{};
  }
  QCoro::Task<QList<ImapFetchedMessage>> fetchUids(QList<qint64> uids) override {
    const QString command = QStringLiteral("UID FETCH BODY ") + list(uids);
    auto entering = enter(command);
    co_await entering;
    QList<ImapFetchedMessage> out;
    // The answer follows the order of the request. UIDs that the folder lacks are passed over
    // without an error, so the result can be shorter than the list asked for.
    for (const qint64 uid : uids) {
      const auto it = folder().messages.constFind(uid);
      if (it == folder().messages.cend() || _s->unanswered.contains(uid)) continue;
      out.append(ImapFetchedMessage{uid, it->headers, it->text, it->text.toUtf8()});
    }
    co_return out;
  }
  QCoro::Task<QMap<qint64, ImapMessageFlags>> fetchFlags(qint64 from, qint64 to) override {
    const QString command = QStringLiteral("UID FETCH FLAGS %1:%2").arg(from).arg(to);
    auto entering = enter(command);
    co_await entering;
    QMap<qint64, ImapMessageFlags> out;
    // Both ends count, and a range whose start lies above its end gives an empty map.
    for (auto it = folder().messages.cbegin(); it != folder().messages.cend(); ++it)
      if (it.key() >= from && it.key() <= to) out.insert(it.key(), it->flags);
    co_return out;
  }
  QCoro::Task<QMap<qint64, ImapHeaderFields>> fetchIdentities(QList<qint64> uids) override {
    const QString command = QStringLiteral("UID FETCH IDS ") + list(uids);
    auto entering = enter(command);
    co_await entering;
    QMap<qint64, ImapHeaderFields> out;
    for (const qint64 uid : uids) {
      const auto it = folder().messages.constFind(uid);
      if (it == folder().messages.cend()) continue;
      // A message with neither header still gets an entry, with an empty list. Callers can so tell
      // a message without an identity from a UID that is not there at all.
      ImapHeaderFields ids;
      for (const auto& h : it->headers)
        if (h.first.compare(QLatin1String("Message-ID"), Qt::CaseInsensitive) == 0 ||
            h.first.compare(QLatin1String("X-FTN-MSGID"), Qt::CaseInsensitive) == 0)
          ids.append(h);
      out.insert(uid, ids);
    }
    co_return out;
  }
  // Goes through fetchIdentities(), so the log shows a "UID FETCH IDS" line and the hooks see it
  // like any other. Unset means that the UID is missing; an empty list means a message that has no
  // identity.
  QCoro::Task<std::optional<ImapHeaderFields>> fetchIdentity(qint64 uid) override {
    auto task = fetchIdentities({uid});
    const auto found = co_await task;
    if (!found.contains(uid)) co_return std::nullopt;
    co_return found.value(uid);
  }
  QCoro::Task<QList<qint64>> uidsInRange(qint64 from, qint64 to) override {
    const QString command = QStringLiteral("UID FETCH UID %1:%2").arg(from).arg(to);
    auto entering = enter(command);
    co_await entering;
    QList<qint64> out;
    // The keys of the map come sorted, so the UIDs are returned in ascending order.
    for (const qint64 uid : folder().messages.keys())
      if (uid >= from && uid <= to) out.append(uid);
    co_return out;
  }
  QCoro::Task<QList<qint64>> newestUids(qint64 count) override {
    const QString command = QStringLiteral("FETCH newest %1").arg(count);
    auto entering = enter(command);
    co_await entering;
    const QList<qint64> all = folder().messages.keys();
    // Takes the tail of the ascending list: of 3, 5 and 9 a count of 2 starts at index 1 and gives
    // 5 and 9. A count beyond the size would make the start negative, so it is raised to 0 and all
    // are returned.
    co_return count < 1 ? QList<qint64>{} : all.mid(std::max<qsizetype>(0, all.size() - count));
  }
  QCoro::Task<> storeFlagsMany(QList<qint64> uids, QStringList add, QStringList remove) override {
    // The line holds how many UIDs there were, not which: two messages marked read give "UID STORE
    // 2 +(\Seen) -()". Adding and removing share one line, and the hooks run once for both.
    const QString command = QStringLiteral("UID STORE %1 +(%2) -(%3)")
                                .arg(uids.size())
                                .arg(add.join(u' '), remove.join(u' '));
    auto entering = enter(command);
    co_await entering;
    // Two commands, +FLAGS then -FLAGS, as the session sends them.
    for (const bool adding : {true, false}) {
      const QStringList& named = adding ? add : remove;
      QStringList kept;
      // Without a list of permanent flags every flag is kept; with one, flags outside it are
      // dropped silently as long as at least one remains.
      for (const QString& flag : named)
        if (!folder().permanentFlags ||
            folder().permanentFlags->contains(flag, Qt::CaseInsensitive))
          kept.append(flag);
      // An empty side is no command and so cannot be refused. As adding runs first, a refusal of
      // the removal leaves the added flags in place: with only \Seen permanent, adding \Seen and
      // removing \Flagged marks the messages read and then throws.
      if (!named.isEmpty() && kept.isEmpty())
        throw ImapCommandError(QStringLiteral("UID STORE"), QStringLiteral("NO"),
                               QStringLiteral("Permission denied"));
      for (const qint64 uid : uids) {
        // The check also protects the folder, since indexing the map with an unknown UID would
        // create a message there.
        if (!folder().messages.contains(uid)) continue;
        ImapMessageFlags& f = folder().messages[uid].flags;
        if (kept.contains(QStringLiteral("\\Seen"))) f.read = adding;
        if (kept.contains(QStringLiteral("\\Flagged"))) f.starred = adding;
      }
    }
  }
  // Does not go through enter(), so the `before` hook never sees a LOGOUT and a test that fails
  // every exchange with it can still close its sessions. Only `wait` can delay this one.
  QCoro::Task<> close() override {
    ++_s->closes;
    _s->sent.append(QStringLiteral("LOGOUT"));
    if (_s->wait) {
      if (auto t = _s->wait(QStringLiteral("LOGOUT"))) co_await std::move(*t);
    }
    ++_s->closesAnswered;
  }
  QCoro::Task<QMap<qint64, qint64>> fetchSizes(QList<qint64> uids) override {
    const QString command = QStringLiteral("UID FETCH SIZE ") + list(uids);
    auto entering = enter(command);
    co_await entering;
    QMap<qint64, qint64> out;
    // Tested first for the same reason as in the flag store: reading by index would add the
    // missing message.
    for (const qint64 uid : uids)
      if (folder().messages.contains(uid)) out.insert(uid, folder().messages[uid].size);
    co_return out;
  }

 private:
  // Keeps log lines short and comparable. Up to three UIDs are written out, as in "4,5,6"; 1 to 40
  // become "1..40 (40)". The count shows gaps that the two ends hide, and an empty list takes the
  // first branch, so first() is never called on it.
  static QString list(const QList<qint64>& uids) {
    if (uids.size() <= 3) {
      QStringList parts;
      for (const qint64 u : uids) parts.append(QString::number(u));
      return parts.join(u',');
    }
    return QStringLiteral("%1..%2 (%3)").arg(uids.first()).arg(uids.last()).arg(uids.size());
  }
  // Looks the folder up anew at each call instead of keeping a reference, so changes a test makes
  // in the meantime are seen. Before any SELECT it yields an empty folder and does not fail.
  FakeImapFolder& folder() { return _s->folders[_selected]; }
  // The common gate of the exchanges. An exception from a hook is kept in this task and thrown
  // where the caller awaits it, so the exchange stops before it touches any state.
  QCoro::Task<> enter(QString line) {
    // Recorded before the hooks run, so exchanges that fail or never finish are in the log too.
    _s->sent.append(line);
    if (_s->before) _s->before(line);
    if (_s->wait) {
      // The task is moved out of the optional because it can be awaited only once; the hook
      // returns a new one for each line it wants to hold.
      if (auto t = _s->wait(line)) co_await std::move(*t);
    }
  }

  std::shared_ptr<FakeImapServer> _s;
  // Belongs to the session and not to the server, so two sessions can have different folders
  // selected.
  QString _selected;
};

// The flag-op queue in memory, with the store's merge and conditional removal.
class FakeFlagOpRepository final : public FlagOpRepository {
 public:
  QList<FlagOp> rows;
  // Runs at the start of remove(), before rows are compared, so a test can queue a newer change at
  // exactly that moment.
  std::function<void()> onRemove;
  qint64 lastId = 0;
  int pendingReads = 0;  // calls of pending()

  QCoro::Task<> enqueue(FlagOp op) override {
    FlagOp::Fields f = op.fields();
    // A UID of 0 with an identity asks for a placeholder. Real UIDs are positive, so placeholders
    // are negative and cannot collide with them.
    if (f.uid == 0 && f.identity) {
      // A message whose UID is not known: its waiting row, or a UID below the folder's.
      qint64 lowest = 0;
      std::optional<qint64> same;
      for (const FlagOp& row : rows) {
        if (row.serverId() != f.serverId || row.folder() != f.folder) continue;
        lowest = std::min(lowest, row.uid());
        // Only rows that are themselves waiting for a UID are matched by identity; a row with a
        // real UID is left alone even if its identity is the same.
        if (!same && row.uid() < 1 && row.identity() == f.identity) same = row.uid();
      }
      // With rows at 12 and -1 in the folder, the lowest is -1 and a new identity gets -2; in an
      // empty folder it gets -1. A known identity takes its old number again and so is merged by
      // the loop below.
      f.uid = same.value_or(lowest - 1);
    }
    for (FlagOp& row : rows) {
      if (row.serverId() == f.serverId && row.folder() == f.folder && row.uid() == f.uid) {
        FlagOp::Fields merged = row.fields();
        // Another identity under the same UID means a different message, so both flags are
        // replaced, including by unset ones: the old wishes must not reach the new message.
        if (merged.identity != f.identity) {
          merged.identity = f.identity;
          merged.isRead = f.isRead;
          merged.isStarred = f.isStarred;
        } else {
          // For the same message only the flags given are changed. A queued "read" followed by
          // "starred" leaves one row asking for both.
          if (f.isRead) merged.isRead = f.isRead;
          if (f.isStarred) merged.isStarred = f.isStarred;
        }
        // The merged row keeps its id and its place, so the queue holds at most one row for each
        // server, folder and UID.
        row = FlagOp(merged);
        co_return;
      }
    }
    f.id = ++lastId;
    rows.append(FlagOp(f));
  }
  QCoro::Task<QList<FlagOp>> pending(qint64 serverId) override {
    ++pendingReads;
    QList<FlagOp> out;
    for (const FlagOp& r : rows)
      if (r.serverId() == serverId) out.append(r);
    co_return out;
  }
  QCoro::Task<> remove(FlagOp op) override {
    if (onRemove) onRemove();
    // A row goes only if it still equals the operation that was carried out. If "read" was sent
    // and "unread" queued meanwhile, the id matches but the flag does not, and the newer wish
    // stays for the next run.
    rows.removeIf([&op](const FlagOp& r) {
      return r.id() == op.id() && r.isRead() == op.isRead() && r.isStarred() == op.isStarred() &&
             r.identity() == op.identity();
    });
    // Nothing is awaited here, so this statement is what makes the function a coroutine that
    // returns a finished task.
    co_return;
  }
};

}  // namespace lw::testing
