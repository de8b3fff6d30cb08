/*
 * Runs IMAP commands over one client and turns the responses into folder states, UID lists, flags,
 * sizes and messages. A call builds its arguments and usually a sink that keeps what it needs as
 * responses arrive; the FETCH calls add a claim that picks their own answers among pipelined ones.
 * All of it goes through run(), which sends the command under the client's guard. What a sink
 * gathers is held by a shared pointer, so the sink and the waiting coroutine both own it.
 * connectImap makes a session once the greeting is accepted, login comes next, and a folder is
 * opened before its messages are fetched.
 */
#include "imap/client_session.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/render/gateway_headers.h"
#include "imap/connect_pinned.h"
#include "imap/mailbox_name.h"

namespace lw {

void GreetingImapClient::onGreeting(const QString& line) {
  _greeting.complete(line);
}

void GreetingImapClient::onConnectionError(const std::exception_ptr& error) {
  _guard.markLost(error);
}

// Keeps the folder's message count current between commands. EXISTS sets it outright and EXPUNGE
// takes one off, never below zero: EXISTS 10 followed by two EXPUNGE responses leaves 8.
void GreetingImapClient::onUntagged(const ImapResponse& response) {
  if (!response.number) return;
  if (response.name == "EXISTS") _messageCount = *response.number;
  if (response.name == "EXPUNGE" && _messageCount > 0) --_messageCount;
}

// Keeps the completion line without its tag, the form imapOkText reads: "A3 OK done" becomes "OK
// done". A line without a blank clears the text, so that an earlier command's text does not
// linger.
void GreetingImapClient::onTaggedCompletion(const QByteArray& line) {
  const qsizetype blank = line.indexOf(' ');
  if (blank < 0)
    _lastTaggedText.reset();
  else
    _lastTaggedText = imapText(line.mid(blank + 1));
}

// Gives the text after a successful status: "OK [READ-WRITE] done" becomes "[READ-WRITE] done". A
// NO or BAD status gives nothing, and so does a bare "OK", because the blank after it is part of
// the test.
std::optional<QString> imapOkText(const std::optional<QString>& textAfterTag) {
  if (!textAfterTag || !textAfterTag->startsWith(QStringLiteral("OK "), Qt::CaseInsensitive))
    return std::nullopt;
  return textAfterTag->mid(3).trimmed();
}

// Splits a raw header into fields, in order and with repeated names kept. A field stays open until
// the next line shows whether it goes on, and flush stores it then: "Subject: a" followed by " b"
// gives the value "a b". Parsing stops at the first empty line, so body text behind it is not
// read.
ImapHeaderFields parseImapHeaderFields(const QByteArray& header) {
  ImapHeaderFields fields;
  QList<QByteArray> lines = header.split('\n');
  QByteArray name;
  QByteArray value;
  bool open = false;
  auto flush = [&] {
    if (open) fields.append({imapText(name).trimmed(), imapText(value).trimmed()});
    open = false;
  };
  for (QByteArray line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) {
      flush();
      break;  // the end of the header
    }
    if ((line[0] == ' ' || line[0] == '\t') && open) {
      value += line;  // unfolded: the line break goes, the white space stays
      continue;
    }
    flush();
    const qsizetype colon = line.indexOf(':');
    // Covers a missing colon (-1) and an empty name (0). The field before was already closed, so a
    // folded line after this one is not joined to it.
    if (colon <= 0) continue;  // no field
    name = line.left(colon);
    value = line.mid(colon + 1);
    open = true;
  }
  // Stores the last field of a header that stops without an empty line; after the break above
  // nothing is open and this does nothing.
  flush();
  return fields;
}

// The first Content-Transfer-Encoding field decides, in any letter case. Any value other than the
// two handled here, or no such field, returns the body unchanged.
QByteArray decodeImapBody(const ImapHeaderFields& headers, const QByteArray& body) {
  for (const auto& [name, value] : headers) {
    if (name.compare(QStringLiteral("Content-Transfer-Encoding"), Qt::CaseInsensitive) != 0)
      continue;
    const QString encoding = value.trimmed().toLower();
    // By default fromBase64 skips characters outside its alphabet, so the line breaks of an
    // encoded body need no removal first.
    if (encoding == QStringLiteral("base64")) return QByteArray::fromBase64(body);
    if (encoding == QStringLiteral("quoted-printable")) return decodeQuotedPrintableBody(body);
    return body;
  }
  return body;
}

// Writes UIDs as a compact IMAP set. The list is a copy, sorted and freed of duplicates first,
// because the runs are found by comparing neighbours: 7, 3, 5, 4, 4 becomes "3:5,7". An empty list
// gives an empty text, which is no valid set, so a caller has to rule it out.
QByteArray imapSequenceSet(QList<qint64> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  QByteArray out;
  for (qsizetype i = 0; i < uids.size();) {
    qsizetype j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.isEmpty()) out += ',';
    out += QByteArray::number(uids[i]);
    if (j > i) out += ':' + QByteArray::number(uids[j]);
    i = j + 1;
  }
  return out;
}

