// Posting a file as UUE sections through the post dialog: the predicted count and the sections
// queued, the size refusals, the subject measured with the widest suffix, the netmail address
// hint, the server's lease (held by an exchange, and holding off an exchange), a failure in the
// middle of the series, declined terms; and screenshots of the dialog.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/files/uue_post_dialog.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/form_text_field.h"
#include "backend/l10n/app_localizations.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "sync/lease_guarded_transport.h"
#include "testing/one_server_repository.h"
#include "testing/virtual_time.h"

namespace lw {
namespace uue_post_dialog_test {

// Passes the wait on to the shared helper and returns whether `done` came true within `ms`. The
// result has to be checked, since a time-out gives false and raises no test failure of its own.
template <typename P>
bool settle(P done, int ms = 5000) {
  return lw::testing::settleUntil(done, ms);
}

using OneServer = lw::testing::OneServerRepository;

// Records the drafts it is given; the one numbered `failAt` (from 1) fails.
class QueueingCompose : public ComposeService {
 public:
  QList<Draft> queued;
  // Compared with the number of drafts already stored plus one: with 3, two drafts go in and the
  // next call throws. Zero never matches, so by default nothing fails. Clearing `queued` starts
  // the numbering again.
  int failAt = 0;
  // Called before the draft is stored or refused, so a test can look at the lease while the series
  // is still under way.
  std::function<void()> onQueue;
  QCoro::Task<Draft> prepareNew(qint64) override { throw StateError(u"unused"_qs); }
  QCoro::Task<Draft> prepareReply(qint64, ReplyOptions) override { throw StateError(u"unused"_qs); }
  QCoro::Task<Draft> prepareForward(qint64, qint64) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueForSend(Draft draft) override {
    if (onQueue) onQueue();
    if (failAt == queued.size() + 1) throw StateError(u"spool is full"_qs);
    queued.append(std::move(draft));
    co_return;
  }
};

// The id 4 is what makes the lease name `server_4` in the lease tests. The zone and net of the
// identity, 2:9999, complete the short address typed in the netmail test.
ServerConfig ftnServer() {
  ServerConfig::Fields f;
  f.id = 4;
  f.name = u"Point"_qs;
  f.identity = NodeIdentity(*FtnAddress::tryParse(u"2:9999/999.7"_qs));
  f.defaultCharset = u"CP866"_qs;
  return ServerConfig(f);
}

// The server id has to match `ftnServer()`, and the id 11 is the one the queued drafts are checked
// for. The kind decides whether the dialog has To and address fields to fill in.
Group groupOf(GroupKind kind) {
  Group::Fields f;
  f.id = 11;
  f.serverId = 4;
  f.name = kind == GroupKind::netmail ? u"NETMAIL"_qs : u"R50.FILES"_qs;
  f.kind = kind;
  return Group(f);
}

// Looks for the dialog among the descendants of visible top-level windows. `findChild` does not
// test the window itself, so a `UuePostDialog` shown as its own window, as in the screenshots, is
// not found. Null means that no post is waiting for an answer.
UuePostDialog* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* d = w->findChild<UuePostDialog*>()) return d;
  return nullptr;
}

