// Records around messages: copies, the areafix robot's name, the Sent group, enumeration names,
// sync and spool values, and nodelist network keys.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <concepts>
#include <gtest/gtest.h>

#include "core/model/nodelist_network.h"
#include "core/model/records.h"
#include "core/model/sent_group.h"
#include "core/model/sync_types.h"
#include "core/runtime/errors.h"
#include "core/runtime/shared_json.h"
#include "testing/await_task.h"
#include "testing/fake_group_repository.h"

using namespace lw;

namespace {

QString rt(const char* text) {
  return QString::fromUtf8(text);
}

// Takes the two values areafixRobotName chooses from and fixes the rest. The areafix password
// stays unset, and the copy test relies on that when it expects an absent one.
ServerConfig rtServer(std::optional<QString> robot, std::optional<int> productCode) {
  ServerConfig::Fields f;
  f.id = 3;
  f.name = rt("Uplink");
  f.password = rt("session-secret");
  f.pktPassword = rt("pkt-secret");
  f.areafixRobot = std::move(robot);
  f.uplinkProductCode = productCode;
  return ServerConfig(std::move(f));
}

// Sets just the three fields that tell groups apart in the lookups; the others keep the defaults
// of Group::Fields, so a test that needs more starts from fields() and adds to them.
Group rtGroup(qint64 serverId, const char* name, GroupKind kind) {
  Group::Fields f;
  f.serverId = serverId;
  f.name = rt(name);
  f.kind = kind;
  return Group(std::move(f));
}

using RtFakeGroups = lw::testing::FakeGroupRepository;

}  // namespace

// Checked while compiling: giving one of the records below an operator== stops this file from
// building. Tests therefore compare those records getter by getter, and only PushConfig and
// SyncFailure as whole values.
static_assert(std::equality_comparable<PushConfig>);
static_assert(std::equality_comparable<SyncFailure>);
static_assert(!std::equality_comparable<ServerConfig>);
static_assert(!std::equality_comparable<Group>);
static_assert(!std::equality_comparable<Draft>);
static_assert(!std::equality_comparable<DraftFile>);
static_assert(!std::equality_comparable<AddressBookEntry>);
static_assert(!std::equality_comparable<MessageFile>);
static_assert(!std::equality_comparable<FlagOp>);

