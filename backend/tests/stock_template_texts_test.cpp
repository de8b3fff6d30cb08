// The texts a template says until the user writes their own follow the user-interface language:
// the stock greeting of a stored template (seeded, or kept from another language) and the
// attribution of a reply whose template has no quote header. What the user wrote stays.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/stock_template_texts.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/tests/test_backend_platform.h"
#include "core/compose/compose_service.h"
#include "core/compose/compose_template.h"
#include "core/ports/repositories.h"
#include "testing/async_testing.h"

namespace lw {
namespace stock_template_texts_test {

using testing::runTask;

const AppLocalizations& texts(const char* language) {
  return lookupAppLocalizations(QString::fromLatin1(language));
}

// Only the two greetings vary; id, name, signature and the rest are fixed. Comparing whole
// templates therefore also shows whether any other field was changed by mistake.
ComposeTemplate withGreetings(const QString& greeting, const QString& replyGreeting) {
  return ComposeTemplate(3, u"Default"_qs, greeting, replyGreeting, {}, u"-- \nPat"_qs, {}, true);
}

TEST(StockTemplateTexts, TheStockTextsInEachLanguage) {
  struct Case {
    const char* language;
    QString greeting;
    QString attribution;
  };
  // The words in braces are placeholders and stay the same in each language; only the text around
  // them is translated.
  const QList<Case> cases{
      {"ca", u"Hola, {to_first|All}!"_qs, u"{from} va escriure:"_qs},
      {"en", u"Hello, {to_first|All}!"_qs, u"{from} wrote:"_qs},
      {"es", u"¡Hola, {to_first|All}!"_qs, u"{from} escribió:"_qs},
      {"nl", u"Hallo, {to_first|All}!"_qs, u"{from} schreef:"_qs},
      {"ru", u"Привет, {to_first|All}!"_qs, u"{from} пишет:"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(stockGreeting(texts(c.language)), c.greeting);
    EXPECT_EQ(stockAttribution(texts(c.language)), c.attribution);
    // isStockGreeting() is not told a language, so it has to know the stock text of each one. That
    // is what lets a template left in Russian be recognised when the interface is Dutch.
    EXPECT_TRUE(isStockGreeting(c.greeting));
  }
  // The program's first template greets in English until the language says otherwise.
  EXPECT_EQ(ComposeTemplate::seededDefault().greeting(), stockGreeting(texts("en")));
  EXPECT_EQ(ComposeTemplate::seededDefault().replyGreeting(), stockGreeting(texts("en")));
}

TEST(StockTemplateTexts, OnlyAStockGreetingFollowsTheLanguage) {
  const QString en = stockGreeting(texts("en"));
  const QString ru = stockGreeting(texts("ru"));
  const QString nl = stockGreeting(texts("nl"));
  struct Case {
    const char* what;
    ComposeTemplate stored;
    const char* language;
    // Empty when the template needs no change, so a caller can tell that there is nothing to
    // store.
    std::optional<ComposeTemplate> expected;
  };
  // The two greetings are judged separately: with one edited, the other still follows the
  // language. Only the whole text counts as stock, so even the single space put before the English
  // greeting makes it an edit. Empty greetings are a choice as well and are not filled in.
  const QList<Case> cases{
      {"the seeded English template in Russian", withGreetings(en, en), "ru",
       withGreetings(ru, ru)},
      {"a Russian one in Dutch", withGreetings(ru, ru), "nl", withGreetings(nl, nl)},
      {"already in the language", withGreetings(ru, ru), "ru", std::nullopt},
      {"an edited reply greeting stays", withGreetings(en, u"Hi {to}"_qs), "ru",
       withGreetings(ru, u"Hi {to}"_qs)},
      {"an edited greeting stays", withGreetings(u"Здорово, {to_first}!"_qs, en), "ru",
       withGreetings(u"Здорово, {to_first}!"_qs, ru)},
      {"a stock greeting with more after it is an edit",
       withGreetings(en + u"\n\nHow are you?"_qs, u" "_qs + en), "ru", std::nullopt},
      {"no greetings at all", withGreetings({}, {}), "ru", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ComposeTemplate> followed =
        withStockGreetingsIn(c.stored, texts(c.language));
    EXPECT_EQ(followed, c.expected);
  }
}

// A backend as the program opens it, over one support directory, in the language of `prefs`.
struct Install {
  // One folder for each opening, so what one backend stored is there for the next.
  QTemporaryDir root;
  std::shared_ptr<PrefsStore> prefs =
      std::make_shared<PrefsStore>(std::make_shared<MemoryPrefsBackend>());

  // The language has to be set before the opening, because stored stock greetings are brought into
  // the current language while the backend opens.
  std::shared_ptr<AppBackend> open(AppLanguageChoice language) {
    runTask(prefs->setLanguage(language));
    return runTask(
        openAppBackend(prefs, false, testing::testBackendPlatform(root), programBackendJoins()));
  }
};

// Stores a server, a group and a message in that order, since each needs the id of the one before,
// and returns the message's id for prepareReply().
qint64 addEchoMessage(AppStorage& storage) {
  ServerConfig::Fields s;
  s.name = u"Uplink"_qs;
  s.kind = ServerKind::ftn;
  s.userName = u"Pat Point"_qs;
  s.identity = NodeIdentity(*FtnAddress::tryParse(u"2:5020/1042.7"_qs));
  s.uplink = FtnAddress::tryParse(u"2:5020/1042"_qs);
  const qint64 server = runTask(storage.servers->upsert(ServerConfig(s)));
  Group::Fields g;
  g.serverId = server;
  g.name = u"RU.MODEM"_qs;
  g.kind = GroupKind::echo;
  g.subscribed = true;
  g.visible = true;
  const qint64 group = runTask(storage.groups->upsert(Group(g)));
  // The sender's name feeds three parts of the expected reply: "Ann" in the greeting, "Ann Smith"
  // in the attribution and the initials "AS" in the quote prefix.
  IncomingMessage m(IncomingMessage::Fields{
      .envelope = {.from = MessageAddressee(u"Ann Smith"_qs, FtnAddress::tryParse(u"2:5020/2"_qs)),
                   .to = MessageAddressee(u"All"_qs),
                   .subject = u"Modem"_qs,
                   .arrivedAt = QDateTime(QDate(2024, 2, 1), QTime(8, 9, 10)).toUTC()},
      .serverId = server,
      .body = EncodedText(u"Hi there"_qs, QByteArray("Hi there"), u"CP866"_qs),
  });
  return runTask(storage.messages->insert(group, m, std::nullopt));
}

TEST(StockTemplateTexts, AReplyInTheRussianInterfaceGreetsAndAttributesInRussian) {
  Install install;
  {
    // A first start in English seeds the English template.
    auto english = install.open(AppLanguageChoice::en);
    const QList<ComposeTemplate> seeded = runTask(english->storage->composeTemplates->getAll());
    ASSERT_EQ(seeded.size(), 1);
    EXPECT_EQ(seeded[0].greeting(), u"Hello, {to_first|All}!"_qs);
    // Closed before the same folder is opened again in another language.
    runTask(english->close());
  }
  auto backend = install.open(AppLanguageChoice::ru);
  AppStorage& storage = *backend->storage;
  const QList<ComposeTemplate> followed = runTask(storage.composeTemplates->getAll());
  // Still one template: the second opening rewrote the stored one and did not seed a Russian one
  // beside it.
  ASSERT_EQ(followed.size(), 1);
  EXPECT_EQ(followed[0].greeting(), u"Привет, {to_first|All}!"_qs);
  EXPECT_EQ(followed[0].replyGreeting(), u"Привет, {to_first|All}!"_qs);
  // The name is not a stock text, so it stays English while both greetings change.
  EXPECT_EQ(followed[0].name(), u"Default"_qs);

  const qint64 id = addEchoMessage(storage);
  const Draft reply = runTask(backend->composeService->prepareReply(id));
  // The greeting comes from the stored template, now Russian. The attribution is not stored in it:
  // the template has no quote header, so the Russian "{from} пишет:" is used.
  EXPECT_EQ(reply.text(), u"Привет, Ann!\n\nAnn Smith пишет:\n\n AS> Hi there"_qs);

  // The user's own texts stay as written, in any language; the attribution of a template
  // without a quote header follows the language at once.
  ComposeTemplate own =
      followed[0].copyWith(std::nullopt, std::nullopt, std::nullopt, u"Hi {to_first}!"_qs);
  // Only the fourth argument of copyWith() is given, so the reply greeting becomes the user's own
  // while the main greeting stays the Russian stock text. Both halves are checked after the Dutch
  // opening below.
  runTask(storage.composeTemplates->upsert(own));
  // Changed while the backend is open. The attribution is looked up when a reply is prepared, so
  // the next reply already says "wrote:" without a restart.
  runTask(install.prefs->setLanguage(AppLanguageChoice::en));
  const Draft english = runTask(backend->composeService->prepareReply(id));
  EXPECT_EQ(english.text(), u"Hi Ann!\n\nAnn Smith wrote:\n\n AS> Hi there"_qs);
  runTask(backend->close());

  auto dutch = install.open(AppLanguageChoice::nl);
  const QList<ComposeTemplate> reopened = runTask(dutch->storage->composeTemplates->getAll());
  // One template again, so the upsert above replaced the stored one and did not add a second.
  ASSERT_EQ(reopened.size(), 1);
  // The stock greeting was last stored in Russian and now turns Dutch, so following does not
  // depend on having started from the seeded English text. The edited reply greeting beside it is
  // left alone.
  EXPECT_EQ(reopened[0].greeting(), u"Hallo, {to_first|All}!"_qs);
  EXPECT_EQ(reopened[0].replyGreeting(), u"Hi {to_first}!"_qs);
  runTask(dutch->close());
}

}  // namespace stock_template_texts_test
}  // namespace lw
