// The message view offscreen: header lines (links, menu, attribute and charset lines, elision,
// hits), landing on a search hit, the body's text views (formats, links through the question to
// the opener, reflow and wire copy), inline pictures from a loopback HTTP stub, the ANSI art
// view, the files strip and the body font preview, and screenshots. The fonts are DejaVu (the
// test bootstrap installs them).
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/message/ansi_art_view.h"
#include "app/screens/message/attachments_strip.h"
#include "app/screens/message/body_font_preview.h"
#include "app/screens/message/body_links.h"
#include "app/screens/message/body_text_layout.h"
#include "app/screens/message/body_text_view.h"
#include "app/screens/message/inline_network_image.h"
#include "app/screens/message/message_content.h"
#include "app/screens/message/message_header.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/pipe_codes_note_view.h"
#include "app/screens/message/quoted_text.h"
#include "app/screens/message/reader_content.h"
#include "app/screens/message/uue_message_body.h"
#include "app/screens/reader/reader_pane.h"
#include "app/tests/reader_keys_fake.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/async_state_pane.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"

namespace message_view_test {

using namespace lw;

// Drives the event loop by hand until done() holds or ms milliseconds have passed. Each pass
// handles pending events for at most about 5 ms and then asks again, so done() runs many times and
// has to tolerate that. Timers, sockets and posted layout requests all advance here; a plain sleep
// would stop them.
template <typename P>
bool settle(P done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asks once more instead of returning what the loop last saw, so a condition that came true in
  // the final pass still counts as met.
  return done();
}
// Runs the loop for the full time, because its condition can't hold. It suits tests that need
// layout and paint to follow, or that want to give an unwanted effect the chance to happen before
// they check that it did not.
void turns(int ms = 60) {
  settle([] { return false; }, ms);
}

// An echomail body of `lines` lines of prose and quotes, a tearline and an origin.
QString echoBody(int lines) {
  QString out = QStringLiteral("Hello All!\n\n");
  // Numbers count from 0 and the quotes stand at 1, 4, 7 and so on. echoBody(7) therefore contains
  // "number 6" and echoBody(6) ends at "number 5", which one test uses to tell the second
  // message's body from the first's.
  for (int i = 0; i < lines; ++i)
    out += i % 3 == 1
               ? QStringLiteral(" AB> a quoted line of the earlier message, number %1\n").arg(i)
               : QStringLiteral(
                     "A line of prose, number %1, long enough to wrap at a narrow "
                     "width of the pane.\n")
                     .arg(i);
  return out + QStringLiteral("\n--- Larkwing\n * Origin: a test point (2:5020/1042.1)\n");
}

// Builds a message in group 7 addressed to "All". The arrival time is fixed, so two views made at
// different moments show the same date line and can be compared pixel by pixel.
MessageSummary message(qint64 id, MessageAddressee from, QString subject, int attrs = 0) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 7;
  f.state = MessageState(true, false, 0);
  f.envelope.subject = std::move(subject);
  f.envelope.from = std::move(from);
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.attrs = attrs;
  f.envelope.arrivedAt = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC);
  return MessageSummary(std::move(f));
}

// The raw bytes are the UTF-8 form of the same text and the charset label says so, which keeps the
// three arguments consistent with each other.
MessageBody bodyOf(qint64 id, const QString& text, std::optional<FtnMessageExtras> extras = {}) {
  return MessageBody(id, EncodedText(text, text.toUtf8(), QStringLiteral("UTF-8")),
                     std::move(extras));
}

// Declared ahead because the notifiers below hold a reference to World while World's own provider
// overrides construct them. Their build() methods read World's members and so are defined after
// it.
struct World;
// Answers the body of one message straight from World's tables. The base gets no loader, since
// build() is overridden; World has to outlive the notifier, which keeps only a reference.
class HeldBody : public FutureNotifier<std::optional<MessageBody>> {
 public:
  HeldBody(World& w, qint64 id) : FutureNotifier({}), _w(w), _id(id) {}
  AsyncValue<std::optional<MessageBody>> build() override;

 private:
  World& _w;
  qint64 _id;
};
// Serves the charset repair state and lets a test change it while a view is open.
class HeldRepair : public FutureNotifier<std::optional<bool>> {
 public:
  explicit HeldRepair(World& w) : FutureNotifier({}), _w(w) {}
  AsyncValue<std::optional<bool>> build() override;
  // Replaces the current state directly, without build(), so a view that already watches the
  // provider has to react to the change by itself. World::repair keeps its old value.
  void put(std::optional<bool> v) { setState(AsyncValue<std::optional<bool>>::data(v)); }

 private:
  World& _w;
};
// Serves the file list of a message. It starts from World::files, and put() then plays the part of
// a later stream event.
class HeldFiles : public StreamNotifier<QList<MessageFile>> {
 public:
  explicit HeldFiles(World& w) : StreamNotifier({}), _w(w) {}
  AsyncValue<QList<MessageFile>> build() override;
  void put(QList<MessageFile> f) { setState(AsyncValue<QList<MessageFile>>::data(f)); }

 private:
  World& _w;
};

// Unlike the notifiers above, this one copies the list when it is created, so World::list has to
// be filled before the provider is first used; later changes to the field do not reach it.
class HeldList : public StreamNotifier<QList<MessageSummary>> {
 public:
  explicit HeldList(QList<MessageSummary> m) : StreamNotifier({}), _m(std::move(m)) {}
  AsyncValue<QList<MessageSummary>> build() override {
    return AsyncValue<QList<MessageSummary>>::data(_m);
  }

 private:
  QList<MessageSummary> _m;
};

// The backend of one test as plain data: a test fills the fields and the overrides in scope serve
// them to the widgets. The overrides capture this, so a World must stay where it was built, and it
// must outlive the views made on it. That is why tests declare it before their views.
struct World {
  QList<MessageSummary> list;
  // Keyed by message id. An id without an entry gives a finished load with no body, which differs
  // from an id in loading.
  QHash<qint64, QString> bodies;
  QHash<qint64, FtnMessageExtras> extras;
  // Bodies that stay loading.
  QSet<qint64> loading;
  // Three states: unset gives no charset line in the header, false gives the "broken" text and
  // true the "repaired" one. The value serves every message of the World.
  std::optional<bool> repair;
  QList<MessageFile> files;
  // URLs in the order they reached the launcher. A launch that is refused through launchAnswer is
  // recorded too.
  QList<QUrl> launched;
  // What the launcher reports back; false plays a system with no application for the link's
  // scheme.
  bool launchAnswer = true;
  QStringList notices;
  // Read when the locale provider is built, so a test sets it before it makes its first view.
  QString locale = QStringLiteral("en");
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  // Stands last among the members on purpose: its initializer already uses prefs, and being
  // destroyed first it takes the notifiers down while the data they refer to still exists.
  ProviderContainer scope{{
      prefsProvider.overrideWithValue(prefs),
      uiLocaleProvider.overrideWith([this](Ref&) { return locale; }),
      groupProvider.overrideWith([](const qint64&) {
        // No group is known to the backend, so an area name reaches the header through the view's
        // inputs or not at all.
        return std::make_unique<FutureNotifier<std::optional<Group>>>(
            [](Ref&) -> QCoro::Task<std::optional<Group>> { co_return std::nullopt; });
      }),
      messageSummaryProvider.overrideWith([](const qint64&) {
        return std::make_unique<FutureNotifier<std::optional<MessageSummary>>>(
            [](Ref&) -> QCoro::Task<std::optional<MessageSummary>> { co_return std::nullopt; });
      }),
      messageBodyProvider.overrideWith(
          [this](const qint64& id) { return std::make_unique<HeldBody>(*this, id); }),
      messageMojibakeProvider.overrideWith(
          [this](const qint64&) { return std::make_unique<HeldRepair>(*this); }),
      messageFilesProvider.overrideWith(
          [this](const qint64&) { return std::make_unique<HeldFiles>(*this); }),
      urlLauncherProvider.overrideWith([this](Ref&) -> UrlLauncher {
        return [this](QUrl url) -> QCoro::Task<bool> {
          // Recorded before the answer, so the size of the list tells whether the opener was
          // reached, whatever it replied.
          launched << url;
          co_return launchAnswer;
        };
      }),
      groupMessagesProvider.overrideWith(
          [this](const qint64&) { return std::make_unique<HeldList>(list); }),
      lw::testing::keyedListOverride(),
      noticeProvider.overrideWith([this](Ref&) -> NoticeSink {
        // Keeps the text and ignores the widget, so a notice can be checked without a popup on
        // screen.
        return [this](QWidget*, const QString& text) { notices << text; };
      }),
  }};

  // Writes through the preference's notifier, so whoever watches the provider sees the new value.
  void set(const NotifierProvider<PrefNotifier<bool>>& p, bool v) {
    scope.notifier<PrefNotifier<bool>>(p).set(v);
  }
};

AsyncValue<std::optional<MessageBody>> HeldBody::build() {
  // Loading is asked first, so an id in that set stays loading even if it also has a body.
  if (_w.loading.contains(_id)) return AsyncValue<std::optional<MessageBody>>::loading();
  if (!_w.bodies.contains(_id)) return AsyncValue<std::optional<MessageBody>>::data(std::nullopt);
  std::optional<FtnMessageExtras> x;
  // The contains() check matters: operator[] on a non-const QHash would insert an empty entry for
  // a missing id, and the message would then carry empty extras in place of none.
  if (_w.extras.contains(_id)) x = _w.extras[_id];
  return AsyncValue<std::optional<MessageBody>>::data(bodyOf(_id, _w.bodies[_id], x));
}
AsyncValue<std::optional<bool>> HeldRepair::build() {
  return AsyncValue<std::optional<bool>>::data(_w.repair);
}
AsyncValue<QList<MessageFile>> HeldFiles::build() {
  return AsyncValue<QList<MessageFile>>::data(_w.files);
}