// An absent argument to copyWith means "keep", so this call can replace a password but has no way
// to remove one. The arguments are, in order, the session, packet and areafix passwords.
TEST(ServerConfig, CopyWithPasswordsCannotClearOne) {
  const ServerConfig base = rtServer(std::nullopt, std::nullopt);
  const ServerConfig kept = base.copyWith(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(kept.password(), rt("session-secret"));
  EXPECT_EQ(kept.pktPassword(), rt("pkt-secret"));
  EXPECT_EQ(kept.areafixPassword(), std::nullopt);

  const ServerConfig filled = base.copyWith(std::nullopt, rt("new-pkt"), rt("fix"));
  EXPECT_EQ(filled.password(), rt("session-secret"));
  EXPECT_EQ(filled.pktPassword(), rt("new-pkt"));
  EXPECT_EQ(filled.areafixPassword(), rt("fix"));
  EXPECT_EQ(filled.id(), 3);
  EXPECT_EQ(filled.name(), rt("Uplink"));
}

// A robot name that is not blank wins and is trimmed, even beside product code 4607. An absent or
// blank one falls back on the code: 4607 gives AreaMgr, while 4606 or no code gives AreaFix.
TEST(ServerConfig, AreafixRobotName) {
  struct Case {
    std::optional<QString> robot;
    std::optional<int> productCode;
    const char* name;
  };
  // 0x11FF is 4607 in hexadecimal, so the first two rows try the same product code, once with a
  // blank robot and once with none.
  const Case cases[] = {
      {rt("   "), 4607, "AreaMgr"},      {std::nullopt, 0x11FF, "AreaMgr"},
      {rt("   "), 4606, "AreaFix"},      {std::nullopt, std::nullopt, "AreaFix"},
      {rt(""), std::nullopt, "AreaFix"}, {rt("  FileFix \t"), 4607, "FileFix"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtServer(c.robot, c.productCode).areafixRobotName(), rt(c.name)) << c.name;
  }
}

TEST(PushConfig, ComparesEveryField) {
  EXPECT_EQ(PushConfig(), PushConfig(PushMode::off));
  const PushConfig ntfy(PushMode::unifiedPush, rt("https://ntfy.example"), rt("topic"));
  EXPECT_EQ(ntfy, PushConfig(PushMode::unifiedPush, rt("https://ntfy.example"), rt("topic")));
  // Equal values must hash alike, or a QHash or QSet keyed by them would miss entries it holds.
  EXPECT_EQ(qHash(ntfy),
            qHash(PushConfig(PushMode::unifiedPush, rt("https://ntfy.example"), rt("topic"))));
  EXPECT_NE(ntfy, PushConfig(PushMode::firebase, rt("https://ntfy.example"), rt("topic")));
  EXPECT_NE(ntfy, PushConfig(PushMode::unifiedPush, rt("https://ntfy.example"), rt("other")));
  // The left side omits the fourth argument and the right side gives an empty string: absent and
  // empty must stay different values.
  EXPECT_NE(ntfy,
            PushConfig(PushMode::unifiedPush, rt("https://ntfy.example"), rt("topic"), rt("")));
}

TEST(Group, CopyWithReplacesOnlyGivenFields) {
  // The fields are copied out here because the temporary Group is gone once this statement ends.
  Group::Fields f = rtGroup(1, "R50.TEST", GroupKind::echo).fields();
  f.filterId = 4;
  f.notifyOverride = true;
  f.charsetOverride = rt("CP866");
  const Group g(f);
  const Group kept = g.copyWith({});
  EXPECT_EQ(kept.name(), rt("R50.TEST"));
  EXPECT_EQ(kept.filterId(), 4);
  EXPECT_EQ(kept.notifyOverride(), true);
  // Designated initializers must follow the declaration order of the members. The two overrides
  // left out here have to survive the copy.
  const Group changed = g.copyWith({.name = rt("R50.OTHER"), .visible = true, .filterId = 9});
  EXPECT_EQ(changed.name(), rt("R50.OTHER"));
  EXPECT_TRUE(changed.visible());
  EXPECT_EQ(changed.filterId(), 9);
  EXPECT_EQ(changed.notifyOverride(), true);
  EXPECT_EQ(changed.charsetOverride(), rt("CP866"));
  EXPECT_EQ(changed.kind(), GroupKind::echo);
}

TEST(Draft, CopyWithKeepsOmittedFieldsAndClearsAnExplicitlyAbsentTemplate) {
  Draft::Fields f;
  f.id = 5;
  f.groupId = 11;
  f.subject = rt("Re: hello");
  f.templateId = 2;
  f.flags = {rt("DIR")};
  f.attachments = {DraftFile(rt("a.zip"), rt("5/a.zip"), 10)};
  const Draft d(f);
  EXPECT_EQ(Draft(Draft::Fields{}).attrs(), 1);  // private unless it says otherwise

  // For groupId an explicit nullopt still means "keep", so 11 stays; contrast templateId below,
  // which can be cleared.
  const Draft kept = d.copyWith({.groupId = std::nullopt});
  EXPECT_EQ(kept.templateId(), 2);
  EXPECT_EQ(kept.groupId(), 11);
  EXPECT_EQ(kept.subject(), rt("Re: hello"));
  EXPECT_EQ(kept.flags(), QSet<QString>{rt("DIR")});
  ASSERT_EQ(kept.attachments().size(), 1);

  // An empty std::optional<qint64> counts as a given value here, so the template is removed,
  // whereas leaving the field out keeps template 2.
  const Draft cleared = d.copyWith({.templateId = std::optional<qint64>()});
  EXPECT_EQ(cleared.templateId(), std::nullopt);
  EXPECT_EQ(cleared.groupId(), 11);

  // Zero and an empty list are also given values: attrs becomes 0 and the attachment is dropped,
  // neither being taken for an omitted field.
  const Draft changed = d.copyWith({.subject = rt("Re^2: hello"),
                                    .attrs = 0,
                                    .attachments = QList<DraftFile>{},
                                    .templateId = std::optional<qint64>(7)});
  EXPECT_EQ(changed.subject(), rt("Re^2: hello"));
  EXPECT_EQ(changed.attrs(), 0);
  EXPECT_TRUE(changed.attachments().isEmpty());
  EXPECT_EQ(changed.templateId(), 7);
  EXPECT_EQ(changed.id(), 5);
}

TEST(Records, SmallerCopiesAndPurgeSums) {
  AddressBookEntry::Fields a;
  a.name = rt("Bob");
  a.sessionPassword = rt("old");
  const AddressBookEntry entry(a);
  EXPECT_EQ(entry.copyWith(rt("new")).sessionPassword(), rt("new"));
  // Unlike ServerConfig::copyWith, an absent password here clears the old one, so callers must
  // pass the current password to keep it.
  EXPECT_EQ(entry.copyWith(std::nullopt).sessionPassword(), std::nullopt);

  MessageFile::Fields m;
  m.wireName = rt("a.zip");
  m.sizeBytes = 100;
  const MessageFile file(m);
  const MessageFile present = file.copyWith(MessageFileState::present);
  EXPECT_EQ(present.state(), MessageFileState::present);
  EXPECT_EQ(present.sizeBytes(), 100);
  // The second argument is optional: omitted above, it kept 100 bytes, while an explicit 0
  // replaces them.
  EXPECT_EQ(file.copyWith(MessageFileState::missing, 0).sizeBytes(), 0);

  // Each count is added separately: 3 + 2 = 5 purged and 1 + 2 = 3 unread.
  const PurgeStats sum = PurgeStats(3, 1) + PurgeStats(2, 2);
  EXPECT_EQ(sum.purged(), 5);
  EXPECT_EQ(sum.unread(), 3);
  EXPECT_EQ(PurgeStats().purged(), 0);
  EXPECT_EQ(PurgeStats().unread(), 0);
}

TEST(EnumNames, ValuesInDeclarationOrderAndStrictReading) {
  QStringList kinds;
  // Joining the names in the order enumValues gives them pins both the spelling and the order, so
  // inserting or moving a kind changes this text.
  for (GroupKind k : enumValues<GroupKind>()) kinds << enumName(k);
  EXPECT_EQ(kinds.join(u','), rt("echo,netmail,drafts,outgoing,sent,deleted,starred,filter,"
                                 "personal,dupes,badMail"));
  EXPECT_EQ(enumText(GroupKind::sent), rt("GroupKind.sent"));
  EXPECT_EQ(enumText(SessionSecurity::local), rt("SessionSecurity.local"));
  // auto is a C++ keyword, so the enumerator needs the underscore, but its name is written and
  // read without it.
  EXPECT_EQ(enumText(TlsMode::auto_), rt("TlsMode.auto"));
  EXPECT_EQ(enumName(TosserDialect::auto_), rt("auto"));
  EXPECT_EQ(enumName(AddressFamilyPolicy::auto_), rt("auto"));

  EXPECT_EQ(enumFromName<AuthMechanism>(u"cramMd5"), AuthMechanism::cramMd5);
  EXPECT_EQ(enumFromName<SpoolStatus>(u"quarantined"), SpoolStatus::quarantined);
  EXPECT_EQ(enumFromName<GroupKind>(u"badMail"), GroupKind::badMail);
  EXPECT_EQ(enumFromName<TlsMode>(u"auto"), TlsMode::auto_);
  // Reading neither folds case nor trims: "Sent" and "sent " are refused although "sent" is a
  // valid name.
  for (const char* bad : {"Sent", "auto_", "", "sent "}) {
    EXPECT_EQ(tryEnumFromName<GroupKind>(rt(bad)), std::nullopt) << bad;
  }
  // A try block instead of EXPECT_THROW, because the message is checked too; ADD_FAILURE catches
  // the case where nothing is thrown.
  try {
    enumFromName<GroupKind>(u"Sent");
    ADD_FAILURE() << "an unknown name was read";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), rt("No GroupKind value named \"Sent\""));
  }
  // The spool file kind's reader is lenient.
  EXPECT_EQ(spoolFileKindFromName(u"tic"), SpoolFileKind::tic);
  // An unknown name gives an empty optional here, where enumFromName would throw.
  EXPECT_EQ(spoolFileKindFromName(u"zip"), std::nullopt);

  // Every value's name reads back as that value.
  auto roundTrips = []<typename E>(E) {
    for (E v : enumValues<E>()) {
      if (enumFromName<E>(enumName(v)) != v) return false;
    }
    return true;
  };
  // The argument's value is ignored; it only lets the compiler deduce which enumeration to walk.
  EXPECT_TRUE(roundTrips(SyncFailureKind{}));
  EXPECT_TRUE(roundTrips(SyncPhase{}));
  EXPECT_TRUE(roundTrips(BadMailReason{}));
  EXPECT_TRUE(roundTrips(ReceiptKind{}));
  EXPECT_TRUE(roundTrips(NodelistInstalledFrom{}));
  // The round trip walks only the values enumValues lists, so a value missing from that list would
  // go unnoticed there. These counts must change together with the enumerations.
  EXPECT_EQ(enumValues<SyncFailureKind>().size(), 14);
  EXPECT_EQ(enumValues<TosserDialect>().size(), 8);
}

