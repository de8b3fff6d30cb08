// The rules behind the composer's side views and the drafts and templates screens, without
// widgets: the footer a draft gets on send and its summary, the attribute switches and their
// description, the lookup's choice of network, its hits and what a pick changes, the drafts'
// order and row texts, and the templates' names, refusals, tokens and preview.
#include <gtest/gtest.h>

#include "backend/compose/address_lookup.h"
#include "backend/compose/compose_attributes.h"
#include "backend/compose/compose_footer.h"
#include "backend/compose/compose_templates_logic.h"
#include "backend/compose/drafts_rows.h"
#include "backend/l10n/app_localizations.h"
#include "core/model/attr_word.h"
#include "core/model/wire_identity.h"
#include "nodelist/index.h"
#include "nodelist/parser.h"

namespace lw {
namespace compose_side_views_test {

const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// A given address has to parse, because the result is dereferenced straight away. Leaving the
// address out gives a server without a node identity, which several tests below use to show that
// no origin is made.
ServerConfig server(qint64 id, ServerKind kind, std::optional<QString> address, QString user = {},
                    std::optional<QString> uplink = std::nullopt) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = u"S"_qs + QString::number(id);
  f.kind = kind;
  f.userName = std::move(user);
  if (address) f.identity = NodeIdentity(*FtnAddress::tryParse(*address));
  if (uplink) f.uplink = FtnAddress::tryParse(*uplink);
  return ServerConfig(f);
}

// The group always names server 1, yet the footer tests also resolve it for servers 2 and 9. The
// server id passed to resolve() therefore decides the outcome, not the group's own server.
Group group(GroupKind kind) {
  Group::Fields f;
  f.id = 5;
  f.serverId = 1;
  f.name = u"FIDO.TEST"_qs;
  f.kind = kind;
  return Group(f);
}

// The three texts between name and signature stay empty, so anything in a resolved footer comes
// from the signature, the origin or the server.
ComposeTemplate withTexts(QString signature, QString origin = {}) {
  return ComposeTemplate(1, u"T"_qs, {}, {}, {}, std::move(signature), std::move(origin), true);
}

// Built from appWireIdent() instead of a literal, so the expected line follows the program's own
// identification when that changes.
QString tearline() {
  return u"--- "_qs + appWireIdent();
}

// A network counts as installed through its current file, so leaving that field unset is what
// makes the uninstalled case.
NodelistNetwork network(QString domain, bool enabled = true, bool installed = true) {
  NodelistNetwork::Fields f;
  f.domain = std::move(domain);
  f.enabled = enabled;
  if (installed) f.currentFile = u"nodelist.001"_qs;
  return NodelistNetwork(f);
}

TEST(ComposeFooterRules, WhatEachKindOfMessageGets) {
  // Server 1 is an FTN point with an identity, server 2 is NNTP with none. The last argument of
  // each resolve() call picks between them.
  const QList<ServerConfig> servers{server(1, ServerKind::ftn, u"2:9999/999.1"_qs, u"Jane"_qs),
                                    server(2, ServerKind::nntp, std::nullopt)};
  // The signature ends in three line breaks and the origin has blanks on both sides, so the exact
  // comparisons below also prove the trimming.
  const ComposeTemplate t = withTexts(u"-- Jane\n\n\n"_qs, u"  My point  "_qs);
  // Netmail: signature and tearline; the signature's trailing empty lines are no lines.
  const auto netmail = ComposeFooter::resolve(servers, group(GroupKind::netmail), t, false, 1);
  ASSERT_TRUE(netmail);
  EXPECT_EQ(netmail->signature, QStringList{u"-- Jane"_qs});
  EXPECT_EQ(netmail->tearline, tearline());
  EXPECT_FALSE(netmail->origin);
  // The summary counts the signature's lines after trimming: "-- Jane" followed by three line
  // breaks is one line, hence the singular "1 line".
  EXPECT_EQ(composeFooterSummary(en(), netmail),
            u"Appended when sent: signature (1 line) \u00B7 tearline"_qs);
  // Echo: all three; the origin of a point carries its point.
  const auto echo = ComposeFooter::resolve(servers, group(GroupKind::echo), t, false, 1);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->origin, u" * Origin: My point (2:9999/999.1)"_qs);
  // The parts come in the order signature, tearline, origin, each on its own line, with no line
  // break after the last.
  EXPECT_EQ(echo->previewText(),
            u"-- Jane\n"_qs + tearline() + u"\n * Origin: My point (2:9999/999.1)"_qs);
  // NNTP: the signature only; left out, nothing at all.
  const auto news = ComposeFooter::resolve(servers, group(GroupKind::echo), t, false, 2);
  ASSERT_TRUE(news);
  EXPECT_FALSE(news->tearline);
  EXPECT_FALSE(news->origin);
  // Leaving the footer out still returns a value, only an empty one, and its summary is absent. An
  // unknown server or a missing template returns no value at all, so callers can tell the two
  // apart.
  const auto omitted = ComposeFooter::resolve(servers, group(GroupKind::echo), t, true, 2);
  ASSERT_TRUE(omitted);
  EXPECT_TRUE(omitted->isEmpty());
  EXPECT_FALSE(composeFooterSummary(en(), omitted));
  // Unknown server or no template: none.
  EXPECT_FALSE(ComposeFooter::resolve(servers, group(GroupKind::echo), t, false, 9));
  // Server 1 is known here, but without a template not even the tearline is produced.
  EXPECT_FALSE(ComposeFooter::resolve(servers, group(GroupKind::echo), std::nullopt, false, 1));
  // Three lines count as three.
  const auto three =
      ComposeFooter::resolve(servers, std::nullopt, withTexts(u"a\nb\nc"_qs), false, 2);
  // The footer was resolved without a group, which is enough for an NNTP server to get its
  // signature.
  EXPECT_EQ(composeFooterSummary(en(), three), u"Appended when sent: signature (3 lines)"_qs);
}