// The sender with an FTN address. Tests that need a linked sender line use it, and those that need
// an unlinked one use a sender with a mail address.
const MessageAddressee kAnn(QStringLiteral("Ann Example"), FtnAddress(2, 5020, 1042, 1));

// Makes a view, shows it and runs the loop for a while, so that the providers' answers and the
// first layout are in place when the caller looks at it.
std::unique_ptr<MessageContent> view(World& w, MessageSummary s, QSize size = {640, 480},
                                     std::optional<MessageHighlight> highlight = {}) {
  MessageContentInputs in{std::move(s)};
  in.highlight = std::move(highlight);
  auto v = std::make_unique<MessageContent>(w.scope, std::move(in));
  v->resize(size);
  v->show();
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so work only in
  // functions that return void.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  turns();
  return v;
}

// Gives the body views what they need when a test builds them directly, without a MessageContent
// around them. With paint set, the views mark search hits.
BodyViewContext contextFor(World& w, std::optional<HitPaint> paint = {}) {
  BodyViewContext c;
  c.scope = &w.scope;
  c.texts = &uiTexts(w.scope);
  c.font = QFont(QStringLiteral("DejaVu Sans Mono"));
  // The pixel size of the font and fontSize below carry the same number; a change to one needs the
  // other changed too.
  c.font.setPixelSize(15);
  c.fontSize = 15;
  c.hitPaint = std::move(paint);
  // The link callback runs long after this function has returned, so it holds a plain pointer to
  // the scope by value.
  ProviderContainer* scope = &w.scope;
  c.openLink = [scope](QWidget* from, const QString& url) {
    // The question is answered later, from the event loop, so the task is let go here and the
    // tests wait for its effects with settle().
    detach(confirmOpenLink(from, *scope, url), QStringLiteral("test link"));
  };
  return c;
}

// Presses the confirming (or cancelling) button of the modal question once it is up.
void answer(bool yes) {
  // Has to be called before the link is activated. The zero timer fires once events run again, and
  // settle() then spins inside the timer's callback until a modal widget is up. With the order
  // turned round, a question that blocks its caller would have nobody to press its button.
  QTimer::singleShot(0, [yes] {
    settle([] { return QApplication::activeModalWidget() != nullptr; });
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(yes ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
  });
}

// ---- Header -------------------------------------------------------------------------------------

TEST(MessageHeader, LineTextsAndModes) {
  // Stands in for the translated label, which puts the addressee's name into a text such as "From:
  // ...".
  const auto label = [](const QString& n) { return QStringLiteral("From: ") + n; };
  EXPECT_EQ(readerAddresseeLine(label, kAnn),
            (std::pair{QStringLiteral("From: Ann Example"), QStringLiteral(", 2:5020/1042.1")}));
  // Without an FTN address there is no suffix, and the first part carries the addressee's whole
  // display text.
  const MessageAddressee mail(QStringLiteral("Bob"), std::nullopt, QStringLiteral("b@x.org"));
  EXPECT_EQ(readerAddresseeLine(label, mail).second, QString());
  EXPECT_EQ(readerAddresseeLine(label, mail).first, QStringLiteral("From: ") + mail.display());
  // The split is at the first colon, so a colon in the subject stays in the text. The blank goes
  // with the text and not with the label; the header can then draw the label bold without widening
  // it.
  EXPECT_EQ(splitHeaderLabel(QStringLiteral("Subj: a: b")),
            (std::pair{QStringLiteral("Subj:"), QStringLiteral(" a: b")}));
  // Text without a colon has an empty label and passes through whole.
  EXPECT_EQ(splitHeaderLabel(QStringLiteral("plain")), (std::pair{QString(), u"plain"_qs}));
  struct Case {
    bool expanded, hits, suffix;
    // Measured against the line width of 100 that is passed to every case below.
    double suffixWidth;
    HeaderLineMode mode;
  };
  // Being expanded or having hits wraps the line whatever the widths are. Otherwise the address
  // suffix may take up to 0.7 of the line: at 70 of 100 only the name is shortened, at 71 the line
  // is cut as a whole, and a line without a suffix is cut as a whole too.
  for (const Case& c : {Case{true, false, true, 10, HeaderLineMode::wrapped},
                        Case{false, true, true, 10, HeaderLineMode::wrapped},
                        Case{false, false, false, 0, HeaderLineMode::elided},
                        Case{false, false, true, 71, HeaderLineMode::elided},
                        Case{false, false, true, 70, HeaderLineMode::nameElided}})
    EXPECT_EQ(headerLineMode(c.expanded, c.hits, c.suffix, c.suffixWidth, 100), c.mode);
}

TEST(MessageView, HeaderLinesLinksAndMenu) {
  World w;
  w.bodies[1] = QStringLiteral("Hello.");
  w.bodies[2] = QStringLiteral("Hello.");
  FtnMessageExtras::Fields bitsOnly;
  bitsOnly.kludges.append({QStringLiteral("FLAGS"), {QStringLiteral("PVT CRA")}});
  w.extras[1] = FtnMessageExtras(bitsOnly);
  const MessageAddressee mail(QStringLiteral("Bob"), std::nullopt, QStringLiteral("b@x.org"));
  auto v = view(w, message(1, mail, QStringLiteral("Hi")));
  ASSERT_NE(v->line(u"from"_qs), nullptr);
  EXPECT_FALSE(v->line(u"from"_qs)->linked());
  // Neither Bob nor "All" has an FTN address, so there is nothing to look up and no menu is made.
  EXPECT_EQ(v->headerMenu(), nullptr);
  // Word 0 and a FLAGS kludge of bit flags only: no attribute line.
  EXPECT_EQ(v->line(u"attr"_qs), nullptr);
  EXPECT_EQ(v->line(u"chrs"_qs), nullptr);

  FtnMessageExtras::Fields dir;
  // In contrast to the two flags of the first message, this one yields an attribute line.
  dir.kludges.append({QStringLiteral("FLAGS"), {QStringLiteral("DIR")}});
  w.extras[2] = FtnMessageExtras(dir);
  auto v2 = view(w, message(2, kAnn, QStringLiteral("Hi")));
  ASSERT_NE(v2->line(u"attr"_qs), nullptr);
  EXPECT_TRUE(v2->line(u"attr"_qs)->fullText().startsWith(u"Attr: "));
  EXPECT_TRUE(v2->line(u"from"_qs)->linked());
  // The caller owns the menu that headerMenu() builds, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(v2->headerMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().first()->text(), uiTexts(w.scope).nodelistLookupSender());
  // The link opens the node card of the input's address.
  std::optional<FtnAddress> card;
  // The hooks are shared by the whole process and this lambda refers to a local variable, so it is
  // cleared at the end of the test; a later test that reached it would write to a variable that is
  // gone.
  messageViewHooks().showNodelistCard = [&](QWidget*, const FtnAddress& a, std::optional<qint64>) {
    card = a;
  };
  // Emits the signal itself in place of a click, so the test does not depend on where the address
  // lies in the line.
  emit v2->line(u"from"_qs)->addressActivated(*kAnn.ftn());
  EXPECT_EQ(card, kAnn.ftn());
  messageViewHooks().showNodelistCard = {};
}

TEST(MessageView, AViewSteppedToAMessageShowsWhatANewViewOnItShows) {
  // The reader hands its one view each next message: lines, links, star and go-to-parent button
  // come and go with the message, in their places, the same to the pixel as in a new view.
  World w;
  const MessageAddressee mail(QStringLiteral("Bob"), std::nullopt, QStringLiteral("b@x.org"));
  // Takes the fields out of a finished summary, because a reply needs more than message() can set.
  MessageSummary::Fields reply =
      message(1, kAnn, QStringLiteral("Re: the <b>bold</b> & more"), 1).fields();
  reply.state = MessageState(true, true, 0);
  // Only the first step names a parent, so the second step has to take away again what this
  // brought into the header.
  reply.envelope.replyTo = FtnReplyId(QStringLiteral("2:5020/1"), QStringLiteral("1234abcd"));
  // Neighbouring steps differ in what the header needs: an FTN sender, then a mail one, then an
  // area name and attributes, then hits, then a long body. What one message leaves behind in the
  // reused view would show up at the next.
  const QList<std::pair<MessageSummary, std::optional<QString>>> steps = {
      {MessageSummary(reply), std::nullopt},
      {message(2, mail, QStringLiteral("Plain  two  blanks")), std::nullopt},
      {message(3, kAnn, QStringLiteral("Back with an area"), 1), QStringLiteral("FIDO.TEST")},
      {message(4, kAnn, QStringLiteral("Hits on Ann"), 0), std::nullopt},
      {message(5, kAnn, QStringLiteral("Long enough to scroll"), 0), std::nullopt},
  };
  for (const auto& [m, area] : steps) w.bodies[m.id()] = QStringLiteral("Body of %1.").arg(m.id());
  // A body taller than the view: the scroll bar comes with it and narrows the text.
  w.bodies[5] = echoBody(20);
  // Builds the inputs anew at each call, since the stepped view and the fresh view each take their
  // own.
  const auto inputs = [&](int i) {
    MessageContentInputs in{steps[i].first};
    in.areaName = steps[i].second;
    // Given at every step, so the callback can't be the reason for the parent button to come or
    // go.
    in.onGoToParent = [] {};
    // Index 3 is the fourth step, "Hits on Ann". The highlight has no stamp, so it paints the hits
    // and does not scroll the view.
    if (i == 3) in.highlight = MessageHighlight{QStringLiteral("ann"), std::nullopt};
    return in;
  };
  const QStringList keys = {u"date"_qs, u"from"_qs, u"to"_qs,   u"subject"_qs,
                            u"area"_qs, u"attr"_qs, u"chrs"_qs, u"geek"_qs};
  // A snapshot of the header in words: text, link state and accessible name of each line present,
  // then the star and the parent button. When the views differ, this names the line, where the
  // image comparison can only say that something is different.
  const auto shown = [&keys](MessageContent& v) {
    QStringList out;
    // Starts below zero so that a first line at y 0 passes the strict comparison.
    int y = -1;
    for (const QString& k : keys)
      if (HeaderLine* l = v.line(k)) {
        EXPECT_GT(l->y(), y) << qPrintable(k);  // in the header's order
        y = l->y();
        out << k + u'=' + l->shownText() + (l->linked() ? u" [link]"_qs : QString()) + u'|' +
                   l->accessibleName();
      }
    out << v.headerBlock()->accessibleName() << v.starButton()->text()
        << (v.parentButton() ? u"parent"_qs : u"no parent"_qs);
    return out;
  };
  auto stepped = std::make_unique<MessageContent>(w.scope, inputs(0));
  stepped->resize(640, 360);
  stepped->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stepped.get()));
  for (int i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Step 0 is what the view was built with, so it is compared before anything is handed over.
    if (i > 0) stepped->setInputs(inputs(i));
    auto fresh = std::make_unique<MessageContent>(w.scope, inputs(i));
    fresh->resize(640, 360);
    fresh->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
    // Both views get the same time, so neither is grabbed in the middle of its layout.
    turns(150);
    EXPECT_EQ(shown(*stepped), shown(*fresh));
    EXPECT_EQ(stepped->grab().toImage(), fresh->grab().toImage());
  }
}

