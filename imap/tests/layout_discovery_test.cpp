// discoverImapLayout on a scripted session: each way through it with its exact message and
// warning flag and only the commands that way may send, and a lost connection from every step.
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

#include "imap/layout_discovery.h"
#include "imap/session_guard.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace layout_discovery_test {

// Answers the three exchanges of a discovery from its fields and records each one; anything
// else fails the test.
class ScriptedSession final : public ImapSession {
 public:
  // With false, discovery skips NAMESPACE and starts at LIST, so a test that wants a NAMESPACE
  // exchange must set this to true.
  bool announcesNamespace = false;
  // The replies are functions, not values, so a test can throw at the moment the answer would
  // arrive. Left alone, NAMESPACE answers with nothing readable, LIST gives "/" and EXAMINE gives
  // an empty state.
  std::function<std::optional<ImapNamespaces>()> namespaceReply = [] { return std::nullopt; };
  std::function<std::optional<QString>()> listReply = [] { return QString("/"); };
  std::function<ImapFolderState()> examineReply = [] { return ImapFolderState{}; };
  // Each command is appended before its reply function runs, so an exchange that throws is still
  // listed.
  QStringList sent;

  // Asking this is not an exchange with the server, so it leaves no entry in sent.
  bool supportsNamespace() const override { return announcesNamespace; }
  QCoro::Task<std::optional<ImapNamespaces>> namespaces() override {
    sent.append("NAMESPACE");
    co_return namespaceReply();
  }
  QCoro::Task<std::optional<QString>> hierarchyDelimiter() override {
    sent.append("LIST");
    co_return listReply();
  }
  // The path is part of the entry, so the expected lists also pin that INBOX is the mailbox
  // examined.
  QCoro::Task<ImapFolderState> examine(QString path) override {
    sent.append("EXAMINE " + path);
    co_return examineReply();
  }

  // The co_return after the throwing call is what makes this function a coroutine. Without it the
  // body would be a plain function that returns no task, and the throw would leave at the call
  // instead of through the awaited task. The int is only there to name some type for the template.
  QCoro::Task<> login(QString, QString) override {
    unexpected<int>();
    co_return;
  }
  QCoro::Task<ImapFolderState> select(QString) override { co_return unexpected<ImapFolderState>(); }
  QCoro::Task<QList<ImapFolderInfo>> listFolders() override {
    co_return unexpected<QList<ImapFolderInfo>>();
  }
  QCoro::Task<QList<ImapFetchedMessage>> fetchUids(QList<qint64>) override {
    co_return unexpected<QList<ImapFetchedMessage>>();
  }
  QCoro::Task<QMap<qint64, ImapMessageFlags>> fetchFlags(qint64, qint64) override {
    co_return unexpected<QMap<qint64, ImapMessageFlags>>();
  }
  QCoro::Task<QMap<qint64, ImapHeaderFields>> fetchIdentities(QList<qint64>) override {
    co_return unexpected<QMap<qint64, ImapHeaderFields>>();
  }
  QCoro::Task<std::optional<ImapHeaderFields>> fetchIdentity(qint64) override {
    co_return unexpected<std::optional<ImapHeaderFields>>();
  }
  QCoro::Task<QList<qint64>> uidsInRange(qint64, qint64) override {
    co_return unexpected<QList<qint64>>();
  }
  QCoro::Task<QList<qint64>> newestUids(qint64) override { co_return unexpected<QList<qint64>>(); }
  QCoro::Task<> storeFlagsMany(QList<qint64>, QStringList, QStringList) override {
    unexpected<int>();
    co_return;
  }
  QCoro::Task<> close() override {
    unexpected<int>();
    co_return;
  }

 private:
  // T is never produced; it only lets the call stand in a co_return of whatever type the override
  // needs. The exception must not be an ImapCommandError, because discovery turns a refused LIST
  // or EXAMINE into a kept layout and the stray command could pass unnoticed.
  template <typename T>
  T unexpected() {
    throw std::logic_error("discovery sent an unexpected command");
  }
};

// The printed form of defaultLayout(), which ends most of the expected messages. If the default
// layout or its text form changes, this string has to change with it.
const QString kStored = "ImapFolderLayout((\"Echoes/\" \"/\"))";
// The tagged OK text that, together with the delimiter "|", identifies Synchronet. The delimiter
// alone is not enough: the row "another signature" has the same "|" with other wording and is not
// accepted.
const QString kSbbsText = "[READ-ONLY] Mailbox INBOX has been examined";

// Returns a pointer to the exception, so a reply function has to pass it to
// std::rethrow_exception. The inner runtime_error is the cause that ImapSessionLostError wraps.
std::exception_ptr lost() {
  return std::make_exception_ptr(
      ImapSessionLostError(std::make_exception_ptr(std::runtime_error("reset"))));
}