// Each test calls `post`, which runs the whole posting coroutine against a recording compose
// service, a real lease store in a temporary directory and the real dialog. What came of it is
// read from `compose->queued`, `notices` and `durations`.
class UuePost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // Runs the post; `fill` answers the dialog (or leaves it to be cancelled by returning false).
  void post(qint64 size, Group group, std::function<bool(UuePostDialog&)> fill, bool terms = true,
            bool withLease = true) {
    // Only the notices and the terms counter start afresh with each post, so a test can compare
    // the whole notice list. `compose->queued` and `durations` keep growing until the test clears
    // them.
    notices.clear();
    termsAsked = 0;
    UuePostServices services;
    services.compose = compose;
    services.servers = std::make_shared<OneServer>(ftnServer());
    if (withLease) services.status.emplace(status);
    UuePostUi ui;
    ui.stillShown = [] { return true; };
    // The real dialog is shown over `host`. The coroutine stays suspended here until the dialog is
    // answered, which is why the code below has to find the window and click in it.
    ui.askDetails = [this](Group g, ServerConfig s, qint64 n, QString name) {
      return showUuePostDialog(&host, texts, std::move(g), std::move(s), n, std::move(name));
    };
    ui.acceptTerms = [this, terms]() -> QCoro::Task<bool> {
      ++termsAsked;
      co_return terms;
    };
    ui.show = [this](QString text, std::chrono::milliseconds duration) {
      notices.append(text);
      durations.append(duration);
    };
    QByteArray content(size, 'x');
    // Steps of 7 modulo 256 run through every byte value once per 256 bytes (0, 7, ... 252, 3,
    // ...), so the encoder gets more than one repeated letter.
    for (qint64 i = 0; i < size; ++i) content[i] = char(i * 7 % 256);
    bool done = false;
    // `done` is set only when the post returns normally. An exception leaves it false, and the
    // last wait of this function then fails after its time-out.
    auto run = [&]() -> QCoro::Task<> {
      auto queued = queueUueFile(services, texts, ui, content, group, u"my file.bin"_qs);
      co_await queued;
      done = true;
    };
    auto task = run();
    // A refused file finishes without a dialog, so the wait ends on either event and `fill` is
    // skipped if the post is already done. With a null `fill` nobody answers, so a dialog that did
    // appear would make the final wait fail.
    if (fill && settle([&] { return done || openDialog() != nullptr; }) && !done) {
      UuePostDialog* dialog = openDialog();
      // A `fill` that returns false leaves the dialog to be cancelled, also after a Confirm click
      // that was refused. The second lookup avoids clicking in a dialog that has closed meanwhile.
      if (!fill(*dialog) && openDialog()) dialog->cancelButton()->click();
    }
    // A fatal assertion leaves only this function; the calling test goes on with whatever was
    // recorded so far.
    ASSERT_TRUE(settle([&] { return done; }));
  }

  const AppLocalizations& texts = lookupAppLocalizations(u"en"_qs);
  QWidget host;
  QTemporaryDir dir;
  lw::testing::VirtualTime vt;
  // Built from `dir` and `vt`, so it has to be declared after both of them.
  SyncStatusDb status = SyncStatusDb::inDir(dir.path(), vt);
  std::shared_ptr<QueueingCompose> compose = std::make_shared<QueueingCompose>();
  QStringList notices;
  QList<std::chrono::milliseconds> durations;
  int termsAsked = 0;
};

// The usual `fill`: accepts the dialog as it was opened, and returns true so that `post` does not
// cancel it.
bool confirm(UuePostDialog& d) {
  d.confirmButton()->click();
  return true;
}

TEST_F(UuePost, SectionsQueuedBySize) {
  struct Case {
    qint64 size;
    QString info, button;
    QStringList subjects;
  };
  // A section takes 9000 bytes, 200 lines of 45, so 9000 is the last size with one message and
  // 9001 the first with two. Kilobytes are rounded up: 1 byte shows as 1 KB and 20000 / 1024 =
  // 19.5 as 20. The space in the file name becomes an underscore, and a single message gets no
  // [n/m] suffix.
  const Case cases[] = {
      {1, u"Encodes to 1 message (1 KB)"_qs, u"Queue 1 message"_qs, {u"my_file.bin"_qs}},
      {9000, u"Encodes to 1 message (9 KB)"_qs, u"Queue 1 message"_qs, {u"my_file.bin"_qs}},
      {9001,
       u"Encodes to 2 messages (9 KB total)"_qs,
       u"Queue 2 messages"_qs,
       {u"my_file.bin [1/2]"_qs, u"my_file.bin [2/2]"_qs}},
      {20000,
       u"Encodes to 3 messages (20 KB total)"_qs,
       u"Queue 3 messages"_qs,
       {u"my_file.bin [1/3]"_qs, u"my_file.bin [2/3]"_qs, u"my_file.bin [3/3]"_qs}},
  };
  for (const Case& c : cases) {
    compose->queued.clear();
    QString info, button;
    post(c.size, groupOf(GroupKind::echo), [&](UuePostDialog& d) {
      // The labels are copied while the dialog is open, because it is closed by the time `post`
      // returns. The `&` that marks the Alt letter is taken out before comparing.
      info = d.infoLabel()->text();
      button = d.confirmButton()->text().remove(u'&');
      return confirm(d);
    });
    EXPECT_EQ(info, c.info) << c.size;
    EXPECT_EQ(button, c.button) << c.size;
    QStringList subjects;
    for (const Draft& draft : compose->queued) {
      subjects << draft.subject();
      EXPECT_EQ(draft.to().name(), u"All"_qs);
      EXPECT_EQ(draft.groupId(), 11);
      EXPECT_EQ(draft.id(), 0);
    }
    EXPECT_EQ(subjects, c.subjects) << c.size;
    EXPECT_EQ(notices.last(), c.subjects.size() == 1
                                  ? u"1 message queued — sends on the next mail exchange"_qs
                                  : QString::number(c.subjects.size()) +
                                        u" messages queued — send on the next mail exchange"_qs);
  }
  // The single message holds both ends; 20,000 bytes make 200, 200 and 45 data lines.
  const auto dataLines = [](const QString& text) {
    int n = 0;
    // A full line starts with `M`, the length character of 45 bytes (32 + 45 = 77). The second
    // test finds the shorter last line: 20000 bytes leave 2000 for section three, which is 44 full
    // lines and one of 20 bytes. The size and keyword checks keep out the closing zero-length line
    // and the text around the data.
    for (const QString& line : text.split(u'\n'))
      if (line.startsWith(u'M') ||
          (line.size() > 1 && line.size() < 61 && line[0] > u' ' && !line.startsWith(u"begin") &&
           !line.startsWith(u"end") && !line.startsWith(u"sum") && !line.startsWith(u"section")))
        ++n;
    return n;
  };
  // Every case clears the queue first, so these are the three drafts of the last case, 20000
  // bytes.
  EXPECT_EQ(dataLines(compose->queued[0].text()), 200);
  EXPECT_EQ(dataLines(compose->queued[1].text()), 200);
  EXPECT_EQ(dataLines(compose->queued[2].text()), 45);
  EXPECT_TRUE(compose->queued[0].text().contains(u"begin 644 my_file.bin\n"));
  EXPECT_TRUE(compose->queued[2].text().contains(u"\nend\n"));
  compose->queued.clear();
  post(9000, groupOf(GroupKind::echo), confirm);
  EXPECT_TRUE(compose->queued[0].text().contains(u"begin 644 my_file.bin\n"));
  EXPECT_TRUE(compose->queued[0].text().contains(u"\nend\n"));
}