TEST(MessageView, AStepLaysTheBodyOutAtItsWidthOnly) {
  // The next message's body is laid out at the width it stands at from the start: no frame at a
  // default width, taller than the view, that shows the scroll bar and hides it again; a reflowed
  // body is reflowed once.
  for (const bool reflow : {false, true}) {
    SCOPED_TRACE(reflow);
    World w;
    w.set(reflowBodyProvider, reflow);
    w.bodies[1] = echoBody(6);
    w.bodies[2] = echoBody(7);
    auto v = view(w, message(1, kAnn, QStringLiteral("First")), {640, 600});
    turns();
    ASSERT_FALSE(v->scrollArea()->verticalScrollBar()->isVisible());
    // Installed on the application, the filter sees the events of every object and picks out two
    // kinds: the widths given to body text views, and scroll bars being shown. It returns false,
    // so the events go on to their receivers.
    struct Watch : QObject {
      QList<int> widths;
      int scrollBarShown = 0;
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize && qobject_cast<BodyTextView*>(o))
          widths.append(static_cast<QResizeEvent*>(e)->size().width());
        if (e->type() == QEvent::Show && qobject_cast<QScrollBar*>(o)) ++scrollBarShown;
        return false;
      }
    } watch;
    // Installed after the first message has settled, so the layout of that one is not counted.
    qApp->installEventFilter(&watch);
    MessageContentInputs next{message(2, kAnn, QStringLiteral("Second"))};
    v->setInputs(std::move(next));
    ASSERT_TRUE(settle([&] {
      return v->body() && !v->body()->textViews().isEmpty() &&
             v->body()->textViews().first()->toPlainText().contains(u"number 6") &&
             v->body()->textViews().first()->isVisible();
    }));
    turns();  // the layout and paint that follow the new body
    qApp->removeEventFilter(&watch);
    const QList<BodyTextView*> texts = v->body()->textViews();
    ASSERT_EQ(texts.size(), 2);  // the text and the footer band
    EXPECT_EQ(watch.scrollBarShown, 0);
    // With no width recorded, the loop below would check nothing and still pass.
    ASSERT_FALSE(watch.widths.isEmpty());
    // Every resize has to be to the final width already; a single pass at some other width is what
    // the test is there to catch.
    for (const int width : watch.widths) EXPECT_EQ(width, texts.first()->width());
    if (reflow) {
      auto* reflowed = qobject_cast<ReflowedText*>(v->body()->pieces().first());
      ASSERT_NE(reflowed, nullptr);
      EXPECT_EQ(reflowed->layoutPasses(), 1);
    }
  }
}

TEST(MessageView, CharsetLineFollowsTheRepairState) {
  World w;
  w.bodies[1] = QStringLiteral("Hello.");
  w.repair = false;
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")));
  ASSERT_NE(v->line(u"chrs"_qs), nullptr);
  EXPECT_EQ(v->line(u"chrs"_qs)->fullText(), uiTexts(w.scope).messagesHeaderChrsBroken());
  w.scope.notifier<FutureNotifier<std::optional<bool>>>(messageMojibakeProvider(1));
  // The cast holds because World's override makes a HeldRepair for every message id, while the
  // container hands it out as the base type.
  static_cast<HeldRepair&>(
      w.scope.notifier<FutureNotifier<std::optional<bool>>>(messageMojibakeProvider(1)))
      .put(true);
  // The line is fetched again in each pass, since the header may replace it when the state
  // changes.
  ASSERT_TRUE(settle([&] {
    return v->line(u"chrs"_qs) &&
           v->line(u"chrs"_qs)->fullText() == uiTexts(w.scope).messagesHeaderChrsRepaired();
  }));
}

TEST(MessageView, AddressSuffixElisionAndSenderHits) {
  World w;
  w.bodies[1] = QStringLiteral("Hello.");
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")), {700, 400});
  HeaderLine* from = v->line(u"from"_qs);
  ASSERT_NE(from, nullptr);
  // Measured with the label's own font, so the widths below fit whatever the font's real metrics
  // are.
  const QFontMetricsF metrics(from->main()->font());
  // The two widths lie on either side of the 0.7 limit. If the suffix were 105 px wide, the limit
  // would be a line of 150 px: at 190 px the suffix takes 0.55 of the line and at 140 px it takes
  // 0.75.
  const double suffix = metrics.horizontalAdvance(u", 2:5020/1042.1"_qs);
  // Room for the address: only the name shrinks and the address stays a link.
  from->resize(int(suffix / 0.7) + 40, from->height());
  EXPECT_EQ(from->mode(), HeaderLineMode::nameElided);
  EXPECT_TRUE(from->linked());
  EXPECT_TRUE(from->suffixLabel()->isVisibleTo(from));
  // The address alone over 0.7 of the line: the whole line is cut at its end.
  from->resize(int(suffix / 0.7) - 10, from->height());
  EXPECT_EQ(from->mode(), HeaderLineMode::elided);
  // isVisibleTo() asks whether the label itself is hidden inside the line, whatever the state of
  // the widgets above.
  EXPECT_FALSE(from->suffixLabel()->isVisibleTo(from));
  EXPECT_TRUE(from->shownText().endsWith(QChar(0x2026)));

  // A hit in the sender's name wraps the line and the address is no link.
  MessageContentInputs in = v->inputs();
  in.highlight = MessageHighlight{QStringLiteral("Example"), std::nullopt};
  v->setInputs(in);
  // Fetched anew after setInputs(), which may have put another line in place of the old one.
  from = v->line(u"from"_qs);
  ASSERT_NE(from, nullptr);
  EXPECT_TRUE(from->hasHits());
  EXPECT_EQ(from->mode(), HeaderLineMode::wrapped);
  EXPECT_FALSE(from->linked());
}

TEST(MessageView, TheToLineKeepsItsBlanksAndTheAddressFollowsTheName) {
  World w;
  w.bodies[1] = QStringLiteral("Hello.");
  // Filled in by hand, because message() addresses everything to "All" and this test needs a
  // recipient with an address.
  MessageSummary::Fields f;
  f.id = 1;
  f.groupId = 7;
  f.envelope.subject = QStringLiteral("Hi");
  f.envelope.from = kAnn;
  f.envelope.to = MessageAddressee(QStringLiteral("Jane Doe"), FtnAddress(2, 9999, 48, 1));
  f.envelope.arrivedAt = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC);
  auto v = view(w, MessageSummary(std::move(f)), {700, 400});
  HeaderLine* to = v->line(u"to"_qs);
  ASSERT_NE(to, nullptr);
  ASSERT_EQ(to->mode(), HeaderLineMode::nameElided);
  // Three blanks follow "To:", which a label that folds white space would turn into one.
  EXPECT_EQ(to->shownText(), u"To:   Jane Doe, 2:9999/48.1"_qs);
  // The name's label is as wide as what it shows: the address starts where the name ends.
  EXPECT_EQ(to->main()->width(), to->main()->sizeHint().width());
  EXPECT_EQ(to->suffixLabel()->x(), to->main()->x() + to->main()->width());
}