// The template has no origin text of its own, so the origin falls back to the user name, and
// without one to "Sysop" for a node or "Point" for an address with a point number. For example
// 2:9999/999 gives "Sysop" and 2:9999/999.1 gives "Point".
TEST(ComposeFooterRules, OriginNamesAndAddresses) {
  struct Case {
    std::optional<QString> address;
    QString user;
    std::optional<QString> origin;
  };
  const QList<Case> cases{
      {u"2:9999/999"_qs, u"Jane Doe"_qs, u" * Origin: Jane Doe (2:9999/999)"_qs},
      {u"2:9999/999"_qs, QString(), u" * Origin: Sysop (2:9999/999)"_qs},
      {u"2:9999/999.1"_qs, QString(), u" * Origin: Point (2:9999/999.1)"_qs},
      {std::nullopt, u"Jane"_qs, std::nullopt},  // no node identity: no origin
  };
  for (const Case& c : cases) {
    const QList<ServerConfig> servers{server(1, ServerKind::ftn, c.address, c.user)};
    const auto footer =
        ComposeFooter::resolve(servers, group(GroupKind::echo), withTexts({}), false, 1);
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->origin, c.origin) << c.user.toStdString();
    // Holds for the last row too: a missing identity removes the origin but not the tearline.
    EXPECT_EQ(footer->tearline, tearline());
  }
}