TEST(SyncTypes, FailureTextAndStateCopies) {
  // The fourth argument adds the "waiting for" part; without it, as in the next case, the text
  // goes straight from the phase to the message.
  EXPECT_EQ(SyncFailure(SyncFailureKind::authRejected, SyncPhase::authenticating,
                        rt("bad password"), rt("M_OK"))
                .toString(),
            rt("SyncFailure(authRejected, authenticating, waiting for M_OK: bad password)"));
  EXPECT_EQ(SyncFailure(SyncFailureKind::hostLookup, SyncPhase::connecting, rt("no such host"))
                .toString(),
            rt("SyncFailure(hostLookup, connecting: no such host)"));
  EXPECT_NE(SyncFailure(SyncFailureKind::other, SyncPhase::sending, rt("x")),
            SyncFailure(SyncFailureKind::other, SyncPhase::sending, rt("x"), rt("")));

  const SyncState& never = SyncState::neverSynced();
  EXPECT_EQ(never.lastSyncAt(), std::nullopt);
  EXPECT_EQ(never.lastFailure(), std::nullopt);
  // Both checks are needed, since empty() is also true for a JSON null or an empty array.
  EXPECT_TRUE(never.transportData().is_object() && never.transportData().empty());

  SyncState::Fields f;
  f.lastSyncOk = false;
  f.lastAuth = AuthMechanism::cramSha1;
  f.lastFailure = SyncFailure(SyncFailureKind::remoteBusy, SyncPhase::handshake, rt("busy"));
  const SyncState st(f);
  // Only the transport data is replaced; the result, mechanism and failure of the last sync carry
  // over.
  const SyncState copied = st.copyWith(Json{{"imapFolderState", 3}});
  EXPECT_EQ(copied.transportData().dump(), "{\"imapFolderState\":3}");
  EXPECT_EQ(copied.lastSyncOk(), false);
  EXPECT_EQ(copied.lastAuth(), AuthMechanism::cramSha1);
  EXPECT_EQ(copied.lastFailure(), f.lastFailure);
  // Here nullopt does not mean "keep": it resets the transport data to an empty object.
  EXPECT_EQ(st.copyWith(std::nullopt).transportData().dump(), "{}");
  EXPECT_THROW(st.copyWith(Json::array()), ArgumentError);
}