TEST(MessageView, AReusedSenderLineIsAsWideAsAFreshOne) {
  const MessageAddressee longer(QStringLiteral("Michiel van der Vlist"), FtnAddress(2, 280, 5555));
  const MessageAddressee shorter(QStringLiteral("Janis Kracht"), FtnAddress(2, 9999, 15));
  // Both styles are tried because a bold label is wider than a regular one, and the width of the
  // name's label has to account for it.
  for (const HeaderLabelStyle style : {HeaderLabelStyle::regular, HeaderLabelStyle::bold}) {
    SCOPED_TRACE(int(style));
    World w;
    w.scope.notifier<PrefNotifier<HeaderLabelStyle>>(headerLabelStyleProvider).set(style);
    w.bodies[1] = QStringLiteral("Hello.");
    w.bodies[2] = QStringLiteral("Hello again.");
    // One view shown the longer name, then the next message; another shown that one at once.
    auto reused = view(w, message(1, longer, QStringLiteral("Hi")), {700, 400});
    HeaderLine* before = reused->line(u"from"_qs);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->mode(), HeaderLineMode::nameElided);
    // Starts from the view's present inputs and changes only the message, as a step in the reader
    // does.
    MessageContentInputs next = reused->inputs();
    next.summary = message(2, shorter, QStringLiteral("Hi"));
    reused->setInputs(next);
    turns();
    auto fresh = view(w, message(2, shorter, QStringLiteral("Hi")), {700, 400});
    for (const QString& key : {u"from"_qs, u"to"_qs}) {
      SCOPED_TRACE(key.toStdString());
      HeaderLine* kept = reused->line(key);
      HeaderLine* made = fresh->line(key);
      ASSERT_NE(kept, nullptr);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(kept->shownText(), made->shownText());
      // Equal texts are not enough: a label that kept the width of the longer name would show the
      // right words and leave a gap before the address.
      EXPECT_EQ(kept->main()->width(), made->main()->width());
      EXPECT_EQ(kept->suffixLabel()->isVisibleTo(kept), made->suffixLabel()->isVisibleTo(made));
    }
    HeaderLine* from = reused->line(u"from"_qs);
    EXPECT_EQ(from->shownText(), u"From: Janis Kracht, 2:9999/15"_qs);
    // The address follows the name: the name's label no wider than the name itself.
    QFont labelFont = from->main()->font();
    // Only the label part is bold in the bold style; the name after it is measured with the line's
    // own font. That is why the two pieces are measured apart and added.
    labelFont.setBold(style == HeaderLabelStyle::bold);
    const double name = QFontMetricsF(labelFont).horizontalAdvance(u"From:"_qs) +
                        QFontMetricsF(from->main()->font()).horizontalAdvance(u" Janis Kracht"_qs);
    // Widget widths are whole pixels, so the sum is rounded up and one more pixel is allowed.
    EXPECT_LE(from->main()->width(), std::ceil(name) + 1);
    EXPECT_EQ(from->suffixLabel()->x(), from->main()->x() + from->main()->width());
  }
}

TEST(MessageView, LoadingBarShowsOnlyAfterTheDelay) {
  World w;
  w.loading << 1;
  QElapsedTimer clock;
  // Started before the view exists. The time measured at the end is then never less than the time
  // the view really waited, and the lower bound below can't fail on a slow machine.
  clock.start();
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")));
  auto* busy = v->findChild<QProgressBar*>(u"body-loading"_qs);
  ASSERT_NE(busy, nullptr);
  // On a slow machine view() alone may use up the delay, and the bar may then rightly be visible,
  // so the check is made only while there is time left.
  if (clock.elapsed() < AsyncStatePane::kLoadingDelayMs) {
    EXPECT_FALSE(busy->isVisible());
  }
  ASSERT_TRUE(settle([&] { return busy->isVisible(); }, 2000));
  EXPECT_GE(clock.elapsed(), AsyncStatePane::kLoadingDelayMs);
}

// ---- Landing ------------------------------------------------------------------------------------

QString longBody(int lines, int needleAt) {
  // One line contains the word when needleAt lies within the range, and none does otherwise. This
  // makes the first hit in the body the one the test means.
  QStringList out;
  for (int i = 0; i < lines; ++i)
    out << (i == needleAt ? QStringLiteral("line %1 with the needle in it").arg(i)
                          : QStringLiteral("line %1 of plain text").arg(i));
  return out.join(u'\n');
}

TEST(MessageView, LandingRevealsAFarHitByTheMargins) {
  World w;
  w.bodies[1] = longBody(400, 350);
  // The second value is the landing's stamp. The view reports the same number in landedStamp()
  // when it is done, so a test can tell this landing from an earlier one.
  MessageHighlight h{QStringLiteral("needle"), 1001};
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")), {640, 400}, h);
  ASSERT_TRUE(settle([&] { return v->landedStamp() == 1001; }));
  QScrollBar* bar = v->scrollArea()->verticalScrollBar();
  ASSERT_NE(v->body(), nullptr);
  BodyTextView* text = v->body()->textViews().first();
  const QRect hit = text->firstHitRect();
  // The hit's box is in the text view's coordinates; the scroll bar counts in those of the
  // scrolled widget, so the position is mapped before the two are compared.
  const int top = text->mapTo(v->scrollArea()->widget(), hit.topLeft()).y();
  // Computes the target from offset 0, where a new view starts, with the bar's present range and
  // the height of the viewport. One unit of difference is allowed below for rounding.
  const double expected =
      revealOffset(0, bar->maximum(), v->scrollArea()->viewport()->height(), top, hit.height());
  EXPECT_GT(bar->value(), 0);
  EXPECT_NEAR(bar->value(), expected, 1);
  // The hit stands a little above the middle of the viewport.
  const int inView = top - bar->value();
  EXPECT_LT(inView, v->scrollArea()->viewport()->height() / 2);
  // Without inline images nothing reveals again.
  EXPECT_EQ(v->pendingReveals(), 0);
}

TEST(MessageView, QuickFilterPaintsButNeverScrolls) {
  World w;
  w.bodies[1] = longBody(400, 350);
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")), {640, 400},
                MessageHighlight{QStringLiteral("needle"), std::nullopt});
  // Waits longer than usual, so that an unwanted scroll would have happened before the offset is
  // checked.
  turns(200);
  EXPECT_TRUE(v->hitPaint().has_value());
  EXPECT_TRUE(v->body()->textViews().first()->firstHit().has_value());
  EXPECT_EQ(v->scrollArea()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(v->landedStamp(), std::nullopt);
}

TEST(MessageView, AHitOnlyInArtReturnsToTheSavedOffset) {
  World w;
  // ANSI art above a long plain text run; the query stands only inside the art.
  QString art;
  // Every row sets a colour and resets it, and the word searched for stands in each of them, so it
  // occurs many times in the art and nowhere else.
  for (int i = 0; i < 30; ++i)
    art += QStringLiteral("\x1b[1;31m\u2588\u2588 needle art row\x1b[0m\n");
  w.bodies[1] = art;
  w.set(processUueProvider, false);
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")), {640, 150});
  QScrollBar* bar = v->scrollArea()->verticalScrollBar();
  // The range has to reach past 40 first; otherwise the value 30 set next could be clamped and the
  // final comparison would mean little.
  ASSERT_TRUE(settle([&] { return bar->maximum() > 40; }));
  bar->setValue(30);
  MessageContentInputs in = v->inputs();
  in.highlight = MessageHighlight{QStringLiteral("needle"), 2002};
  // Starts as true, so reading false at the end also proves that the callback ran.
  bool found = true;
  // Set before the new inputs, so the callback is in place whenever the landing finishes.
  v->setLandingDone([&](bool f) { found = f; });
  v->setInputs(in);
  ASSERT_TRUE(settle([&] { return v->landedStamp() == 2002; }));
  EXPECT_FALSE(found);
  EXPECT_EQ(bar->value(), 30);
}

TEST(MessageView, RevealsAgainUnlessTheUserScrolled) {
  World w;
  w.bodies[1] = longBody(400, 350);
  // With inline pictures on, a landing is followed by two more reveals, since a picture that loads
  // late can push the hit away.
  w.set(showInlineImagesProvider, true);
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")), {640, 400},
                MessageHighlight{QStringLiteral("needle"), 3003});
  ASSERT_TRUE(settle([&] { return v->landedStamp() == 3003; }));
  QScrollBar* bar = v->scrollArea()->verticalScrollBar();
  const int landed = bar->value();
  EXPECT_EQ(v->pendingReveals(), 2);
  // Something moved the text (a picture loaded): the re-reveal at 600 ms brings the hit back.
  bar->setValue(0);
  // The plain setValue() above does not count as the user's scrolling, so the view still corrects
  // the position.
  ASSERT_TRUE(settle([&] { return bar->value() == landed; }, 1500));
  // The user scrolls: the re-reveal at 1,800 ms leaves the list where the user put it.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  // triggerAction() emits actionTriggered, as a real page step does, whereas setValue() only
  // reports a changed value. That difference is how a test can play the user here.
  const int user = bar->value();
  EXPECT_TRUE(v->userScrolled());
  // The time allowed covers the reveal at 1,800 ms; the offset is compared once no further reveal
  // is due.
  ASSERT_TRUE(settle([&] { return v->pendingReveals() == 0; }, 2500));
  EXPECT_EQ(bar->value(), user);
}

// ---- Body views ---------------------------------------------------------------------------------