TEST(ComposeAttributeRules, SwitchesAndDescription) {
  // Finds a switch by name and not by position, so a change in the dialog's order breaks only the
  // order check at the end. An unknown name yields a default choice and no error, so names must be
  // spelled exactly.
  const auto choice = [](const QString& name) {
    for (const AttributeChoice& c : attributeChoices()) {
      if (c.name == name) return c;
    }
    return AttributeChoice{};
  };
  AttributeValues v{AttrWord::kPrivate, {}};
  EXPECT_EQ(attributesDescription(v.attrs, v.flags), u"Pvt"_qs);
  // An update request implies a file request, so switching it on sets both bits. The link runs one
  // way: switching the update request off again clears only its own bit.
  v = v.switched(choice(u"file-update-request"_qs), true);
  EXPECT_TRUE(v.attrs & AttrWord::kFileRequest);
  v = v.switched(choice(u"file-update-request"_qs), false);
  EXPECT_TRUE(v.attrs & AttrWord::kFileRequest);  // File request stays
  v = v.switched(choice(u"file-update-request"_qs), true);
  // In the other direction, an update request cannot stand without the file request, so switching
  // the latter off clears both.
  v = v.switched(choice(u"file-request"_qs), false);
  // Masked to the two bits, because the private bit set at the start is still there.
  EXPECT_EQ(v.attrs & (AttrWord::kFileRequest | AttrWord::kFileUpdateRequest), 0);
  // Bits and tokens the dialog does not offer pass through every switch.
  AttributeValues other{AttrWord::kSent | AttrWord::kIsReturnReceipt, {u"XYZ"_qs}};
  // Switching direct on and off again must leave nothing behind; the flag set is compared further
  // down and holds only "XYZ".
  other = other.switched(choice(u"direct"_qs), true).switched(choice(u"direct"_qs), false);
  other = other.switched(choice(u"crash"_qs), true);
  EXPECT_EQ(other.attrs, AttrWord::kSent | AttrWord::kIsReturnReceipt | AttrWord::kCrash);
  EXPECT_EQ(other.flags, QSet<QString>{u"XYZ"_qs});
  // Names of the attribute bits are joined by blanks, then a middle dot separates them from the
  // tokens, with "DIR" shown as "Dir".
  EXPECT_EQ(attributesDescription(AttrWord::kPrivate | AttrWord::kCrash, {u"DIR"_qs}),
            u"Pvt Crash \u00B7 Dir"_qs);
  // With nothing set there is no description at all, as opposed to an empty text.
  EXPECT_FALSE(attributesDescription(0, {}));
  // The dialog's order and sections.
  QStringList names;
  for (const AttributeChoice& c : attributeChoices()) names << c.name;
  EXPECT_EQ(names,
            (QStringList{u"private"_qs, u"crash"_qs, u"hold"_qs, u"direct"_qs, u"immediate"_qs,
                         u"kill-sent"_qs, u"return-receipt"_qs, u"read-confirmation"_qs,
                         u"audit"_qs, u"file-request"_qs, u"file-update-request"_qs}));
}

TEST(AddressLookupRules, NetworkChoice) {
  const QList<NodelistNetwork> all{network(u"amiganet"_qs), network(u"fidonet"_qs),
                                   network(u"fsxnet"_qs), network(u"othernet"_qs, false),
                                   network(u"zeronet"_qs, true, false)};
  const QList<NodelistNetwork> candidates = lookupNetworkCandidates(all);
  ASSERT_EQ(candidates.size(), 3);  // disabled and uninstalled ones are no candidates
  struct Case {
    std::optional<QString> primary;
    std::optional<QString> uplink;
    QString domain;
  };
  // The order of preference is the server's own domain, the uplink's domain, then "fidonet". In
  // the first row both domains are candidates and the server's own wins. In the last row "nowhere"
  // matches no candidate, so the choice falls through to "fidonet".
  const QList<Case> cases{
      {u"21:1/100@fsxnet"_qs, u"2:5020/1@amiganet"_qs, u"fsxnet"_qs},
      {u"21:1/100"_qs, u"21:1/1@fsxnet"_qs, u"fsxnet"_qs},  // the uplink's domain
      {u"21:1/100"_qs, u"21:1/1"_qs, u"fidonet"_qs},        // neither: "fidonet"
      {u"21:1/100@nowhere"_qs, std::nullopt, u"fidonet"_qs},
  };
  for (const Case& c : cases) {
    const auto chosen =
        chooseLookupNetwork(server(1, ServerKind::ftn, c.primary, {}, c.uplink), candidates);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->domain(), c.domain) << c.primary->toStdString();
  }
  // Without "fidonet" the first by domain.
  EXPECT_EQ(
      chooseLookupNetwork(std::nullopt, {network(u"amiganet"_qs), network(u"fsxnet"_qs)})->domain(),
      u"amiganet"_qs);
  // Without candidates there is nothing to fall back on, so no network is chosen.
  EXPECT_FALSE(chooseLookupNetwork(std::nullopt, {}));
}