TEST(SyncTypes, TransportDataSharedAndAsText) {
  // Copies of a state share one value; a state made from a text keeps the text and reads its
  // tree only when asked (a text that is no JSON fails then, not before).
  SyncState::Fields f;
  f.transportData = Json{{"imapFolderState", Json::object()}};
  const SyncState st(f);
  const SyncState copied = st;
  // Comparing addresses, not contents, proves that the copy shares the tree; a deep copy would
  // also have equal contents.
  EXPECT_EQ(&copied.transportData(), &st.transportData());
  EXPECT_EQ(st.fields().transportData.text(), QByteArray("{\"imapFolderState\":{}}"));

  const SharedJson text = SharedJson::fromText("{\"a\":[1,\"x\"]}");
  const SyncState fromText = st.copyWith(text);
  EXPECT_EQ(fromText.fields().transportData.text(), QByteArray("{\"a\":[1,\"x\"]}"));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(fromText.transportData(), (Json{{"a", Json::array({1, "x"})}}));
  EXPECT_EQ(text, (Json{{"a", Json::array({1, "x"})}}));

  // Malformed text passes the copy and fails with FormatError only when the tree is read. An array
  // is refused by copyWith itself, so callers must expect errors at both points.
  const SyncState broken = st.copyWith(SharedJson::fromText("{oops"));
  EXPECT_THROW(broken.transportData(), FormatError);
  EXPECT_THROW(st.copyWith(SharedJson::fromText("[1]")), ArgumentError);
}

TEST(EnsureSentGroup, FindsAnExistingGroupOfAnyKindInAnyCase) {
  RtFakeGroups groups;
  groups.add(rtGroup(2, "Sent", GroupKind::sent));  // another server's
  // The match ignores both case and kind, but not the server: the other server's group has the
  // exact name and is still passed over.
  const qint64 mine = groups.add(rtGroup(1, "SENT", GroupKind::echo));
  EXPECT_EQ(lw::testing::awaitTask(ensureSentGroup(groups, 1)), mine);
  EXPECT_EQ(groups.insertCalls(), 0);
  EXPECT_EQ(groups.rows().size(), 2);
}