// The largest file makes 256 sections of 9000 bytes, 2304000 bytes or exactly 2250 KB. One byte
// more rounds up to 2251 KB and is refused before any dialog opens, as is an empty file.
TEST_F(UuePost, SizeLimits) {
  QString info;
  post(2304000, groupOf(GroupKind::echo), [&](UuePostDialog& d) {
    info = d.infoLabel()->text();
    return false;
  });
  EXPECT_EQ(info, u"Encodes to 256 messages (2250 KB total)"_qs);
  EXPECT_TRUE(compose->queued.isEmpty());
  EXPECT_TRUE(notices.isEmpty());  // cancelled: no notice
  post(2304001, groupOf(GroupKind::echo), nullptr);
  EXPECT_EQ(notices, QStringList{u"File is 2251 KB; the largest postable file is 2250 KB"_qs});
  post(0, groupOf(GroupKind::echo), nullptr);
  EXPECT_EQ(notices, QStringList{u"The file is empty; there is nothing to post"_qs});
}

TEST_F(UuePost, SubjectMeasuredWithTheWidestSuffixAndCommentAboveTheFirstSection) {
  const QString subject(64, u'S');  // fits 71 bytes alone, not with " [12/12]"
  std::optional<QString> twelve, one;
  // Twelve sections need the 8-byte suffix " [12/12]", so 64 + 8 = 72 bytes, one over the limit of
  // 71. The field has to be cleared first because it opens with the file name in it.
  post(12 * 9000, groupOf(GroupKind::echo), [&](UuePostDialog& d) {
    d.subjectField()->edit()->clear();
    QTest::keyClicks(d.subjectField()->edit(), subject);
    twelve = d.subjectField()->error();
    d.confirmButton()->click();
    return false;
  });
  ASSERT_TRUE(twelve);
  EXPECT_TRUE(twelve->startsWith(u"subject is 72 bytes in "_qs)) << twelve->toStdString();
  EXPECT_TRUE(compose->queued.isEmpty());
  // 100 bytes make one section without a suffix, so the same 64-byte subject is accepted.
  post(100, groupOf(GroupKind::echo), [&](UuePostDialog& d) {
    d.subjectField()->setText(subject);
    d.subjectField()->validate();
    one = d.subjectField()->error();
    d.commentField()->setPlainText(u"  see below  \n"_qs);
    return confirm(d);
  });
  EXPECT_FALSE(one);
  ASSERT_EQ(compose->queued.size(), 1);
  EXPECT_EQ(compose->queued[0].subject(), subject);
  // Spaces at the start of the comment are kept and those at its end are dropped. One blank line
  // then separates it from the section header.
  EXPECT_TRUE(compose->queued[0].text().startsWith(u"  see below\n\nsection 1 of 1"_qs));
}