TEST(AddressLookupRules, HitsEntriesAndApplication) {
  // Zone 2 and host 5020 come first so that the numbered lines become nodes 2:5020/1 to
  // 2:5020/250. Underscores stand for blanks in the list, which is why the expected names below
  // contain blanks. Neither heading line contains "ivan", so only the 250 nodes can match.
  QByteArray text =
      ";A test list\r\nZone,2,Zone_Two,Somewhere,Zed_Sysop,-Unpublished-,300\r\n"
      "Host,5020,Net_Host,Moscow,Host_Sysop,-Unpublished-,300\r\n";
  for (int n = 1; n <= 250; ++n) {
    text +=
        "," + QByteArray::number(n) + ",Node_System,Moscow_Area,Ivan_Petrov,-Unpublished-,300\r\n";
  }
  // The hits below are plain pointers, so the index is kept in a named variable that lives to the
  // end of the test.
  const NodelistIndex index(
      NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet")).parse(text));
  // The query is in lower case while the list has "Ivan", so the match ignores case.
  const QList<const NodelistEntry*> hits = lookupNodelistHits(index, u"ivan"_qs);
  ASSERT_EQ(hits.size(), kLookupNodelistHitLimit);
  EXPECT_EQ(hits.first()->address().format(), u"2:5020/1"_qs);
  // All 250 nodes match, and the result stops at the limit of 200 while keeping the order of the
  // node numbers, so the last hit is node 200.
  EXPECT_EQ(hits.last()->address().format(), u"2:5020/200"_qs);
  // A query of blanks is treated as empty and finds nothing, where a plain substring search for an
  // empty text would match every entry.
  EXPECT_TRUE(lookupNodelistHits(index, u"   "_qs).isEmpty());
  const AddressBookEntry picked = lookupEntryOf(*hits.first());
  EXPECT_EQ(picked.id(), 0);
  EXPECT_EQ(picked.name(), u"Ivan Petrov"_qs);
  EXPECT_EQ(picked.routeFlavor(), RouteFlavor::normal);
  EXPECT_EQ(lookupNodeSubtitle(*hits.first()), u"2:5020/1 \u00B7 Node System, Moscow Area"_qs);

  // Echo: the name only; netmail: the address and the flavour; no address empties the field.
  EXPECT_EQ(lookupApplication(picked, GroupKind::echo), (LookupApplication{u"Ivan Petrov"_qs}));
  // The same pick fills all three values for netmail, while for echo the address and flavour stay
  // at their defaults.
  EXPECT_EQ(lookupApplication(picked, GroupKind::netmail),
            (LookupApplication{u"Ivan Petrov"_qs, u"2:5020/1"_qs, RouteFlavor::normal}));
  // An entry with an e-mail address but no FTN address. For netmail it yields an empty string as
  // the address, not an absent one, and that is what clears a previously filled field; the flavour
  // still applies.
  AddressBookEntry::Fields f;
  f.name = u"Mail Only"_qs;
  f.email = u"m@example.org"_qs;
  f.routeFlavor = RouteFlavor::direct;
  const AddressBookEntry mailOnly(f);
  EXPECT_EQ(lookupApplication(mailOnly, GroupKind::netmail),
            (LookupApplication{u"Mail Only"_qs, QString(), RouteFlavor::direct}));
  // The contact line shows the e-mail address when there is no FTN address to show.
  EXPECT_EQ(lookupContactLine(mailOnly), u"m@example.org"_qs);
  EXPECT_EQ(lookupContactLine(picked), u"2:5020/1"_qs);
}

TEST(DraftRowRules, OrderAndTexts) {
  // Server and group are the same for each draft, so sorting can depend only on the save time and
  // the id.
  const auto draft = [](qint64 id, std::optional<QDateTime> saved, QString subject = {},
                        QString to = {}) {
    Draft::Fields f;
    f.id = id;
    f.serverId = 1;
    f.groupId = 5;
    f.subject = std::move(subject);
    f.to = MessageAddressee(std::move(to), std::nullopt, std::nullopt);
    f.savedAt = saved;
    return Draft(f);
  };
  // A fixed instant keeps the order independent of the clock.
  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  const QList<Draft> sorted = draftsNewestFirst(
      {draft(1, t0), draft(2, std::nullopt), draft(3, t0.addSecs(60)), draft(4, t0.addSecs(-60))});
  QList<qint64> ids;
  for (const Draft& d : sorted) ids << d.id();
  // Draft 3 is a minute newer than draft 1 and draft 4 a minute older; draft 2 was never saved and
  // goes last.
  EXPECT_EQ(ids, (QList<qint64>{3, 1, 4, 2}));
  const Draft bare = draft(2, std::nullopt);
  EXPECT_EQ(draftRowTitle(en(), bare), u"(no subject)"_qs);
  const auto date = [](const QDateTime&) { return u"today"_qs; };
  // A missing recipient shows as "?", and with neither a group name nor a save time a single
  // ellipsis follows.
  EXPECT_EQ(draftRowSubtitle(en(), bare, std::nullopt, date),
            (QStringList{u"To ?"_qs, u"\u2026"_qs}));
  EXPECT_EQ(draftRowSubtitle(en(), draft(1, t0, u"Hi"_qs, u"Bob"_qs), u"FIDO.TEST"_qs, date),
            (QStringList{u"To Bob"_qs, u"FIDO.TEST"_qs, u"today"_qs}));
}

TEST(TemplateRules, NamesDigestsAndRefusals) {
  // A taken name gets a number appended, starting at 2. The existing "(copy)" is plain text here
  // and is neither parsed nor replaced.
  EXPECT_EQ(uniqueTemplateName(u"Default (copy)"_qs, {u"Default"_qs, u"Default (copy)"_qs}),
            u"Default (copy) (2)"_qs);
  EXPECT_EQ(uniqueTemplateName(u"Default (copy)"_qs, {u"default (COPY)"_qs}),
            u"Default (copy) (2)"_qs);
  // Numbered candidates are compared without regard to case as well: "(2)" is blocked by its
  // lower-case twin, so the result is "(3)".
  EXPECT_EQ(
      uniqueTemplateName(u"Default (copy)"_qs, {u"Default (copy)"_qs, u"default (copy) (2)"_qs}),
      u"Default (copy) (3)"_qs);
  // Only A to Z fold: Cyrillic case differs.
  EXPECT_EQ(uniqueTemplateName(u"Шаблон"_qs, {u"шаблон"_qs}), u"Шаблон"_qs);
  EXPECT_EQ(uniqueTemplateName(u"Fresh"_qs, {u"Default"_qs}), u"Fresh"_qs);

  // The digest takes the first line of each filled text, trimmed, and joins them with a middle
  // dot. "second" and the second signature line are dropped, and "-- " loses its blank.
  EXPECT_EQ(templateDigest(ComposeTemplate(1, u"T"_qs, u"  Hello {to}!\nsecond"_qs, {}, {},
                                           u"-- \nJane"_qs, {}, false)),
            u"Hello {to}! \u00B7 --"_qs);
  EXPECT_EQ(templateDigest(ComposeTemplate()), QString());

  // The users are listed as servers, then groups, then the number of drafts.
  const ComposeTemplateUsers users{{u"S1"_qs, u"S2"_qs}, {u"S1 \u203A G"_qs}, 3};
  EXPECT_EQ(templateDeleteRefusal(en(), u"T"_qs, false, users),
            u"\u201CT\u201D is still used by: S1, S2, S1 \u203A G, 3 drafts"_qs);
  // The same users are passed again, which shows that being the default is checked first and hides
  // the list of users.
  EXPECT_EQ(
      templateDeleteRefusal(en(), u"T"_qs, true, users),
      u"The default template cannot be deleted \u2014 make another one the default first."_qs);
}

TEST(TemplateRules, TokensCollectingAndOrigin) {
  EXPECT_EQ(templateTokenChips().size(), 9);
  EXPECT_EQ(templateTokenChips().first(), u"{to}"_qs);
  // A selection is replaced; no valid selection appends; the caret stands after the token.
  EXPECT_EQ(insertTemplateToken(u"Hi NAME!"_qs, 3, 7, u"{from}"_qs),
            (TokenInsertion{u"Hi {from}!"_qs, 9}));
  EXPECT_EQ(insertTemplateToken(u"Hi "_qs, -1, -1, u"{to_first}"_qs),
            (TokenInsertion{u"Hi {to_first}"_qs, 13}));
  // An empty selection is valid and inserts at the caret: 2 plus 4 characters gives 6.
  EXPECT_EQ(insertTemplateToken(u"ab"_qs, 2, 2, u"{to}"_qs), (TokenInsertion{u"ab{to}"_qs, 6}));

  // Name and origin are trimmed on both sides, but the message texts only at the end: "  Hi" keeps
  // its indent while the blank lines after it go.
  const ComposeTemplate t = collectTemplate(
      7, {u"  Name "_qs, u"  Hi\n  \n"_qs, u"R  "_qs, u"Q\t"_qs, u"Sig\n\n"_qs, u" O "_qs});
  EXPECT_EQ(
      t, ComposeTemplate(7, u"Name"_qs, u"  Hi"_qs, u"R"_qs, u"Q"_qs, u"Sig"_qs, u"O"_qs, false));

  EXPECT_EQ(templateOriginExample({}, {}), u" * Origin: Point (2:9999/999.1)"_qs);
  // An NNTP server lends its user name, but having no address it leaves the sample address in
  // place.
  EXPECT_EQ(templateOriginExample({server(1, ServerKind::nntp, std::nullopt, u"Nina"_qs)}, {}),
            u" * Origin: Nina (2:9999/999.1)"_qs);
  // The typed origin, trimmed, wins over the user name, and the FTN server supplies its real
  // address.
  EXPECT_EQ(templateOriginExample({server(1, ServerKind::ftn, u"2:5020/9"_qs, u"Jane"_qs)},
                                  u" Far away "_qs),
            u" * Origin: Far away (2:5020/9)"_qs);
}

TEST(TemplateRules, PreviewLines) {
  // Only the reply greeting and the signature are filled, so each line of the preview can be
  // traced to one of them, to the sample message or to the server.
  const ComposeTemplate t(1, u"T"_qs, {}, u"Hello, {to_first|All}!"_qs, {}, u"-- \nJane  "_qs, {},
                          false);
  const QDateTime now(QDate(2024, 3, 5), QTime(14, 7));
  const QList<ServerConfig> ftn{server(1, ServerKind::ftn, u"2:5020/9.3"_qs, u"Jane Doe"_qs)};
  // {to_first|All} becomes the first name of the sample correspondent; the text after the bar is
  // used only when the message goes to All. The quote prefix is made of the same person's
  // initials. With no origin in the template, the server's user name fills that line.
  EXPECT_EQ(templatePreviewLines(en(), t, ftn, ReplyReMode::off, false, now),
            (QStringList{u"Hello, Alex!"_qs, QString(), u"Alex Example wrote:"_qs, QString(),
                         u" AE> This is what the quoted message"_qs,
                         u" AE> looks like under your reply greeting."_qs, QString(),
                         u"Your answer goes here."_qs, QString(), u"--"_qs, u"Jane"_qs, tearline(),
                         u" * Origin: Jane Doe (2:5020/9.3)"_qs}));
  // To All; no FTN server: no tearline or origin; an empty greeting leaves no gap.
  const QStringList toAll = templatePreviewLines(en(), t, {}, ReplyReMode::off, true, now);
  EXPECT_EQ(toAll.first(), u"Hello, All!"_qs);
  EXPECT_EQ(toAll.last(), u"Jane"_qs);
  const QStringList bare =
      templatePreviewLines(en(), ComposeTemplate(), {}, ReplyReMode::off, false, now);
  // The empty greeting adds no blank line before the attribution, and the empty signature none
  // after the answer.
  EXPECT_EQ(bare.first(), u"Alex Example wrote:"_qs);
  EXPECT_EQ(bare.last(), u"Your answer goes here."_qs);
  // Without a quote header the attribution speaks the language of the preview.
  const QStringList russian = templatePreviewLines(
      lookupAppLocalizations(u"ru"_qs), ComposeTemplate(), {}, ReplyReMode::off, false, now);
  // The sample correspondent's name is localized along with the verb.
  EXPECT_EQ(russian.first(), u"Алексей Примеров пишет:"_qs);
}

}  // namespace compose_side_views_test
}  // namespace lw