TEST(MessageBodyViews, DocumentTextAndFormats) {
  World w;
  const QString text = u"Hello *bold* world\nAB> quoted line\nsee https://example.org/x. now"_qs;
  BodyTextRun run;
  run.text = text;
  QuotedText q(contextFor(w), run);
  // Without inline pictures nothing splits the run, so it stands in a single view.
  ASSERT_EQ(q.views().size(), 1);
  BodyTextView* v = q.views().first();
  EXPECT_EQ(v->toPlainText(), text);
  const auto formatAt = [&](int position) { return v->formatAt(position); };
  // A default palette, the source the expected quote colour is taken from.
  const BodyColours colours;
  // 700 is the weight of bold text. The stars themselves stay in the text and the position is that
  // of the first one, so the markup is bold together with the word.
  EXPECT_EQ(formatAt(int(text.indexOf(u"*bold*"))).fontWeight(), 700);
  EXPECT_NE(formatAt(int(text.indexOf(u"Hello"))).fontWeight(), 700);
  EXPECT_EQ(formatAt(int(text.indexOf(u"quoted"))).foreground().color(),
            toQColor(colours.effectiveQuoteCycle().first()));
  const QTextCharFormat link = formatAt(int(text.indexOf(u"example")));
  EXPECT_TRUE(link.isAnchor());
  EXPECT_TRUE(link.fontUnderline());
  // The document keeps the anchor: the browser's pointer and keyboard find the link there.
  QTextCursor anchor(v->document());
  // A cursor reports the format of the character before it, so it is put one past the first letter
  // of the address.
  anchor.setPosition(int(text.indexOf(u"example")) + 1);
  EXPECT_TRUE(anchor.charFormat().isAnchor());
  EXPECT_FALSE(formatAt(int(text.indexOf(u" now"))).isAnchor());
  // The trimmed full stop is no part of the link.
  EXPECT_FALSE(formatAt(int(text.indexOf(u". now"))).isAnchor());
}

TEST(MessageBodyViews, ALongRunLaysOutOnlyWhatIsLookedAt) {
  World w;
  QStringList lines;
  // With the line added after the loop the text has 5,001 blocks, and the searched word stands in
  // the last of them.
  for (int i = 0; i < 5000; ++i)
    lines << QStringLiteral("AB> line %1 quotes https://example.org/%1 here").arg(i);
  lines << u"the needle stands last"_qs;
  BodyTextRun run;
  run.text = lines.join(u'\n');
  QScrollArea area;
  area.setWidgetResizable(true);
  // setWidget() below passes this widget to the scroll area, which then owns and deletes it.
  auto* quoted = new QuotedText(contextFor(w, BodyColours().hitPaintFor(u"needle"_qs)), run);
  area.setWidget(quoted);
  area.resize(600, 400);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  turns();
  BodyTextView* v = quoted->views().first();
  auto* layout = qobject_cast<BodyTextLayout*>(v->document()->documentLayout());
  ASSERT_NE(layout, nullptr);
  // One screen is laid out; the rest counts by its estimate.
  EXPECT_LT(layout->laidOutBlocks(), 200);
  const double line = QFontMetricsF(contextFor(w).font).lineSpacing();
  // The widget already has the height of the full text, though few blocks are laid out, so the
  // scroll bar's range is right from the start.
  EXPECT_GT(v->height(), 5000 * line);
  EXPECT_EQ(v->toPlainText(), run.text);
  // The formats of a line never laid out are there when it is.
  const int far = int(run.text.indexOf(u"example.org/4000"));
  // The number 4000 occurs in one address only, as the lines end at 4999, and asking for the
  // format here needs no layout of that line.
  EXPECT_TRUE(v->formatAt(far).isAnchor());
  EXPECT_EQ(v->formatAt(int(run.text.indexOf(u"line 4000"))).foreground().color(),
            toQColor(BodyColours().effectiveQuoteCycle().first()));
  // A click on a link far down opens that link.
  QTextCursor at(v->document());
  at.setPosition(far + 3);
  // The cursor stands three characters into the address, so its box lies well inside the link.
  const QRect box = v->cursorRect(at);
  QString opened;
  QObject::connect(v, &BodyTextView::linkActivated, v, [&](const QString& url) { opened = url; });
  // The box is in viewport coordinates, which is where the click goes. Two pixels to the right put
  // it on the character behind the cursor and off the edge between two.
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, box.center() + QPoint(2, 0));
  EXPECT_EQ(opened, u"https://example.org/4000"_qs);
  // The keyboard walks the links through the document's anchors from the clicked one: Tab
  // reaches the next link, Enter opens it.
  QTest::keyClick(v, Qt::Key_Tab);
  QTest::keyClick(v, Qt::Key_Return);
  EXPECT_EQ(opened, u"https://example.org/4001"_qs);
  // Landing on the last line lays out everything above it: the box stands at its exact place.
  const QRect hit = v->firstHitRect();
  EXPECT_EQ(layout->laidOutBlocks(), v->document()->blockCount());
  // One line of tolerance is allowed between the hit's box and the end of the document.
  EXPECT_NEAR(hit.top(), v->document()->documentLayout()->documentSize().height() - hit.height(),
              line);
  EXPECT_EQ(v->height(), int(std::ceil(layout->documentSize().height())));
  // A copy of everything gives the whole text.
  v->selectAll();
  // The clipboard gets all 5,001 lines from the document's text.
  v->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), run.text);
}

TEST(MessageBodyViews, LinkQuestionOpenerAndClipboard) {
  World w;
  BodyTextRun run;
  run.text = u"web https://example.org/a and telnet://bbs.example.org:23 and telnet://-oProxy"_qs;
  QuotedText q(contextFor(w), run);
  q.show();
  BodyTextView* v = q.views().first();

  // Declined: nothing happens.
  answer(false);
  // The answer is queued before the signal is emitted, because the question may come up while the
  // emit is still running.
  emit v->linkActivated(u"https://example.org/a"_qs);
  turns(200);
  EXPECT_TRUE(w.launched.isEmpty());

  answer(true);
  emit v->linkActivated(u"https://example.org/a"_qs);
  ASSERT_TRUE(settle([&] { return w.launched.size() == 1; }));
  EXPECT_EQ(w.launched.first(), QUrl(u"https://example.org/a"_qs));
  EXPECT_TRUE(w.notices.isEmpty());

  // No application takes telnet: the address goes to the clipboard and the notice names it.
  w.launchAnswer = false;
  // The launcher now reports that nothing took the link, though the user agreed to open it.
  answer(true);
  emit v->linkActivated(u"telnet://bbs.example.org:23"_qs);
  ASSERT_TRUE(settle([&] { return !w.notices.isEmpty(); }));
  EXPECT_EQ(QApplication::clipboard()->text(), u"telnet://bbs.example.org:23"_qs);
  EXPECT_EQ(
      w.notices.last(),
      u"No app on this device opens telnet:// links. The link is copied to the clipboard."_qs);

  // A host that would be an option never reaches the opener.
  const qsizetype before = w.launched.size();
  answer(true);
  emit v->linkActivated(u"telnet://-oProxy"_qs);
  // The second notice marks the end of the attempt. After it the number of launches has to be what
  // it was, while the address is still copied for the user.
  ASSERT_TRUE(settle([&] { return w.notices.size() == 2; }));
  EXPECT_EQ(w.launched.size(), before);
  EXPECT_EQ(QApplication::clipboard()->text(), u"telnet://-oProxy"_qs);
}

TEST(MessageBodyViews, StrictLinkParsing) {
  struct Case {
    // One link text with what strict parsing makes of it. The scheme is expected in lower case,
    // and also for links that are refused, since a notice can then still name it.
    QString text;
    bool opens;
    QString scheme;
  };
  // Three kinds are refused: a host that begins with a dash, which a program could take for an
  // option, a blank after such a host, and a blank inside a host name. "FTP" in capitals opens and
  // is reported as "ftp".
  for (const Case& c : {Case{u"https://example.org/a?b=c"_qs, true, u"https"_qs},
                        Case{u"FTP://files.example.org/x"_qs, true, u"ftp"_qs},
                        Case{u"telnet://-l root@host"_qs, false, u"telnet"_qs},
                        Case{u"ftp://-x/y"_qs, false, u"ftp"_qs},
                        Case{u"http://exa mple.org/"_qs, false, u"http"_qs}}) {
    const StrictLink link = parseLinkStrictly(c.text);
    EXPECT_EQ(link.url.has_value(), c.opens) << c.text.toStdString();
    EXPECT_EQ(link.scheme, c.scheme) << c.text.toStdString();
  }
}

TEST(MessageBodyViews, ReflowFollowsColumnsAndCopiesWireText) {
  World w;
  BodyTextRun run;
  run.text =
      u"AB> the first wire line of a quoted paragraph that goes on\n"
      "AB> and its second wire line, which ends it.\n\nA plain closing line."_qs;
  // Joins the wire lines of a paragraph and breaks them again at the width of the view.
  run.reflow = true;
  ReflowedText r(contextFor(w), run);
  r.resize(300, 200);
  r.show();
  turns();
  // Columns are whole characters, so one more pixel of width need not give another column. The
  // pass counter below shows whether the text was reflowed again.
  const int narrow = r.columns();
  const int passes = r.layoutPasses();
  EXPECT_GT(narrow, 0);
  r.resize(301, 200);  // same columns: no new pass
  turns();
  EXPECT_EQ(r.layoutPasses(), passes);
  r.resize(700, 200);
  turns();
  EXPECT_GT(r.columns(), narrow);
  // Exactly one pass for the resize to 700; the step to 301 before it added none.
  EXPECT_EQ(r.layoutPasses(), passes + 1);
  // The quote prefix opens every wrapped line on screen, but a copy gives the wire lines back.
  EXPECT_TRUE(r.view()->toPlainText().startsWith(u"AB> the first"));
  r.view()->selectAll();
  r.view()->copy();
  // The copy ends with a line break that the run itself does not have.
  EXPECT_EQ(QApplication::clipboard()->text(), run.text + u'\n');

  // A paragraph's wrapped lines stand in one block, broken by line separators; the height of
  // what is not laid out yet counts those lines, so it matches the laid-out height.
  BodyTextRun many;
  many.reflow = true;
  // Each paragraph comes from two wire lines and a blank one, and together they are far taller
  // than the 200 px of the area.
  for (int i = 0; i < 300; ++i)
    many.text +=
        QStringLiteral("Paragraph %1 runs long enough to wrap at narrow widths\nand on.\n\n")
            .arg(i);
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* m = new ReflowedText(contextFor(w), many);
  area.setWidget(m);
  area.resize(300, 200);
  area.show();
  turns();
  QTextDocument* doc = m->view()->document();
  auto* layout = qobject_cast<BodyTextLayout*>(doc->documentLayout());
  ASSERT_NE(layout, nullptr);
  // Fewer than half of the blocks are laid out, so the height read below rests mostly on the
  // estimate.
  EXPECT_LT(layout->laidOutBlocks(), doc->blockCount() / 2);
  EXPECT_TRUE(doc->firstBlock().text().contains(QChar::LineSeparator));
  const double estimated = layout->documentSize().height();
  // Lays out every block up to the last. The estimate taken before has to agree with the real
  // height within one pixel, or the scroll bar would jump as the reader moves down.
  layout->layOutThrough(doc->blockCount() - 1);
  EXPECT_NEAR(layout->documentSize().height(), estimated, 1);
  // The document holds line separators inside its blocks, but the view's plain text does not give
  // them out.
  EXPECT_FALSE(m->view()->toPlainText().contains(QChar::LineSeparator));
}