// A netmail needs an address, so the first Confirm must leave the dialog open with an error. The
// typed "100.1" has neither zone nor net; both come from the server's own 2:9999/999.7, which
// gives 2:9999/100.1.
TEST_F(UuePost, NetmailAddressHintAndEmptyAddress) {
  std::optional<QString> hint;
  bool stayedOpen = false;
  post(500, groupOf(GroupKind::netmail), [&](UuePostDialog& d) {
    EXPECT_NE(d.toField(), nullptr);
    EXPECT_EQ(d.toField()->text(), u"All"_qs);
    d.confirmButton()->click();  // the address is empty
    stayedOpen = openDialog() != nullptr;
    EXPECT_EQ(d.addressField()->error(), texts.composeNetmailAddressInvalid());
    d.toField()->setText(u"Sysop"_qs);
    QTest::keyClicks(d.addressField()->edit(), u"100.1"_qs);
    hint = d.addressField()->helper();
    return confirm(d);
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(hint, u"Resolves to 2:9999/100.1"_qs);
  ASSERT_EQ(compose->queued.size(), 1);
  EXPECT_EQ(compose->queued[0].to().name(), u"Sysop"_qs);
  EXPECT_EQ(compose->queued[0].to().ftn()->format(), u"2:9999/100.1"_qs);
}

TEST_F(UuePost, TheServersLease) {
  // Held by an exchange: nothing queued, the busy notice.
  ASSERT_TRUE(status.tryAcquireLease(u"server_4"_qs, u"app-1"_qs));
  post(100, groupOf(GroupKind::echo), confirm);
  EXPECT_TRUE(compose->queued.isEmpty());
  EXPECT_EQ(
      notices,
      QStringList{u"A mail exchange is running for this server — try again when it finishes"_qs});
  // Given back so that the next post can take the lease itself.
  status.releaseLease(u"server_4"_qs, u"app-1"_qs);
  // While the sections are queued the lease is ours, and an exchange asked for is skipped.
  QString holder;
  compose->onQueue = [&] {
    // Asking under another owner name while a section is being queued has to report the present
    // holder. If the request were granted instead, `holder` would stay empty and the comparison
    // below would fail.
    const LeaseAcquire asked = status.acquireLease(u"server_4"_qs, u"app-2"_qs);
    if (asked.owner) holder = LeaseGuardedTransport::describeOwner(*asked.owner);
  };
  post(100, groupOf(GroupKind::echo), confirm);
  // The callback refers to a local of this test, so it is removed before that local goes away.
  compose->onQueue = nullptr;
  EXPECT_EQ(holder, u"a multi-part post in progress"_qs);
  EXPECT_EQ(compose->queued.size(), 1);
  EXPECT_TRUE(status.tryAcquireLease(u"server_4"_qs, u"app-3"_qs));  // released at the end
  // The check above really took the lease, so it has to be released again.
  status.releaseLease(u"server_4"_qs, u"app-3"_qs);
}

TEST_F(UuePost, AFailureInTheMiddleAndDeclinedTerms) {
  // 45000 bytes make five sections. Two are stored and the third throws, which ends the series:
  // the two already queued stay, and the single notice gives both numbers.
  compose->failAt = 3;
  post(5 * 9000, groupOf(GroupKind::echo), confirm);
  EXPECT_EQ(compose->queued.size(), 2);
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices[0],
            u"Queued 2 of 5 sections, then failed: spool is full. The queued "
            u"sections are in the outbox."_qs);
  EXPECT_EQ(durations.last(), std::chrono::milliseconds(10000));
  EXPECT_TRUE(status.tryAcquireLease(u"server_4"_qs, u"app-3"_qs));  // released after a failure
  status.releaseLease(u"server_4"_qs, u"app-3"_qs);
  compose->failAt = 0;
  compose->queued.clear();
  // Here the terms are declined: they are asked for once, nothing is queued and no notice appears.
  post(100, groupOf(GroupKind::echo), confirm, false);
  EXPECT_EQ(termsAsked, 1);
  EXPECT_TRUE(compose->queued.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(UuePost, Screenshots) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    const AppLocalizations& t = lookupAppLocalizations(locale);
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Leaves three looks: English light, English dark and Russian light. With two scales each
      // that makes six pictures.
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      UuePostDialog dialog(t, groupOf(GroupKind::netmail), ftnServer(), 20000, u"photo_2026.zip"_qs,
                           nullptr);
      dialog.resize(520, 560);
      dialog.show();
      QTest::keyClicks(dialog.addressField()->edit(), u"100.1"_qs);
      // Lets pending layout and paint work run before the dialog is drawn.
      QApplication::processEvents();
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      for (int scale : {1, 2}) {
        // The pixmap has `scale` times as many pixels but the same logical size, so the 2x picture
        // shows the same layout in finer detail.
        QPixmap shot(dialog.size() * scale);
        shot.setDevicePixelRatio(scale);
        dialog.render(&shot);
        EXPECT_TRUE(lw::testing::saveScreenshot(
            &dialog, shot, u"uue-post-"_qs + suffix + (scale == 2 ? u"@2x"_qs : QString())));
      }
    }
  }
  // The look belongs to the whole application, so the default is put back for the tests that run
  // later in this process.
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace uue_post_dialog_test
}  // namespace lw