// Sets only the text, since that is what the signature check is tested on; nullopt stands for a
// reply without tagged text and is reported as "no tagged text".
ImapFolderState okText(std::optional<QString> text) {
  ImapFolderState state;
  state.okText = std::move(text);
  return state;
}

// One table row per way through discovery. Layout, message, warning flag and commands are compared
// separately, so a failure names both the row and the part that differs.
TEST(LayoutDiscovery, EachWayWithItsMessageAndCommands) {
  const ImapFolderLayout echoes = ImapFolderLayout::defaultLayout();
  const ImapFolderLayout sbbs = ImapFolderLayout::detectedSynchronet();
  // The lists are personal, other users' and shared, in that order. The personal "|" would by
  // itself lead to the Synchronet check, as pipePersonal shows, but the usable shared namespace
  // "Echoes" with "/" is taken first and gives the layout "Echoes/" "/".
  const ImapNamespaces good{{ImapNamespace("", "|")}, {}, {ImapNamespace("Echoes", "/")}};
  // A shared entry is present, but its prefix is empty, so it does not count as usable. The
  // personal "/" already answers the delimiter question, which is why this row expects no LIST.
  const ImapNamespaces noShared{{ImapNamespace("", "/")}, {}, {ImapNamespace("", "/")}};
  // The missing delimiter is printed as NIL in the message and leaves the delimiter open, so
  // discovery has to ask LIST for it.
  const ImapNamespaces nilPersonal{{ImapNamespace("", std::nullopt)}, {}, {}};
  // Here NAMESPACE itself supplies "|", so discovery goes straight to EXAMINE without LIST.
  const ImapNamespaces pipePersonal{{ImapNamespace("", "|")}, {}, {}};
  // The fields namespaces, delim and examine are what the server would answer, given even where
  // the command must not be sent; sent says which ones are really used. An expected layout of
  // nullopt means that discovery found nothing to replace the stored one.
  struct Case {
    const char* name;
    bool announces;
    std::optional<ImapNamespaces> namespaces;
    std::optional<QString> delim;
    std::function<ImapFolderState()> examine;
    ImapFolderLayout stored;
    ImapLayoutDiscovery expected;
    QStringList sent;
  };
  const auto sbbsOk = [] { return okText(kSbbsText); };
  // Put in rows where EXAMINE must not happen, as a second guard beside the sent list. The return
  // type is spelled out because a lambda that only throws would be deduced as void and would not
  // fit the field.
  const auto noCall = []() -> ImapFolderState { throw std::logic_error("no EXAMINE here"); };
  // The stored layout matters in two rows. "namespace" starts from the Synchronet layout to show
  // that an advertised namespace replaces it, and "Synchronet stored" shows that "|" with that
  // layout already stored needs no EXAMINE. The warning is set when an announced NAMESPACE yields
  // no layout or when "|" cannot be confirmed as Synchronet, and stays off when the server simply
  // has no NAMESPACE.
  const Case cases[] = {
      {"namespace",
       true,
       good,
       "/",
       noCall,
       sbbs,
       {echoes, "namespace: " + kStored, false},
       {"NAMESPACE"}},
      {"no usable shared namespace",
       true,
       noShared,
       "/",
       noCall,
       echoes,
       {std::nullopt,
        "NAMESPACE advertises no usable shared namespace (NAMESPACE ((\"\" \"/\")) NIL "
        "((\"\" \"/\"))); keeping " +
            kStored,
        true},
       {"NAMESPACE"}},
      {"unreadable reply",
       true,
       std::nullopt,
       "/",
       noCall,
       echoes,
       {std::nullopt, "NAMESPACE reply unreadable; keeping " + kStored, true},
       {"NAMESPACE", "LIST"}},
      {"NIL personal delimiter asks LIST",
       true,
       nilPersonal,
       "/",
       noCall,
       echoes,
       {std::nullopt,
        "NAMESPACE advertises no usable shared namespace (NAMESPACE ((\"\" NIL)) NIL NIL); "
        "keeping " +
            kStored,
        true},
       {"NAMESPACE", "LIST"}},
      {"no NAMESPACE",
       false,
       std::nullopt,
       "/",
       noCall,
       echoes,
       {std::nullopt, "server has no NAMESPACE; assuming " + kStored, false},
       {"LIST"}},
      {"no delimiter at all",
       false,
       std::nullopt,
       std::nullopt,
       noCall,
       echoes,
       {std::nullopt, "server has no NAMESPACE; assuming " + kStored, false},
       {"LIST"}},
      {"Synchronet detected",
       false,
       std::nullopt,
       "|",
       sbbsOk,
       echoes,
       {sbbs, "Synchronet detected: ImapFolderLayout(synchronet \"|\")", false},
       {"LIST", "EXAMINE INBOX"}},
      {"Synchronet through a personal namespace",
       true,
       pipePersonal,
       "/",
       sbbsOk,
       echoes,
       {sbbs, "Synchronet detected: ImapFolderLayout(synchronet \"|\")", false},
       {"NAMESPACE", "EXAMINE INBOX"}},
      {"Synchronet stored",
       false,
       std::nullopt,
       "|",
       noCall,
       sbbs,
       {sbbs, "Synchronet layout (stored)", false},
       {"LIST"}},
      {"another signature",
       false,
       std::nullopt,
       "|",
       [] { return okText(QString("[READ-ONLY] EXAMINE completed")); },
       echoes,
       {std::nullopt,
        "hierarchy delimiter \"|\" without the Synchronet signature ([READ-ONLY] EXAMINE "
        "completed); keeping " +
            kStored,
        true},
       {"LIST", "EXAMINE INBOX"}},
      {"no tagged text",
       false,
       std::nullopt,
       "|",
       [] { return okText(std::nullopt); },
       echoes,
       {std::nullopt,
        "hierarchy delimiter \"|\" without the Synchronet signature (no tagged text); keeping " +
            kStored,
        true},
       {"LIST", "EXAMINE INBOX"}},
      {"EXAMINE refused",
       false,
       std::nullopt,
       "|",
       []() -> ImapFolderState { throw ImapCommandError("EXAMINE", "NO", "no such mailbox"); },
       echoes,
       {std::nullopt,
        "hierarchy delimiter \"|\" but EXAMINE INBOX failed (IMAP EXAMINE failed: NO no such "
        "mailbox); keeping " +
            kStored,
        true},
       {"LIST", "EXAMINE INBOX"}},
  };
  // A new session for each row, because sent only grows. Capturing the row by reference is sound
  // since the array outlives the task, which runTask finishes before the next row.
  for (const Case& c : cases) {
    ScriptedSession session;
    session.announcesNamespace = c.announces;
    session.namespaceReply = [&c] { return c.namespaces; };
    session.listReply = [&c] { return c.delim; };
    session.examineReply = c.examine;
    const ImapLayoutDiscovery found = testing::runTask(discoverImapLayout(session, c.stored));
    EXPECT_EQ(found.layout, c.expected.layout) << c.name;
    EXPECT_EQ(found.message, c.expected.message) << c.name;
    EXPECT_EQ(found.warn, c.expected.warn) << c.name;
    EXPECT_EQ(session.sent, c.sent) << c.name;
  }
}