TEST(MessageBodyViews, ANewWidthKeepsTheParagraphsThatLayOutTheSame) {
  // The scroll bar coming or going changes only the page width: the paragraphs whose lines break
  // and stand the same at it keep their layout, and the document then draws and measures as one
  // laid out at the new width from the start.
  const QString text = QStringLiteral(
      "A short line.\n"
      "A much longer paragraph of text that has to wrap when the page is as narrow as this.\n"
      "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\n"
      "Two short lines\u2028in one paragraph.\n"
      "\tA tab and a short line.");
  // Builds the document at one width and lays all of it out. A page height of -1 means that there
  // are no page breaks, and with the margin at 0 the page width is the text width. The document
  // owns the layout afterwards.
  const auto laidOut = [&](QTextDocument& doc, double width) {
    doc.setDocumentMargin(0);
    auto* layout = new BodyTextLayout(&doc);
    doc.setDocumentLayout(layout);
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    doc.setPageSize(QSizeF(width, -1));
    doc.setPlainText(text);
    layout->invalidate();
    // The bound is far below the end of five paragraphs, so everything is laid out.
    layout->layOutTop(1e6);
    return layout;
  };
  // Draws on an image wider than the widest page used, so text that lands outside its page shows
  // up in the comparison too.
  const auto drawn = [](QTextDocument& doc) {
    QImage image(QSize(700, 400), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QAbstractTextDocumentLayout::PaintContext context;
    // Sets the text colour itself, so the result does not depend on the application's palette.
    context.palette.setColor(QPalette::Text, Qt::black);
    doc.documentLayout()->draw(&p, context);
    return image;
  };
  const struct {
    double from, to;
    // The text with the separator inside is one paragraph, so there are five and not six. The
    // right-to-left one stands at the right edge and moves with the width even when its line
    // breaks stay the same.
    int kept;  // of five paragraphs
  } cases[] = {
      {420, 440, 3},  // wider: the wrapped paragraph and the right-to-left one are laid out anew
      {440, 300, 3},  // narrower, the short ones still fit
      {300, 60, 0},   // too narrow for any of them
      {300, 300, 5},  // the same width keeps everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
    QTextDocument stepped;
    BodyTextLayout* layout = laidOut(stepped, c.from);
    ASSERT_EQ(layout->laidOutBlocks(), 5);
    stepped.setPageSize(QSizeF(c.to, -1));
    // Read straight after the page size has changed and before any new layout, so the count is
    // what was kept.
    EXPECT_EQ(layout->laidOutBlocks(), c.kept);
    layout->layOutTop(1e6);
    QTextDocument fresh;
    laidOut(fresh, c.to);
    EXPECT_EQ(layout->documentSize(), fresh.documentLayout()->documentSize());
    // Walks both documents in step, so a paragraph that was kept but now stands at the wrong
    // height is caught even when the total size agrees.
    for (QTextBlock a = stepped.begin(), b = fresh.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next())
      EXPECT_EQ(layout->blockBoundingRect(a), fresh.documentLayout()->blockBoundingRect(b));
    EXPECT_TRUE(drawn(stepped) == drawn(fresh));
  }
}

TEST(MessageBodyViews, FooterBandLinksTheOriginAddress) {
  World w;
  BodyViewContext c = contextFor(w);
  std::optional<FtnAddress> opened;
  // Addresses go to this callback, apart from openLink, which handles URLs.
  c.openAddress = [&](QWidget*, const FtnAddress& a) { opened = a; };
  MessageFooterBand band(c, {u"--- Larkwing"_qs, u" * Origin: Somewhere (2:5020/1042.1)"_qs});
  ASSERT_TRUE(band.address().has_value());
  // The link carries the address as text, and the band turns it back into the four numbers
  // compared below.
  emit band.view()->linkActivated(u"2:5020/1042.1"_qs);
  EXPECT_EQ(opened, FtnAddress(2, 5020, 1042, 1));
  // With hits to paint, the origin address is no link, the same rule as in the header's sender
  // line.
  MessageFooterBand painted(contextFor(w, BodyColours().hitPaintFor(u"Somewhere"_qs)),
                            {u" * Origin: Somewhere (2:5020/1042.1)"_qs});
  EXPECT_FALSE(painted.address().has_value());
  EXPECT_TRUE(painted.view()->firstHit().has_value());
  // No footer lines leave no text view and no height, so the body ends without a gap.
  MessageFooterBand empty(c, {});
  EXPECT_EQ(empty.view(), nullptr);
  EXPECT_EQ(empty.height(), 0);
}

TEST(MessageBodyViews, PipeNoteActionsStoreThePolicy) {
  World w;
  w.bodies[1] = u"|04Red text|07 and |14yellow|07 here."_qs;
  auto v = view(w, message(1, kAnn, QStringLiteral("Hi")));
  ASSERT_NE(v->body(), nullptr);
  PipeCodesNoteView* note = v->body()->note();
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->sentence()->text(), uiTexts(w.scope).pipeCodesShownAsColour());
  note->trigger(0);  // "Show as text"
  auto overrides = w.scope.read(pipePolicyOverridesProvider);
  // The key is the message's id, 1, and not its group, which is 7: the choice applies to this
  // message.
  EXPECT_EQ((*overrides)[1], PipePolicy::never);
  // body() and note() are asked again in each pass, as the change of policy may build the body
  // anew.
  ASSERT_TRUE(settle([&] {
    return v->body() && v->body()->note() &&
           v->body()->note()->sentence()->text() == uiTexts(w.scope).pipeCodesShownAsText();
  }));
}

// ---- Inline pictures ----------------------------------------------------------------------------

// A loopback HTTP server with canned answers by path.
class Stub : public QTcpServer {
 public:
  Stub() {
    // Port 0 lets the system pick a free one, and url() reads it back, so runs side by side do not
    // collide.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several connections, so all that are pending are taken.
      while (QTcpSocket* s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(serverPort()), path);
  }
  // The same 40 by 20 picture each time, so a test can compare the bytes it receives with a fresh
  // call.
  static QByteArray png() {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
  }