namespace {
namespace client_session_detail {

// Unlike imapSequenceSet it keeps the order and any duplicates: 7, 3, 4 becomes "7,3,4". The
// callers send nothing for an empty list, as a FETCH needs at least one number.
QByteArray commaList(const QList<qint64>& uids) {
  QByteArray out;
  for (qint64 uid : uids) {
    if (!out.isEmpty()) out += ',';
    out += QByteArray::number(uid);
  }
  return out;
}

// What one FETCH response carried; an absent member was not sent or could not be used. hasFlags
// tells a message with an empty flag list from a response that had no FLAGS item at all.
struct FetchItems {
  std::optional<qint64> uid;
  bool hasFlags = false;
  QList<QByteArray> flags;
  std::optional<QByteArray> header;
  std::optional<QByteArray> text;
  std::optional<qint64> size;
};

// The items of a "* n FETCH (…)" response, absent for any other response.
std::optional<FetchItems> fetchItems(const ImapResponse& r) {
  if (r.kind != ImapResponse::Kind::untagged || r.name != "FETCH" || r.values.isEmpty() ||
      !r.values[0].isList())
    return std::nullopt;
  FetchItems out;
  const QList<ImapValue>& items = r.values[0].items;
  // The list alternates names and values: "(UID 7 FLAGS (\Seen))" has four items and takes two
  // rounds. The bound i + 1 leaves out a last name that has no value.
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    const std::optional<QByteArray> key = items[i].text();
    if (!key) continue;
    const QByteArray name = key->toUpper();
    const ImapValue& v = items[i + 1];
    if (name == "UID") {
      out.uid = v.number();
    } else if (name == "FLAGS" && v.isList()) {
      out.hasFlags = true;
      for (const ImapValue& f : v.items)
        if (const auto t = f.text()) out.flags.append(*t);
    } else if (name == "RFC822.HEADER" || name.startsWith("BODY[HEADER")) {
      // A request for BODY.PEEK[...] is answered under the name BODY[...], and the prefix test
      // also takes the HEADER.FIELDS form. NIL leaves the header absent, as if it had not been
      // sent.
      if (!v.isNil()) out.header = v.text();
    } else if (name == "RFC822.TEXT" || name.startsWith("BODY[TEXT]")) {
      if (!v.isNil()) out.text = v.text();
    } else if (name == "RFC822.SIZE") {
      out.size = v.number();
    }
  }
  return out;
}

// IMAP flag names ignore letter case, so "\SEEN" counts as "\Seen".
bool hasFlag(const QList<QByteArray>& flags, const char* flag) {
  return std::any_of(flags.begin(), flags.end(), [flag](const QByteArray& f) {
    return f.compare(flag, Qt::CaseInsensitive) == 0;
  });
}

// Keeps two cases apart: NIL is a valid group without entries and gives an empty list, while a
// malformed group gives no value at all. One bad entry discards the whole group. Within an entry a
// NIL delimiter is allowed and stays absent.
std::optional<QList<ImapNamespace>> namespaceGroup(const ImapValue& v) {
  QList<ImapNamespace> out;
  if (v.isNil()) return out;
  if (!v.isList()) return std::nullopt;
  for (const ImapValue& entry : v.items) {
    if (!entry.isList() || entry.items.size() < 2) return std::nullopt;
    const std::optional<QByteArray> prefix = entry.items[0].text();
    if (!prefix) return std::nullopt;
    std::optional<QString> delim;
    if (!entry.items[1].isNil()) {
      const std::optional<QByteArray> d = entry.items[1].text();
      if (!d) return std::nullopt;
      delim = imapText(*d);
    }
    out.append(ImapNamespace(imapText(*prefix), delim));
  }
  return out;
}

// The flags of a PERMANENTFLAGS code's data ("(\Seen \*)"); absent for data that is no
// parenthesised list, which then says nothing about the folder.
std::optional<QStringList> permanentFlags(const QByteArray& codeData) {
  const QByteArray list = codeData.trimmed();
  if (!list.startsWith('(') || !list.endsWith(')')) return std::nullopt;
  // "()" gives an empty list, which differs from no value: the server did say that no flag is
  // permanent. Doubled blanks produce empty pieces, which are skipped.
  QStringList flags;
  for (const QByteArray& flag : list.mid(1, list.size() - 2).split(' '))
    if (!flag.isEmpty()) flags.append(QString::fromLatin1(flag));
  return flags;
}

// Makes a message of a FETCH response if its UID was asked for and it has a header or a text.
// Without a text, body and text stay unset, so a missing body can be told from an empty one.
std::optional<ImapFetchedMessage> messageOf(const ImapResponse& r, const QList<qint64>& asked) {
  const auto items = fetchItems(r);
  // Unsolicited FETCH data (a flag change, another UID) is no message of this run.
  if (!items || !items->uid || !asked.contains(*items->uid)) return std::nullopt;
  if (!items->header && !items->text) return std::nullopt;
  ImapFetchedMessage m;
  m.uid = *items->uid;
  // The headers come before the body, because decodeImapBody looks up the transfer encoding in
  // them.
  m.headers = parseImapHeaderFields(items->header.value_or(QByteArray()));
  if (items->text) {
    m.body = decodeImapBody(m.headers, *items->text);
    m.text = QString::fromUtf8(*m.body);
  }
  return m;
}

// Each add below keeps one entry per UID: a UID sent again replaces its entry (or is dropped),
// so a server repeating one response grows nothing.

void addFlags(QMap<qint64, ImapMessageFlags>& out, ImapKept& kept, const ImapResponse& r,
              qint64 from, qint64 to) {
  const auto items = fetchItems(r);
  if (!items || !items->uid || *items->uid < from || *items->uid > to) return;
  const ImapMessageFlags flags{hasFlag(items->flags, "\\Seen"), hasFlag(items->flags, "\\Flagged")};
  if (const auto it = out.find(*items->uid); it != out.end()) {
    *it = flags;
    return;
  }
  // Only a UID that is new is charged; replacing flags takes no further room.
  kept.add(qint64(sizeof(qint64) + sizeof(ImapMessageFlags)));
  out.insert(*items->uid, flags);
}

void addIdentity(QMap<qint64, ImapHeaderFields>& out, ImapKept& kept, const ImapResponse& r,
                 const QList<qint64>& asked) {
  const auto items = fetchItems(r);
  if (!items || !items->uid || !asked.contains(*items->uid)) return;
  const QByteArray header = items->header.value_or(QByteArray());
  // The flag is true only for a UID not stored yet, while the header's bytes are passed on for a
  // repeated one too. This has to run before the insert, after which each UID would look known.
  kept.add(header.size(), !out.contains(*items->uid));
  out.insert(*items->uid, parseImapHeaderFields(header));
}

void addSize(QMap<qint64, qint64>& out, ImapKept& kept, const ImapResponse& r,
             const QList<qint64>& asked) {
  const auto items = fetchItems(r);
  if (!items || !items->uid || !items->size || !asked.contains(*items->uid)) return;
  // Key and value are two 64-bit numbers, so a new UID is charged 16 bytes and a repeated one
  // nothing.
  if (!out.contains(*items->uid)) kept.add(qint64(2 * sizeof(qint64)));
  out.insert(*items->uid, *items->size);
}

// Adds the UID of a FETCH response whose UID (or, with `bySequence`, sequence number) lies in
// [from, to].
void addUid(QSet<qint64>& out, ImapKept& kept, const ImapResponse& r, qint64 from, qint64 to,
            bool bySequence) {
  const auto items = fetchItems(r);
  if (!items || !items->uid) return;
  // The sequence number only serves the range test; what is stored is the UID either way. Sequence
  // numbers shift when messages are expunged, while a UID stays with its message.
  const std::optional<qint64> key = bySequence ? r.number : items->uid;
  if (!key || *key < from || *key > to || out.contains(*items->uid)) return;
  kept.add(qint64(sizeof(qint64)));
  out.insert(*items->uid);
}

// Adds the UID and size of a FETCH response whose UID (or, with `bySequence`, sequence number)
// lies in [from, to]; a response without a size counts 0.
void addSized(QMap<qint64, qint64>& out, ImapKept& kept, const ImapResponse& r, qint64 from,
              qint64 to, bool bySequence) {
  const auto items = fetchItems(r);
  if (!items || !items->uid) return;
  const std::optional<qint64> key = bySequence ? r.number : items->uid;
  if (!key || *key < from || *key > to) return;
  if (!out.contains(*items->uid)) kept.add(qint64(2 * sizeof(qint64)));
  out.insert(*items->uid, items->size.value_or(0));
}

QList<qint64> sorted(const QSet<qint64>& uids) {
  QList<qint64> out(uids.begin(), uids.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Flags are sent raw inside a parenthesised list, so a blank, a control character, a bracket or
// quote that would break the list, and anything beyond ASCII is refused before sending. The
// backslash passes, as system flags such as "\Seen" need it.
void checkFlags(const QStringList& flags) {
  for (const QString& flag : flags)
    for (const QChar c : flag)
      if (c.unicode() <= 0x20 || c.unicode() > 0x7e || c == u'(' || c == u')' || c == u'"' ||
          c == u'{')
        throw ArgumentError(QStringLiteral("not an IMAP flag: ") + flag);
}

// What a FETCH command asks for, to claim the responses that answer it among pipelined ones.
enum class Asked { uids, flags, sizes, texts };

// Whether `r` answers a FETCH of `asked` over the UIDs `uids` (or, when empty, over [from, to];
// by sequence number with `bySequence`).
bool answers(const ImapResponse& r, Asked asked, const QList<qint64>& uids, qint64 from = 0,
             qint64 to = 0, bool bySequence = false) {
  const auto items = fetchItems(r);
  if (!items || !items->uid) return false;
  const bool texts = items->header || items->text;
  // The kinds are told apart by what a response carries, so that two pipelined calls over the same
  // UIDs do not take each other's answers. "(UID 7 FLAGS (\Seen))" answers flags but not uids. A
  // response with both FLAGS and a size goes to sizes, since flags refuses one with a size.
  switch (asked) {
    case Asked::uids:
      if (items->hasFlags || items->size || texts) return false;
      break;
    case Asked::flags:
      if (!items->hasFlags || items->size || texts) return false;
      break;
    case Asked::sizes:
      if (!items->size || texts) return false;
      break;
    case Asked::texts:
      if (!texts) return false;
      break;
  }
  // A list of UIDs takes precedence; the range is looked at only when the list is empty.
  if (!uids.isEmpty()) return uids.contains(*items->uid);
  const std::optional<qint64> key = bySequence ? r.number : items->uid;
  return key && *key >= from && *key <= to;
}

}  // namespace client_session_detail
}  // namespace

ClientImapSession::ClientImapSession(std::unique_ptr<GreetingImapClient> client,
                                     TimerService& timers)
    : _client(std::move(client)), _timers(timers) {}

ClientImapSession::~ClientImapSession() {
  teardown();
}

// Both the destructor and close() come through here, and neither may throw. A session that is
// closed and then destroyed disconnects twice.
void ClientImapSession::teardown() {
  try {
    _client->disconnect();
  } catch (...) {}
}

// Every command of the session passes through here. The parameters are taken by value, because the
// coroutine has to own them after its first suspension, when the caller's temporaries may be gone.
// The lambda holds a plain pointer to the client, which the session owns, so the session must live
// until the call is done.
QCoro::Task<ImapCommandResult> ClientImapSession::run(QByteArray verb, QList<ImapArg> args,
                                                      ImapClient::UntaggedSink sink,
                                                      QByteArray readsUnreadable,
                                                      ImapClient::UntaggedClaim claim) {
  GreetingImapClient* client = _client.get();
  std::function<QCoro::Task<ImapCommandResult>()> call = [client, verb, args, sink, readsUnreadable,
                                                          claim] {
    return client->command(verb, args, sink, readsUnreadable, claim);
  };
  auto task = client->guard().run<ImapCommandResult>(call);  // named for co_await
  co_return co_await task;
}

QCoro::Task<> ClientImapSession::login(QString user, QString password) {
  // After a PREAUTH greeting the session is already authenticated, and LOGIN would be a BAD.
  if (_client->preauthenticated()) co_return;
  QList<ImapArg> args{ImapArg::string(user.toUtf8()), ImapArg::string(password.toUtf8())};
  auto task = run("LOGIN", args);
  co_await task;
}

std::shared_ptr<ImapKept> ClientImapSession::keeper(QByteArray verb) const {
  // A folder may hold more messages than the bound: a call on it may keep two entries for each
  // message the folder announced (and their bytes), so that a large folder syncs while a flood
  // past what the server itself announced still ends the session.
  // What the server announced counts as far as the bound's arithmetic reaches: an EXISTS near
  // the top of the number range would otherwise overflow it.
  const qint64 announced =
      std::min(exists(), std::numeric_limits<qint64>::max() / (2 * kKeptBytesPerMessage));
  // The raise applies to this call's copy, not to _keepBound, and the larger value wins. A folder
  // that announced 100000 messages allows at least 200000 entries, and that many times
  // kKeptBytesPerMessage in bytes; a small folder keeps the configured bound.
  ImapKeepBound bound = _keepBound;
  bound.entries = std::max(bound.entries, 2 * announced);
  bound.bytes = std::max(bound.bytes, 2 * announced * kKeptBytesPerMessage);
  return std::make_shared<ImapKept>(std::move(verb), bound, _peak);
}

// Serves SELECT and EXAMINE, which differ only in the verb. The old completion text and message
// count are dropped first, so that values of the previous folder cannot pass for the new one's.
// The sink then fills the state, and the tagged line adds its text at the end.
QCoro::Task<ImapFolderState> ClientImapSession::open(QByteArray verb, QString path) {
  _client->clearLastTaggedText();
  _client->forgetMessageCount();
  // The LIST that learns the delimiter goes out together with the folder's command (neither
  // needs the other's answer); its failure is the call's, as if the folder were never asked for.
  std::optional<QCoro::Task<ImapCommandResult>> listing;
  if (!_client->learntDelimiter()) {
    QList<ImapArg> listArgs{ImapArg::string(""), ImapArg::string("%")};
    listing = run("LIST", listArgs);
  }
  QList<ImapArg> args{ImapArg::mailbox(path)};
  // Only this command's own data counts (the client hands each command what answers it), and
  // of it only three numbers and the permanent flags: RECENT, FLAGS and the like go as they come.
  auto folder = std::make_shared<ImapFolderState>();
  ImapClient::UntaggedSink sink = [folder](const ImapResponse& r) {
    if (r.name == "EXISTS" && r.number) folder->exists = *r.number;
    if (r.name == "OK" && (r.code == "UIDVALIDITY" || r.code == "UIDNEXT")) {
      // The code's data is raw bytes. Wrapped in a temporary atom it can be read by number(), like
      // any parsed value.
      ImapValue v;
      v.kind = ImapValue::Kind::atom;
      v.bytes = r.codeData.trimmed();
      (r.code == "UIDVALIDITY" ? folder->uidValidity : folder->uidNext) = v.number();
    }
    if (r.name == "OK" && r.code == "PERMANENTFLAGS")
      folder->permanentFlags = client_session_detail::permanentFlags(r.codeData);
  };
  auto task = run(verb, args, sink);
  // QCoro tasks start when they are made, so both commands are already under way here and the
  // order of the awaits does not delay the second.
  if (listing) co_await *listing;
  const ImapCommandResult result = co_await task;
  ImapFolderState state = *folder;
  // From "A5 OK [READ-ONLY] done" the tag is cut here and "OK " in imapOkText, leaving
  // "[READ-ONLY] done".
  const qsizetype blank = result.tagged.firstLine.indexOf(' ');
  state.okText = imapOkText(blank < 0 ? std::optional<QString>()
                                      : imapText(result.tagged.firstLine.mid(blank + 1)));
  co_return state;
}

QCoro::Task<ImapFolderState> ClientImapSession::select(QString path) {
  auto task = open("SELECT", path);
  co_return co_await task;
}

// EXAMINE reports the same data as SELECT but opens the folder read-only.
QCoro::Task<ImapFolderState> ClientImapSession::examine(QString path) {
  auto task = open("EXAMINE", path);
  co_return co_await task;
}

bool ClientImapSession::supportsNamespace() const {
  return _client->hasCapability(QStringLiteral("NAMESPACE"));
}

QCoro::Task<std::optional<ImapNamespaces>> ClientImapSession::namespaces() {
  // The first NAMESPACE response decides; whatever else comes is dropped. One that cannot be
  // read gives no namespaces and leaves the session as it was.
  auto found = std::make_shared<std::optional<std::optional<ImapNamespaces>>>();
  // The outer optional says whether a NAMESPACE response has come, the inner one whether it could
  // be read. An unreadable first response therefore still counts as the answer and blocks later
  // ones.
  ImapClient::UntaggedSink sink = [found](const ImapResponse& r) {
    if (*found || r.name != "NAMESPACE") return;
    // The answer has three groups in a fixed order: personal, other users' and shared. With fewer
    // there is no telling which is missing, so none is used.
    if (r.unreadable || r.values.size() < 3) {
      *found = std::optional<ImapNamespaces>();
      return;
    }
    const auto personal = client_session_detail::namespaceGroup(r.values[0]);
    const auto others = client_session_detail::namespaceGroup(r.values[1]);
    const auto shared = client_session_detail::namespaceGroup(r.values[2]);
    if (!personal || !others || !shared)
      *found = std::optional<ImapNamespaces>();
    else
      *found = ImapNamespaces{*personal, *others, *shared};
  };
  try {
    auto task = run("NAMESPACE", {}, sink, "NAMESPACE");
    co_await task;
  } catch (const ImapCommandError&) {
    // A refused command only means that there are no namespaces to report; other errors pass on to
    // the caller.
    co_return std::nullopt;
  }
  // No response at all ends up the same as an unreadable one.
  co_return found->value_or(std::nullopt);
}

// LIST with an empty reference and an empty pattern is the standard way to ask for the delimiter
// alone, without listing folders. The first response with a delimiter that is not empty decides;
// if none comes, the result is absent.
QCoro::Task<std::optional<QString>> ClientImapSession::hierarchyDelimiter() {
  QList<ImapArg> args{ImapArg::string(""), ImapArg::string("")};
  auto delimiter = std::make_shared<std::optional<QString>>();
  ImapClient::UntaggedSink sink = [delimiter](const ImapResponse& r) {
    if (*delimiter || r.name != "LIST" || r.values.size() < 2) return;
    if (const auto d = r.values[1].text(); d && !d->isEmpty()) *delimiter = imapText(*d);
  };
  auto task = run("LIST", args, sink);
  co_await task;
  co_return *delimiter;
}

QCoro::Task<QList<ImapFolderInfo>> ClientImapSession::listFolders() {
  QList<ImapArg> args{ImapArg::string(""), ImapArg::string("*")};
  auto out = std::make_shared<QList<ImapFolderInfo>>();
  ImapClient::UntaggedSink sink = [out, kept = keeper("LIST")](const ImapResponse& r) {
    if (r.name != "LIST" || r.values.size() < 3) return;
    const std::optional<QByteArray> name = r.values[2].text();
    if (!name) return;
    // A folder counts as selectable unless its attributes say \Noselect, so a response without an
    // attribute list still gives a usable folder.
    bool selectable = true;
    if (r.values[0].isList())
      for (const ImapValue& a : r.values[0].items)
        if (a.text() && a.text()->compare("\\Noselect", Qt::CaseInsensitive) == 0)
          selectable = false;
    // Entries are not compared with earlier ones: a folder sent twice is listed twice, and charged
    // twice against the bound.
    kept->add(name->size());
    out->append({decodeMailboxName(*name), selectable});
  };
  auto task = run("LIST", args, sink);
  co_await task;
  co_return std::move(*out);
}

// Fetches whole messages, one run after the other. The result follows the order in which responses
// arrive, not the order asked for, and a UID the server does not answer is simply missing from it.
QCoro::Task<QList<ImapFetchedMessage>> ClientImapSession::fetchUids(QList<qint64> uids) {
  auto out = std::make_shared<QList<ImapFetchedMessage>>();
  auto have = std::make_shared<QSet<qint64>>();
  const std::shared_ptr<ImapKept> kept = keeper("UID FETCH");
  // Each command asks for at most 50 messages: 120 UIDs go out as 50, 50 and 20. The set of known
  // UIDs and the keeper are shared by the runs, so duplicates and the bound are judged over the
  // whole call.
  for (qsizetype start = 0; start < uids.size(); start += 50) {
    const QList<qint64> runUids = uids.mid(start, 50);
    // The PEEK form fetches a message without setting its \Seen flag.
    QList<ImapArg> args{ImapArg::raw(client_session_detail::commaList(runUids)),
                        ImapArg::raw("(UID BODY.PEEK[HEADER] BODY.PEEK[TEXT])")};
    // Each message is made as its response arrives: the raw responses of a run are never held
    // together with the messages made of them. A message sent twice is kept once.
    ImapClient::UntaggedSink sink = [out, have, kept, runUids](const ImapResponse& r) {
      std::optional<ImapFetchedMessage> m = client_session_detail::messageOf(r, runUids);
      if (!m || have->contains(m->uid)) return;
      qint64 bytes = m->body ? m->body->size() : 0;
      for (const auto& [name, value] : m->headers) bytes += name.size() + value.size();
      // Charged before the message is stored, with the decoded body and the header texts.
      kept->add(bytes);
      have->insert(m->uid);
      out->append(std::move(*m));
    };
    ImapClient::UntaggedClaim claim = [runUids](const ImapResponse& r) {
      return client_session_detail::answers(r, client_session_detail::Asked::texts, runUids);
    };
    auto task = run("UID FETCH", args, sink, {}, claim);
    co_await task;
  }
  co_return std::move(*out);
}

QCoro::Task<QMap<qint64, ImapMessageFlags>> ClientImapSession::fetchFlags(qint64 from, qint64 to) {
  QMap<qint64, ImapMessageFlags> out;
  // IMAP reads 9:5 as the same set as 5:9, so a reversed range must not be sent: it would fetch
  // messages instead of none.
  if (to < from) co_return out;
  QList<ImapArg> args{ImapArg::raw(QByteArray::number(from) + ':' + QByteArray::number(to)),
                      ImapArg::raw("(UID FLAGS)")};
  // A whole folder's flags: taken response by response, never collected first.
  auto flags = std::make_shared<QMap<qint64, ImapMessageFlags>>();
  ImapClient::UntaggedSink sink = [flags, kept = keeper("UID FETCH FLAGS"), from,
                                   to](const ImapResponse& r) {
    client_session_detail::addFlags(*flags, *kept, r, from, to);
  };
  ImapClient::UntaggedClaim claim = [from, to](const ImapResponse& r) {
    return client_session_detail::answers(r, client_session_detail::Asked::flags, {}, from, to);
  };
  auto task = run("UID FETCH", args, sink, {}, claim);
  co_await task;
  co_return std::move(*flags);
}

// Shared by the calls that map UIDs to one value each. V selects both the map and the kind of
// answer to claim, so `items` and `add` have to match it: a map of sizes goes with RFC822.SIZE,
// and other maps with a header request. All UIDs go out in a single command.
template <typename V>
QCoro::Task<QMap<qint64, V>> ClientImapSession::fetchByUid(QList<qint64> uids, QByteArray items,
                                                           AddByUid<V> add) {
  if (uids.isEmpty()) co_return QMap<qint64, V>();
  QList<ImapArg> args{ImapArg::raw(client_session_detail::commaList(uids)), ImapArg::raw(items)};
  auto found = std::make_shared<QMap<qint64, V>>();
  ImapClient::UntaggedSink sink = [found, kept = keeper("UID FETCH"), uids,
                                   add](const ImapResponse& r) { add(*found, *kept, r, uids); };
  ImapClient::UntaggedClaim claim = [uids](const ImapResponse& r) {
    // A map of sizes asked for RFC822.SIZE; any other map for header texts.
    constexpr client_session_detail::Asked asked = std::is_same_v<V, qint64>
                                                       ? client_session_detail::Asked::sizes
                                                       : client_session_detail::Asked::texts;
    return client_session_detail::answers(r, asked, uids);
  };
  auto task = run("UID FETCH", args, sink, {}, claim);
  co_await task;
  co_return std::move(*found);
}

// Asks for just two header fields, which keeps the answer small however large the message is.
// Where the server sends a header block with neither field, the UID maps to an empty list; a UID
// it does not answer is missing from the map.
QCoro::Task<QMap<qint64, ImapHeaderFields>> ClientImapSession::fetchIdentities(QList<qint64> uids) {
  auto task = fetchByUid<ImapHeaderFields>(
      std::move(uids), "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)])",
      &client_session_detail::addIdentity);
  co_return co_await task;
}

QCoro::Task<QMap<qint64, qint64>> ClientImapSession::fetchSizes(QList<qint64> uids) {
  auto task =
      fetchByUid<qint64>(std::move(uids), "(UID RFC822.SIZE)", &client_session_detail::addSize);
  co_return co_await task;
}

QCoro::Task<std::optional<ImapHeaderFields>> ClientImapSession::fetchIdentity(qint64 uid) {
  auto task = fetchIdentities(QList<qint64>{uid});
  const QMap<qint64, ImapHeaderFields> found = co_await task;
  // Absent means that nothing came for the UID. An empty list of fields is a different result and
  // is returned as it is.
  const auto it = found.constFind(uid);
  if (it == found.constEnd()) co_return std::nullopt;
  co_return *it;
}

// Finds which UIDs really exist in a range, since expunged messages leave gaps: 10:20 may give
// just 12 and 15. The set drops repeated responses, and sorting gives ascending order whatever
// order the server used.
QCoro::Task<QList<qint64>> ClientImapSession::uidsInRange(qint64 from, qint64 to) {
  QList<qint64> out;
  if (to < from) co_return out;
  QList<ImapArg> args{ImapArg::raw(QByteArray::number(from) + ':' + QByteArray::number(to)),
                      ImapArg::raw("(UID)")};
  auto uids = std::make_shared<QSet<qint64>>();
  ImapClient::UntaggedSink sink = [uids, kept = keeper("UID FETCH"), from,
                                   to](const ImapResponse& r) {
    client_session_detail::addUid(*uids, *kept, r, from, to, false);
  };
  ImapClient::UntaggedClaim claim = [from, to](const ImapResponse& r) {
    return client_session_detail::answers(r, client_session_detail::Asked::uids, {}, from, to);
  };
  auto task = run("UID FETCH", args, sink, {}, claim);
  co_await task;
  co_return client_session_detail::sorted(*uids);
}

QCoro::Task<QList<qint64>> ClientImapSession::newestUids(qint64 count) {
  QList<qint64> out;
  // Read once, because the count can change while the command runs; the command, the sink and the
  // claim then all work on the same window.
  const qint64 last = exists();
  if (last == 0 || count < 1) co_return out;
  // Sequence numbers run from 1 to the message count, the newest last. With 100 messages a count
  // of 10 asks for 91:100, and a count of 100 or more for 1:100.
  const qint64 first = count < last ? last - count + 1 : 1;
  QList<ImapArg> args{ImapArg::raw(QByteArray::number(first) + ':' + QByteArray::number(last)),
                      ImapArg::raw("(UID)")};
  auto uids = std::make_shared<QSet<qint64>>();
  ImapClient::UntaggedSink sink = [uids, kept = keeper("FETCH"), first,
                                   last](const ImapResponse& r) {
    client_session_detail::addUid(*uids, *kept, r, first, last, true);
  };
  ImapClient::UntaggedClaim claim = [first, last](const ImapResponse& r) {
    return client_session_detail::answers(r, client_session_detail::Asked::uids, {}, first, last,
                                          true);
  };
  auto task = run("FETCH", args, sink, {}, claim);
  co_await task;
  co_return client_session_detail::sorted(*uids);
}

// Fetches UIDs with sizes over a range. `verb` and `bySequence` must agree: FETCH takes sequence
// numbers and goes with true, UID FETCH takes UIDs and goes with false. Otherwise the answers
// would be tested against numbers of the wrong kind. Both ways out return a map, which is empty
// for a reversed range.
QCoro::Task<std::optional<QMap<qint64, qint64>>> ClientImapSession::sizedRange(QByteArray verb,
                                                                               qint64 from,
                                                                               qint64 to,
                                                                               bool bySequence) {
  auto sized = std::make_shared<QMap<qint64, qint64>>();
  if (to < from) co_return *sized;
  QList<ImapArg> args{ImapArg::raw(QByteArray::number(from) + ':' + QByteArray::number(to)),
                      ImapArg::raw("(UID RFC822.SIZE)")};
  ImapClient::UntaggedSink sink = [sized, kept = keeper(verb), from, to,
                                   bySequence](const ImapResponse& r) {
    client_session_detail::addSized(*sized, *kept, r, from, to, bySequence);
  };
  ImapClient::UntaggedClaim claim = [from, to, bySequence](const ImapResponse& r) {
    return client_session_detail::answers(r, client_session_detail::Asked::sizes, {}, from, to,
                                          bySequence);
  };
  auto task = run(verb, args, sink, {}, claim);
  co_await task;
  co_return *sized;
}

QCoro::Task<std::optional<QMap<qint64, qint64>>> ClientImapSession::newestSizes(qint64 count) {
  const qint64 last = exists();
  // An empty folder has no sequence number to ask for, so no command is sent.
  if (last == 0 || count < 1) co_return QMap<qint64, qint64>();
  const qint64 first = count < last ? last - count + 1 : 1;
  auto task = sizedRange("FETCH", first, last, true);
  co_return co_await task;
}

QCoro::Task<std::optional<QMap<qint64, qint64>>> ClientImapSession::sizesInRange(qint64 from,
                                                                                 qint64 to) {
  auto task = sizedRange("UID FETCH", from, to, false);
  co_return co_await task;
}

QCoro::Task<> ClientImapSession::storeFlagsMany(QList<qint64> uids, QStringList add,
                                                QStringList remove) {
  if (uids.isEmpty()) co_return;
  // Both lists are checked before the first command goes out, so a bad flag in `remove` throws
  // before anything in `add` has been stored.
  client_session_detail::checkFlags(add);
  client_session_detail::checkFlags(remove);
  const QByteArray set = imapSequenceSet(uids);
  // One command covers all the UIDs. toLatin1 loses nothing here, as checkFlags lets only ASCII
  // through.
  if (!add.isEmpty()) {
    QList<ImapArg> args{ImapArg::raw(set), ImapArg::raw("+FLAGS"),
                        ImapArg::raw('(' + add.join(u' ').toLatin1() + ')')};
    auto task = run("UID STORE", args);
    co_await task;
  }
  // Removal comes second, so a flag named in both lists ends up removed. The two commands are
  // separate: if this one fails, the added flags stay.
  if (!remove.isEmpty()) {
    QList<ImapArg> args{ImapArg::raw(set), ImapArg::raw("-FLAGS"),
                        ImapArg::raw('(' + remove.join(u' ').toLatin1() + ')')};
    auto task = run("UID STORE", args);
    co_await task;
  }
}

QCoro::Task<> ClientImapSession::quietLogout() {
  try {
    auto logout = run("LOGOUT", {});
    co_await logout;
  } catch (...) {}
}

QCoro::Task<> ClientImapSession::close() {
  if (_closed) co_return;
  // Set before the first suspension, so that a second call made while LOGOUT is pending returns at
  // once instead of sending another.
  _closed = true;
  try {
    auto logout = quietLogout();  // a late failure after the time-out stays quiet too
    // A server that never answers LOGOUT holds up closing for five seconds at most.
    auto limited = withTimeout(std::move(logout), std::chrono::seconds(5), _timers);
    co_await limited;
  } catch (...) {
    // Closing never fails.
  }
  // Stands after the try block, so the connection is dropped whether LOGOUT was answered, failed
  // or timed out.
  teardown();
}

namespace {
namespace client_session_detail {

// One instance for each thread, kept until the thread ends, so the reference is still good after
// connectImap has returned and the session goes on using it.
TimerService& fallbackTimers() {
  thread_local QtTimerService timers;
  return timers;
}

}  // namespace client_session_detail
}  // namespace

// Dials, wraps the socket in the byte bound, waits for the greeting and hands back a session that
// has not logged in yet. A missing greeting, a connection lost while waiting and a refusal all
// reach the caller as ImapConnectError.
QCoro::Task<std::unique_ptr<ClientImapSession>> connectImap(ImapEndpoint endpoint,
                                                            DialServices services) {
  TimerService& timers =
      services.timers ? *services.timers : client_session_detail::fallbackTimers();
  auto pinned = connectPinned(endpoint, QString(), services);  // named for co_await
  std::unique_ptr<QSslSocket> tls = co_await pinned;

  auto client = std::make_unique<GreetingImapClient>();
  // The bound is in place before the greeting is read, so it covers the server's very first bytes.
  client->attach(std::make_unique<BoundedSocket>(std::move(tls), endpoint.responseBound));
  QString greeting;
  try {
    GreetingImapClient* c = client.get();
    std::function<QCoro::Task<QString>()> call = [c] { return c->greeting(); };
    // Under the guard, a connection lost during the wait shows up as ImapSessionLostError, which
    // is told apart from the time-out below.
    auto guarded = c->guard().run<QString>(call);
    auto limited = withTimeout(std::move(guarded), endpoint.timeout, timers);
    greeting = co_await limited;
  } catch (const TimeoutError&) {
    // The client is disconnected before the throw, and the caught error is passed along as the
    // cause of the new one.
    client->disconnect();
    throw ImapConnectError(QStringLiteral("no server greeting"), std::current_exception());
  } catch (const ImapSessionLostError& e) {
    client->disconnect();
    throw ImapConnectError(describeFailure(e.cause()), std::current_exception());
  }
  // A server may greet with BYE to turn the client away. Cutting the first two characters drops
  // the "* ": "* BYE busy" is reported as "server refused the session: BYE busy".
  if (greeting.toUpper().startsWith(QStringLiteral("* BYE"))) {
    client->disconnect();
    throw ImapConnectError(QStringLiteral("server refused the session: ") +
                           greeting.mid(2).trimmed());
  }
  co_return std::make_unique<ClientImapSession>(std::move(client), timers);
}

}  // namespace lw