// A refused LIST counts as no delimiter instead of ending discovery. The message is the one for
// the unreadable NAMESPACE reply, the default of the scripted session, and does not mention LIST.
TEST(LayoutDiscovery, AFailingListKeepsTheStoredLayout) {
  ScriptedSession session;
  session.announcesNamespace = true;
  session.listReply = []() -> std::optional<QString> {
    throw ImapCommandError("LIST", "BAD", "no");
  };
  const ImapLayoutDiscovery found =
      testing::runTask(discoverImapLayout(session, ImapFolderLayout::defaultLayout()));
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ(found, (ImapLayoutDiscovery{std::nullopt,
                                        "NAMESPACE reply unreadable; keeping " + kStored, true}));
}

// Unlike a command the server refuses, a lost connection says nothing about the folder layout, so
// it must reach the caller and not be turned into a kept layout.
TEST(LayoutDiscovery, ALostConnectionPropagatesFromEveryStep) {
  const ImapFolderLayout echoes = ImapFolderLayout::defaultLayout();
  {
    ScriptedSession session;
    // Without this NAMESPACE would not be sent, the scripted throw would never run and the test
    // would fail.
    session.announcesNamespace = true;
    session.namespaceReply = []() -> std::optional<ImapNamespaces> {
      std::rethrow_exception(lost());
    };
    EXPECT_THROW(testing::runTask(discoverImapLayout(session, echoes)), ImapSessionLostError);
  }
  {
    ScriptedSession session;
    session.listReply = []() -> std::optional<QString> { std::rethrow_exception(lost()); };
    EXPECT_THROW(testing::runTask(discoverImapLayout(session, echoes)), ImapSessionLostError);
  }
  {
    ScriptedSession session;
    // The delimiter has to be "|" to reach EXAMINE; with the default "/" discovery would finish
    // after LIST.
    session.listReply = [] { return QString("|"); };
    session.examineReply = []() -> ImapFolderState { std::rethrow_exception(lost()); };
    EXPECT_THROW(testing::runTask(discoverImapLayout(session, echoes)), ImapSessionLostError);
    // Confirms that the exception came from EXAMINE and not from an earlier step.
    EXPECT_EQ(session.sent, (QStringList{"LIST", "EXAMINE INBOX"}));
  }
}

}  // namespace layout_discovery_test
}  // namespace
}  // namespace lw