 private:
  void answer(QTcpSocket* s) {
    const QByteArray request = s->readAll();
    // The path is the second word of the request line, as in "GET /a.png HTTP/1.1". It still has
    // its query, which is why the checks below look at how it starts.
    const QByteArray path = request.split(' ').value(1);
    // Each header in extra has to bring its own line end; the last one added here closes the
    // header block.
    const auto head = [](const QByteArray& status, const QByteArray& extra) {
      return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + extra + "\r\n";
    };
    if (path.startsWith("/missing.png")) {
      s->write(head("404 Not Found", "Content-Length: 0\r\n"));
    } else if (path.startsWith("/declared.png")) {
      // Announces one byte over the limit and sends just 1,024, so a refusal can come only from
      // the declared length.
      const QByteArray declared = QByteArray::number(inlineImageLimits().maxBytes + 1);
      s->write(head("200 OK", "Content-Length: " + declared + "\r\n"));
      s->write(QByteArray(1024, 'x'));
      return;  // keeps the connection open
    } else if (path.startsWith("/stream.png")) {
      // No length is announced, so the receiver has to count what arrives.
      s->write(head("200 OK", ""));
      const QByteArray chunk(1 << 16, 'y');
      // Goes one chunk past the limit: with a limit of 1 MiB the loop runs 17 times and sends
      // 1,114,112 bytes in chunks of 65,536.
      for (qint64 sent = 0; sent <= inlineImageLimits().maxBytes; sent += chunk.size()) {
        s->write(chunk);
      }
    } else if (path.startsWith("/slow.png")) {
      // Two of the promised 100 bytes arrive and then nothing, which leaves the time limit as the
      // only way out.
      s->write(head("200 OK", "Content-Length: 100\r\n"));
      s->write("ab");
      return;  // never finishes
    } else if (path.startsWith("/page.png")) {
      const QByteArray html = "<html><body>not a picture</body></html>";
      // A successful answer whose content is no picture, so the failure has to come from the type
      // or the decoding and not from the status.
      s->write(head("200 OK", "Content-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(html.size()) + "\r\n"));
      s->write(html);
    } else {
      const QByteArray bytes = png();
      s->write(head("200 OK", "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n"));
      s->write(bytes);
    }
    // Qt sends what is still buffered before it closes the connection, so the answer is not cut
    // off.
    s->disconnectFromHost();
  }
};

TEST(InlineImages, FailuresCollapseAndAPictureOpensTheViewer) {
  EXPECT_EQ(inlineImageLimits().timeLimitMs, 30000);
  EXPECT_EQ(inlineImageLimits().maxBytes, 10485760);
  Stub stub;
  // The limits are shared by the whole process. The real ones are checked above, kept here, and
  // put back once the cases are done.
  const InlineImageLimits saved = inlineImageLimits();
  inlineImageLimits().timeLimitMs = 700;
  // A smaller bound keeps the too-large stream well inside the time limit on a slow (checked)
  // build; the bounds are the same code for any size.
  inlineImageLimits().maxBytes = 1 << 20;
  struct Case {
    QString path;
    InlineNetworkImage::State state;
    QString failure;
  };
  const QList<Case> cases{
      {u"/missing.png"_qs, InlineNetworkImage::State::failed, u"HTTP 404"_qs},
      {u"/declared.png"_qs, InlineNetworkImage::State::failed, u"response too large"_qs},
      {u"/stream.png"_qs, InlineNetworkImage::State::failed, u"response too large"_qs},
      {u"/slow.png"_qs, InlineNetworkImage::State::failed, u"time limit"_qs},
      {u"/page.png"_qs, InlineNetworkImage::State::failed, u"not a picture"_qs},
      {u"/pics/cat.png?size=2"_qs, InlineNetworkImage::State::shown, QString()},
  };
  QWidget host;
  QList<InlineNetworkImage*> views;
  for (const Case& c : cases) views << new InlineNetworkImage(stub.url(c.path), &host);
  // Four run at once; the others wait for a turn.
  EXPECT_EQ(InlineNetworkImage::running(), 4);
  // Six were created and no events have run since, so none can have finished: four are running and
  // two wait.
  EXPECT_EQ(InlineNetworkImage::waiting(), 2);
  // The waiting ones start as the earlier ones end, so by the end of the loop all six have had
  // their turn.
  for (int i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(
        settle([&] { return views[i]->state() != InlineNetworkImage::State::loading; }, 5000))
        << cases[i].path.toStdString();
    EXPECT_EQ(views[i]->state(), cases[i].state) << cases[i].path.toStdString();
    EXPECT_EQ(views[i]->failure(), cases[i].failure) << cases[i].path.toStdString();
  }
  // A failed picture takes no room in the text.
  EXPECT_EQ(views[0]->height(), 0);
  // Failures free their place as well; if they did not, the two waiting pictures could not have
  // started.
  EXPECT_EQ(InlineNetworkImage::running(), 0);
  inlineImageLimits() = saved;

  QString opened;
  QByteArray bytes;
  messageViewHooks().showImageViewer = [&](QWidget*, const QByteArray& b, const QString& name) {
    opened = name;
    bytes = b;
  };
  InlineNetworkImage* shown = views.last();
  // The host has no layout and is never shown, so the picture gets its size by hand before it is
  // clicked.
  shown->resize(200, shown->heightForWidth(200));
  QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 10));
  // The name is the last part of the path without the query: "/pics/cat.png?size=2" gives
  // "cat.png".
  EXPECT_EQ(opened, u"cat.png"_qs);
  // The viewer gets the bytes as they were received and not the picture encoded again.
  EXPECT_EQ(bytes, Stub::png());
  messageViewHooks().showImageViewer = {};
}

TEST(InlineImages, StandUnderTheLineThatNamesThem) {
  World w;
  Stub stub;
  BodyTextRun run;
  run.text = QStringLiteral("look %1 here\nnext line").arg(stub.url(u"/a.png"_qs));
  run.showInlineImages = true;
  QuotedText q(contextFor(w), run);
  ASSERT_EQ(q.images().size(), 1);
  // The picture splits the run: one view ends with the line that names it and the next begins with
  // the line after.
  ASSERT_EQ(q.views().size(), 2);
  EXPECT_TRUE(q.views()[0]->toPlainText().startsWith(u"look "));
  // The line break at the split is dropped, because the gap between two views already is one;
  // keeping it would show a blank line.
  EXPECT_FALSE(q.views()[0]->toPlainText().endsWith(u'\n'));
  EXPECT_EQ(q.views()[1]->toPlainText(), u"next line"_qs);
  // The outcome is not checked here. This lets the request finish before the server goes away.
  settle([&] { return q.images()[0]->state() != InlineNetworkImage::State::loading; });
}

// ---- ANSI art -----------------------------------------------------------------------------------

TEST(AnsiArt, CellSnapping) {
  // A cell of 0.6 × 14 × 1.5 = 12.6 device pixels is rounded to 13, and the font grows to fill it:
  // 13 / 1.5 / 0.6 = 14.444. The line is then 14.444 × 1.5 = 21.67 device pixels, taken as 22, and
  // the height factor is 22 / 1.5 / 14.444 = 1.015.
  const SnappedCell c = snapCellSize(0.6, 1.5, 14);
  EXPECT_EQ(c.cellDevicePixels, 13);
  EXPECT_NEAR(c.fontSize, 14.444, 0.001);
  EXPECT_EQ(c.lineDevicePixels, 22);
  EXPECT_NEAR(c.heightFactor, 1.015, 0.001);
  // A pixel ratio of 0 counts as 1, so there is no division by zero.
  const SnappedCell zero = snapCellSize(0.6, 0, 14);
  const SnappedCell one = snapCellSize(0.6, 1, 14);
  EXPECT_EQ(zero.cellDevicePixels, one.cellDevicePixels);
  EXPECT_DOUBLE_EQ(zero.fontSize, one.fontSize);
  // A font that measures nothing gets the fallback ratio 0.6. A width of 61 gives 0.61, so the
  // measured width is divided by 100.
  EXPECT_DOUBLE_EQ(measureAdvanceRatio([](const QString&) { return 0.0; }), 0.6);
  EXPECT_DOUBLE_EQ(measureAdvanceRatio([](const QString&) { return 61.0; }), 0.61);
}

TEST(AnsiArt, BlinkTimerUnderlineResnapAndTruncation) {
  World w;
  const AppLocalizations& texts = uiTexts(w.scope);
  AnsiArtView still(texts, u"\x1b[31mred\x1b[0m plain"_qs, 14, true, std::nullopt);
  EXPECT_FALSE(still.blinkTimerActive());
  EXPECT_FALSE(still.truncationNote()->isVisibleTo(&still));

  // In the escape sequence, 5 turns blinking on and 4 underlining.
  AnsiArtView blink(texts, u"\x1b[5;4mblinking\x1b[0m rest"_qs, 14, true, std::nullopt);
  EXPECT_TRUE(blink.blinkTimerActive());
  AnsiStyle style;
  style.blink = true;
  style.underline = true;
  // The second argument is the blink phase. In the off phase the span is hidden and its underline
  // goes with it; otherwise the line would stay behind under the empty cells.
  EXPECT_TRUE(ansiSpanPaint(style, true).underline);
  EXPECT_FALSE(ansiSpanPaint(style, true).hidden);
  EXPECT_FALSE(ansiSpanPaint(style, false).underline);
  EXPECT_TRUE(ansiSpanPaint(style, false).hidden);
  // Calls the timer's step directly, so the test does not wait for a real blink.
  blink.blinkTick();
  EXPECT_FALSE(blink.blinkVisible());
  // The text stops blinking: the timer goes and everything shows.
  blink.setInputs(u"steady"_qs, 14, true, std::nullopt);
  EXPECT_FALSE(blink.blinkTimerActive());
  // The text changed during the off phase, so without a reset of the phase the state would stay at
  // "not visible" with no timer left to turn it back.
  EXPECT_TRUE(blink.blinkVisible());

  // A new size alone re-snaps without rendering again.
  const int renders = still.renderCount();
  const SnappedCell before = still.cell();
  still.setInputs(u"\x1b[31mred\x1b[0m plain"_qs, 20, true, std::nullopt);
  // The text is the same, so what was parsed from it is used again and only the cell size is
  // worked out anew.
  EXPECT_EQ(still.renderCount(), renders);
  EXPECT_GT(still.cell().fontSize, before.fontSize);

  QString many;
  // Neighbouring characters differ in colour, so they can't be joined into one span, and 20,000
  // separate ones exceed what the view renders.
  for (int i = 0; i < 20000; ++i) many += (i % 2 ? u"\x1b[31mA"_qs : u"\x1b[32mB"_qs);
  AnsiArtView cut(texts, many, 14, true, std::nullopt);
  EXPECT_TRUE(cut.rendering().truncated());
  EXPECT_TRUE(cut.truncationNote()->isVisibleTo(&cut));
  EXPECT_EQ(cut.truncationNote()->text(), texts.messagesAnsiTruncated());
}

// ---- Files strip and font preview ---------------------------------------------------------------

MessageFile file(qint64 id, QString name, MessageFileState state, qint64 size) {
  // The files belong to message 1, the one the strip below is made for.
  MessageFile::Fields f;
  f.id = id;
  f.messageId = 1;
  f.wireName = std::move(name);
  f.state = state;
  f.sizeBytes = size;
  return MessageFile(std::move(f));
}