TEST(EnsureSentGroup, CreatesTheGroupWithItsFields) {
  RtFakeGroups groups;
  groups.add(rtGroup(2, "Sent", GroupKind::sent));
  const qint64 id = lw::testing::awaitTask(ensureSentGroup(groups, 1));
  const auto g = lw::testing::awaitTask(groups.getById(id));
  // Must be an ASSERT, as the lines below dereference the result.
  ASSERT_TRUE(g);
  EXPECT_EQ(g->serverId(), 1);
  EXPECT_EQ(g->name(), rt("Sent"));
  EXPECT_EQ(g->description(), rt(""));
  EXPECT_EQ(g->kind(), GroupKind::sent);
  EXPECT_TRUE(g->subscribed());
  EXPECT_TRUE(g->visible());
  EXPECT_FALSE(g->purgeRead());
  EXPECT_EQ(g->filterId(), std::nullopt);
  EXPECT_EQ(g->keepDaysOverride(), std::nullopt);
  EXPECT_EQ(g->keepCountOverride(), std::nullopt);
  EXPECT_EQ(g->purgedAt(), std::nullopt);
  EXPECT_EQ(g->notifyOverride(), std::nullopt);
  EXPECT_EQ(g->charsetOverride(), std::nullopt);
  EXPECT_EQ(g->templateIdOverride(), std::nullopt);
  EXPECT_EQ(g->descriptionOverride(), std::nullopt);
  // A second call finds it.
  EXPECT_EQ(lw::testing::awaitTask(ensureSentGroup(groups, 1)), id);
  // One insert for two calls shows that the second found the first one's group. Rows placed with
  // add() are not counted.
  EXPECT_EQ(groups.insertCalls(), 1);
}

TEST(EnsureSentGroup, AnInsertBeatenByAnotherCallerAnswersWithTheirGroup) {
  RtFakeGroups groups;
  qint64 theirs = 0;
  // Stands in for a second caller: just before the insert goes through, a group with the same name
  // in another case appears on the same server.
  groups.beforeInsert = [&](RtFakeGroups& repo) {
    repo.beforeInsert = nullptr;
    theirs = repo.add(rtGroup(1, "sent", GroupKind::sent));
  };
  const qint64 id = lw::testing::awaitTask(ensureSentGroup(groups, 1));
  // Shows that the hook really ran; otherwise the race would not have been exercised.
  EXPECT_NE(theirs, 0);
  EXPECT_EQ(id, theirs);
  EXPECT_EQ(groups.rows().size(), 1);
}

TEST(EnsureSentGroup, AFailedInsertWithoutAGroupStillFails) {
  // Lookups still come from the fake and find nothing, so after the failed insert there is no
  // group to answer with and the error has to reach the caller.
  class Refusing : public RtFakeGroups {
   public:
    QCoro::Task<qint64> upsert(Group) override {
      throw StateError(QStringLiteral("read-only store"));
      // Never reached, but co_return makes this function a coroutine, so the exception is kept in
      // the task and rethrown when it is awaited, not thrown by the call itself.
      co_return 0;
    }
  } groups;
  try {
    lw::testing::awaitTask(ensureSentGroup(groups, 1));
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), rt("read-only store"));
  }
}

TEST(NodelistNetwork, NormalizeDomain) {
  struct Case {
    const char* text;
    const char* domain;  // nullptr: rejected
  };
  // Text is trimmed and lowercased, and may hold up to 32 characters. Windows device names are
  // refused by the part before the first dot: "com1.x" fails on com1 and "lpt9.net.org" on lpt9,
  // while com0, com10 and nul_net are not device names and pass.
  const Case cases[] = {
      {"  FidoNet ", "fidonet"},
      {"f", "f"},
      {"fsx_net-2.org", "fsx_net-2.org"},
      {"a234567890123456789012345678901b", "a234567890123456789012345678901b"},  // 32
      {"a2345678901234567890123456789012c", nullptr},                            // 33
      {"-fido", nullptr},
      {"fido.", nullptr},
      {"fido net", nullptr},
      {"fido/net", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"nul", nullptr},
      {"NUL", nullptr},
      {"com1.x", nullptr},
      {"lpt9.net.org", nullptr},
      {"aux", nullptr},
      {"com0", "com0"},
      {"com10", "com10"},
      {"nul_net", "nul_net"},
      {"con-net", "con-net"},
  };
  for (const Case& c : cases) {
    const auto got = NodelistNetwork::normalizeDomain(rt(c.text));
    // A null pointer must not go through rt: QString::fromUtf8 makes a null string of it, which is
    // still a value and would not equal the absent result.
    if (c.domain) {
      EXPECT_EQ(got, rt(c.domain)) << c.text;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.text;
    }
  }
}