TEST(FilesStrip, HiddenWithoutFilesAndChipsOtherwise) {
  World w;
  QWidget host;
  // The host owns the strip, so it is created with new and held by reference.
  auto& strip = *new AttachmentsStrip(w.scope, message(1, kAnn, u"Hi"_qs), &host);
  host.show();
  turns();
  EXPECT_FALSE(strip.isVisible());
  // The same kind of cast as for the repair state: World's override makes a HeldFiles for every
  // id.
  auto& held = static_cast<HeldFiles&>(
      w.scope.notifier<StreamNotifier<QList<MessageFile>>>(messageFilesProvider(1)));
  // The second file has no content yet, and its chip says so in place of a size.
  held.put({file(5, u"nodelist.zip"_qs, MessageFileState::present, 1234),
            file(6, u"later.txt"_qs, MessageFileState::pending, 0)});
  ASSERT_TRUE(settle([&] { return strip.chips().size() == 2; }));
  EXPECT_TRUE(strip.isVisible());
  EXPECT_EQ(strip.chips()[0]->objectName(), u"attachment-5"_qs);
  EXPECT_EQ(strip.chips()[0]->text(), u"nodelist.zip · 1234 B"_qs);
  EXPECT_EQ(strip.chips()[1]->text(), u"later.txt · not received"_qs);
  // A missing file still opens its actions.
  std::optional<qint64> sheet;
  messageViewHooks().showAttachmentSheet = [&](QWidget*, const MessageSummary&,
                                               const MessageFile& f) { sheet = f.id(); };
  strip.chips()[1]->click();
  EXPECT_EQ(sheet, 6);
  messageViewHooks().showAttachmentSheet = {};
  // Going back to an empty list hides the strip again, so it does not just appear once and stay.
  held.put({});
  ASSERT_TRUE(settle([&] { return !strip.isVisible(); }));
}

TEST(BodyFont, ShearMeasurement) {
  // A block character 1 % wider than "x" keeps the font; 3 % wider shears it.
  const auto font = [](double block) {
    // A fake font: every string is 10 wide except the full block, which is scaled by the given
    // factor.
    return [block](const QString& s) { return s == u"\u2588" ? 10 * block : 10.0; };
  };
  EXPECT_FALSE(fontShearsPseudographics(font(1.01)));
  EXPECT_TRUE(fontShearsPseudographics(font(1.03)));
  // A font that measures nothing counts as shearing, so the doubtful case brings the warning and
  // does not hide it.
  EXPECT_TRUE(fontShearsPseudographics([](const QString&) { return 0.0; }));
  // The real fonts agree with the fake ones: the monospaced one keeps the columns together and the
  // proportional one does not.
  EXPECT_FALSE(measureTypefaceShear({BodyFont::custom, u"DejaVu Sans Mono"_qs}));
  EXPECT_TRUE(measureTypefaceShear({BodyFont::custom, u"DejaVu Sans"_qs}));

  World w;
  BodyFontPreview preview(uiTexts(w.scope));
  // Black text on a white ground or the reverse, both fully opaque; the warning depends on the
  // font alone, as the second call changes nothing else.
  preview.setInputs({BodyFont::custom, u"DejaVu Sans"_qs}, 16, 0xFF000000, 0xFFFFFFFF);
  EXPECT_TRUE(preview.warning()->isVisibleTo(&preview));
  preview.setInputs({BodyFont::custom, u"DejaVu Sans Mono"_qs}, 16, 0xFF000000, 0xFFFFFFFF);
  EXPECT_FALSE(preview.warning()->isVisibleTo(&preview));
  EXPECT_TRUE(preview.sample()->text().endsWith(uiTexts(w.scope).settingsBodyFontSample()));
}

// ---- Screenshots --------------------------------------------------------------------------------

TEST(MessageView, Screenshots) {
  // One body with a bit of everything the view styles: quotes of two depths, bold and italic
  // markup, a link, a tagline, a tearline and an origin with an address.
  const QString body =
      u"Hello All!\n\nAB> An earlier thought, quoted by its author's initials,\n"
      "AB> over two wire lines.\nCD>> And an older one.\n\n"
      "A *bold* idea, an /italic/ aside and a link: https://example.org/nodelist.\n\n"
      "... Taglines are the salt of echomail\n--- Larkwing 0.1\n"
      " * Origin: The north point (2:5020/1042.1)"_qs;
  for (const auto& [name, kind, locale] :
       {std::tuple{"message-view-light", WendrickThemeKind::white, "en"},
        std::tuple{"message-view-dark", WendrickThemeKind::black, "en"},
        std::tuple{"message-view-ru", WendrickThemeKind::white, "ru"}}) {
    World w;
    // Set before the first provider is read, so the view comes up in this language.
    w.locale = QString::fromLatin1(locale);
    w.bodies[1] = body;
    w.scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    auto v = view(w, message(1, kAnn, u"Nodelist changes this week"_qs, 1), {720, 520},
                  MessageHighlight{u"nodelist"_qs, std::nullopt});
    turns(150);
    EXPECT_TRUE(lw::testing::saveScreenshot(v.get(), v->grab(), QString::fromLatin1(name)));
    // The pictures at double density are made for the two English variants, light and dark; the
    // Russian one shows other texts in the same layout.
    if (QString::fromLatin1(locale) != u"en") continue;
    // The same view at a device pixel ratio of 2.
    QPixmap shot(v->size() * 2);
    // The pixmap has twice the pixels in each direction, 1440 by 1040 for a view of 720 by 520.
    // With the ratio set, the view draws in its usual coordinates and fills the whole of it.
    shot.setDevicePixelRatio(2);
    v->render(&shot);
    EXPECT_TRUE(lw::testing::saveScreenshot(v.get(), shot,
                                            QString::fromLatin1(name) + QStringLiteral("@2x")));
  }
}

TEST(MessageView, AnsiArtScreenshots) {
  // ANSI art is drawn on cells snapped to whole device pixels: at 1× and 2× the blocks meet.
  QString art;
  for (int row = 0; row < 12; ++row) {
    // Foregrounds run through 30 to 37 in bands of six columns that shift by one with each row,
    // backgrounds through 40 to 47 in bands of eight. Row 0, column 13 gets foreground 32,
    // background 41 and, as 13 % 3 is 1, the character 0x2593.
    for (int col = 0; col < 60; ++col)
      art += QStringLiteral("\x1b[%1;%2m%3")
                 .arg(QString::number(30 + (row + col / 6) % 8), QString::number(40 + col / 8 % 8),
                      QString(QChar(col % 3 == 0   ? 0x2588
                                    : col % 3 == 1 ? 0x2593
                                                   : 0x2591)));
    // Resets the colours before the line ends, so the last background does not carry over into the
    // next row.
    art += QStringLiteral("\x1b[0m\n");
  }
  art += QStringLiteral("\x1b[1;33m  Larkwing BBS \x1b[5;36mnow online\x1b[0m\n");
  World w;
  w.bodies[1] = art;
  auto v = view(w, message(1, kAnn, u"Our new login screen"_qs), {720, 420});
  turns(150);
  // Makes sure that the body was taken for art; without it the screenshots could show plain text
  // and the test would still pass.
  ASSERT_NE(v->findChild<AnsiArtView*>(), nullptr);
  EXPECT_TRUE(lw::testing::saveScreenshot(v.get(), v->grab(), u"message-view-ansi"_qs));
  QPixmap shot(v->size() * 2);
  shot.setDevicePixelRatio(2);
  v->render(&shot);
  EXPECT_TRUE(lw::testing::saveScreenshot(v.get(), shot, u"message-view-ansi@2x"_qs));
}

// ---- In the reader pane -------------------------------------------------------------------------

TEST(MessageView, ShownInTheReaderPaneThroughItsSeam) {
  World w;
  w.bodies[1] = QStringLiteral("First body line.\nSecond line.");
  MessageSummary::Fields unread = message(1, kAnn, u"Hello there"_qs).fields();
  // The list gets the same message in an unread state, which message() does not produce.
  unread.state = MessageState(false, false, 0);
  w.list = {MessageSummary(unread)};
  ProviderContainer& scope = w.scope;
  // Registers the view with the pane for the whole process, so it has to come before the pane is
  // made and is undone at the end of the test.
  installMessageContentInReader(scope);
  MessagesScreenInputs in;
  // The group that message() puts its summaries in.
  in.groupId = 7;
  in.chrome = ReaderChrome::desktop;
  in.layout = MessagesLayout::horizontalSplit;
  in.listStyle = MessageListStyle::auto_;
  in.look = ListLook::desktop;
  // Declared before the pane that receives its address, so it is still there when the pane is
  // destroyed.
  ReaderPaneController controller;
  auto pane = std::make_unique<ReaderPane>(scope, in, &controller);
  pane->resize(1000, 600);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  MessageContent* content = nullptr;
  ASSERT_TRUE(settle([&] {
    // Cleared in each pass, because a view found earlier may have been deleted since. The wait
    // ends when the view has its body, which arrives after the view itself.
    content = nullptr;
    for (QWidget* child : pane->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<MessageContent*>(child)) content = c;
    return content && content->body();
  }));
  EXPECT_EQ(content->inputs().summary.id(), 1);
  EXPECT_EQ(content->line(u"subject"_qs)->fullText(), u"Subj: Hello there"_qs);
  EXPECT_EQ(content->body()->textViews().first()->toPlainText(), w.bodies[1]);
  // The pane's page keys reach the view's scroller.
  EXPECT_NE(pane->scrollers().of(1), nullptr);
  // The pane and the view inside it go first and the presenter is cleared after them, so no pane
  // is left without the function that fills it. Later tests then start with no presenter
  // installed.
  pane.reset();
  ReaderPane::setContentPresenter({});
}

}  // namespace message_view_test
