#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/ugc_terms_dialog.h"
#include "backend/forms/field_validators.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/l10n/l10n_support.h"

namespace lw {
namespace {

TEST(FieldValidators, FtnAddresses) {
  const AppLocalizations& en = lookupAppLocalizations(QStringLiteral("en"));
  const auto required = requiredFtnAddress(en);
  const auto optional = optionalFtnAddress(en);
  EXPECT_EQ(required(u"   "_qs), u"Required");
  EXPECT_EQ(optional(u"   "_qs), std::nullopt);
  for (const char* text : {"2:5020/1", " 2:5020/1.5 ", "1:2/3@fidonet"}) {
    EXPECT_EQ(required(QString::fromUtf8(text)), std::nullopt) << text;
    EXPECT_EQ(optional(QString::fromUtf8(text)), std::nullopt) << text;
  }
  for (const char* text : {"2:x/1", "hello", "2:5020"}) {
    EXPECT_EQ(required(QString::fromUtf8(text)), u"Not an FTN address") << text;
    EXPECT_EQ(optional(QString::fromUtf8(text)), u"Not an FTN address") << text;
  }
}

// Presses a button of the dialog once it is shown.
template <typename F>
bool answer(F press) {
  bool result = true;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    const QString label = u"Delete"_qs;
    const QString title = u"Delete server?"_qs;
    const ConfirmOptions options{.body = u"It goes."_qs, .cancelLabel = u"Keep"_qs};
    auto asking = confirm(nullptr, label, title, options);
    result = co_await asking;
    done = true;
  };
  auto task = run();
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (!dialog) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"confirmDialog" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    }
  }
  EXPECT_NE(dialog, nullptr);
  if (dialog) press(dialog);
  while (!done) QApplication::processEvents();
  return result;
}

// A wait on a dialog ends with its result, and with Rejected when the dialog goes away unfinished
// (its parent closed): the waiting frame is not left behind.
TEST(DialogFinished, EndsWithTheResultOrRejectedWhenTheDialogGoes) {
  for (const bool destroy : {false, true}) {
    auto* parent = new QWidget;
    QPointer<QDialog> dialog = new QDialog(parent);
    std::optional<int> result;
    bool goneAtResult = false;
    auto run = [&]() -> QCoro::Task<> {
      dialog->open();
      result = co_await dialogFinished(dialog.data());
      goneAtResult = dialog.isNull();
    };
    auto task = run();
    EXPECT_FALSE(result.has_value());
    if (destroy) {
      delete parent;
      QCoreApplication::processEvents();
      EXPECT_EQ(result, QDialog::Rejected);
      EXPECT_TRUE(goneAtResult);  // nothing reads a half-destroyed dialog
    } else {
      dialog->done(7);
      QCoreApplication::processEvents();
      EXPECT_EQ(result, 7);
      delete parent;
    }
    EXPECT_TRUE(task.isReady()) << destroy;
  }
}

TEST(Confirm, OnlyTheConfirmingButtonSaysYes) {
  EXPECT_TRUE(answer([](QDialog* d) { d->findChild<QPushButton*>(u"confirmButton"_qs)->click(); }));
  EXPECT_FALSE(answer([](QDialog* d) { d->findChild<QPushButton*>(u"cancelButton"_qs)->click(); }));
  EXPECT_FALSE(answer([](QDialog* d) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &escape);
  }));
  EXPECT_FALSE(answer([](QDialog* d) { d->close(); }));
}

// Answered either way, the question gives the keyboard back to the widget that had it, also
// when nothing of the window held the focus while the question was up.
TEST(Confirm, TheKeyboardGoesBackWhereItWas) {
  for (const bool confirming : {false, true}) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* list = new QLineEdit;
    column->addWidget(first);
    column->addWidget(list);
    window.show();
    QApplication::setActiveWindow(&window);
    list->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), list);
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
      auto asking = confirm(list, u"Mark read"_qs, u"Mark all read?"_qs);
      co_await asking;
      done = true;
    };
    auto task = run();
    auto* dialog = window.findChild<QDialog*>(u"confirmDialog"_qs);
    ASSERT_TRUE(dialog);
    list->clearFocus();
    dialog->findChild<QPushButton*>(confirming ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
    while (!done) QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list) << confirming;
  }
}

// Cancel, then the confirming button (this desktop has no order of its own), and Cancel the
// default of every question, the filled and the destructive one too.
TEST(Confirm, DialogShape) {
  for (const ConfirmOptions& options :
       {ConfirmOptions{.filledConfirm = true}, ConfirmOptions{.destructive = true}}) {
    QDialog* d = buildConfirmDialog(nullptr, u"Delete"_qs, u"Delete?"_qs, options);
    d->show();
    auto* ok = d->findChild<QPushButton*>(u"confirmButton"_qs);
    auto* cancel = d->findChild<QPushButton*>(u"cancelButton"_qs);
    EXPECT_EQ(d->findChild<QLabel*>(u"confirmBody"_qs), nullptr);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(ok->isDefault());
    EXPECT_LT(cancel->x(), ok->x());
    EXPECT_FALSE(cancel->text().isEmpty());
    delete d;
  }
}

// A question with a body (blocking a sender) is wide enough for comfortable lines and for its
// title beside the title bar's buttons, not a narrow column.
TEST(Confirm, AQuestionWithABodyIsWideEnoughForItsTitleAndLines) {
  const AppLocalizations& t = lookupAppLocalizations(u"ca"_qs);
  ConfirmOptions options{.body = t.blockSenderBody(u"Anna Puig, 2:5020/1"_qs),
                         .filledConfirm = true};
  QDialog* d = buildConfirmDialog(nullptr, t.blockSenderConfirm(), t.blockSenderTitle(), options);
  d->show();
  QFont bold = d->font();
  bold.setBold(true);
  const QFontMetrics metrics(d->font());
  // Never wider than the screen allows.
  const int room = d->screen()->availableGeometry().width() * 9 / 10;
  EXPECT_GE(d->width(), std::min(room, QFontMetrics(bold).horizontalAdvance(t.blockSenderTitle()) +
                                           10 * metrics.averageCharWidth()))
      << "screen " << room;
  EXPECT_GE(d->width(), std::min(room, 40 * metrics.averageCharWidth()));
  auto* body = d->findChild<QLabel*>(u"confirmBody"_qs);
  EXPECT_LE(body->height(), 5 * metrics.lineSpacing()) << "the body wraps into a narrow column";
  delete d;
}

// "Before you post" in a window taller than its text: the text starts at the top, with no blank
// band above it.
TEST(UgcTerms, TheTextStartsAtTheTopOfATallWindow) {
  QDialog* d = buildUgcTermsDialog(nullptr, lookupAppLocalizations(u"en"_qs), false);
  d->resize(760, 1000);
  d->show();
  QApplication::processEvents();
  auto* body = d->findChild<QLabel*>(u"ugcTermsBody"_qs);
  ASSERT_NE(body, nullptr);
  const QImage shot = body->grab().toImage();
  const QRgb background = shot.pixel(1, 1);
  int firstInk = -1;
  for (int y = 0; y < shot.height() && firstInk < 0; ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.pixel(x, y) != background) {
        firstInk = y;
        break;
      }
    }
  }
  EXPECT_GE(firstInk, 0);
  EXPECT_LT(firstInk, 2 * body->fontMetrics().lineSpacing() + body->margin())
      << "the text starts " << firstInk << " px down a " << shot.height() << " px label";
  delete d;
}

// Without a label of the caller's, Cancel speaks the view's language (the default locale); a
// locale of none of the five (LANG=C before a view set one, German) falls back to English
// instead of failing the lookup.
TEST(Confirm, TheDefaultCancelFollowsTheViewLanguageAndNeverFails) {
  const QLocale before;
  const QString english = withMnemonic(commonCancel(lookupAppLocalizations(u"en"_qs)));
  const QString russian = withMnemonic(commonCancel(lookupAppLocalizations(u"ru"_qs)));
  ASSERT_NE(english, russian);
  const struct {
    QLocale locale;
    QString cancel;
  } cases[] = {{QLocale::c(), english},
               {QLocale(u"de_DE"_qs), english},
               {QLocale(u"ru"_qs), russian},
               {QLocale(u"en_GB"_qs), english}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    QLocale::setDefault(c.locale);
    QDialog* d = nullptr;
    EXPECT_NO_THROW(d = buildConfirmDialog(nullptr, u"Delete"_qs, u"Delete?"_qs, {}));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QPushButton*>(u"cancelButton"_qs)->text(), c.cancel);
    delete d;
  }
  QLocale::setDefault(before);
}

// A notice never loses to a later one: the later shows at once, and the one it interrupted comes
// back for the rest of its time (the areafix notice before the exchange's); the same notice again
// is shown once. The message area and the status bar alike.
TEST(Notices, AnInterruptedNoticeComesBackAfterTheOneThatInterruptedIt) {
  QWidget window;
  window.resize(600, 400);
  auto* area = new SnackBarHost(&window);
  auto* bar = new QStatusBar(&window);
  window.show();
  area->showMessage(u"Areafix queued: +1 / -0"_qs);
  area->showMessage(u"Mail exchange complete"_qs, {}, {}, std::chrono::milliseconds(60));
  area->showMessage(u"Mail exchange complete"_qs, {}, {}, std::chrono::milliseconds(60));
  EXPECT_EQ(area->currentText(), u"Mail exchange complete");
  EXPECT_TRUE(QTest::qWaitFor([&] { return area->currentText() == u"Areafix queued: +1 / -0"; }));
  area->dismiss();
  EXPECT_FALSE(area->isShowingMessage()) << "shown once";

  queueStatusNotice(bar, u"Areafix queued: +1 / -0"_qs, 4000);
  queueStatusNotice(bar, u"Mail exchange complete"_qs, 60);
  EXPECT_EQ(bar->currentMessage(), u"Mail exchange complete");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentMessage() == u"Areafix queued: +1 / -0"; }));
}

// A notice stays its time and goes, also while an assistive client other than a screen reader
// (an accessibility inspector, a program reading the accessibility tree) is connected; only a
// screen reader keeps it until dismissed. (The journey notice_goes meets the real bus.)
TEST(Notices, ANoticeGoesAfterItsTimeUnlessAScreenReaderRuns) {
  QWidget window;
  window.resize(600, 400);
  auto* area = new SnackBarHost(&window);
  window.show();
  bool reader = false;
  SnackBarHost::setScreenReaderProbe([&reader] { return reader; });
  area->showMessage(u"Mail exchange complete — 0 received"_qs, {}, {},
                    std::chrono::milliseconds(60));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !area->isShowingMessage(); }, 2000))
      << "an accessibility client without a screen reader keeps no notice";

  reader = true;
  area->showMessage(u"Mail exchange complete — 0 received"_qs, {}, {},
                    std::chrono::milliseconds(60));
  QTest::qWait(300);
  EXPECT_TRUE(area->isShowingMessage()) << "a screen reader user may not have heard it yet";
  area->dismiss();
  SnackBarHost::setScreenReaderProbe({});
}

TEST(FormTextField, ValidatesFromTheFirstChangeOn) {
  const AppLocalizations& en = lookupAppLocalizations(QStringLiteral("en"));
  FormTextField field({.label = u"Uplink"_qs, .validator = requiredFtnAddress(en)});
  EXPECT_EQ(field.error(), std::nullopt);  // not on first display
  field.edit()->setFocus();
  field.edit()->insert(u"x"_qs);  // a user edit
  EXPECT_EQ(field.error(), u"Not an FTN address");
  field.edit()->clear();
  field.edit()->insert(u"2:5020/1"_qs);
  EXPECT_EQ(field.error(), std::nullopt);
  field.setText(QString());
  EXPECT_EQ(field.error(), u"Required");
  EXPECT_FALSE(field.validate());
}

}  // namespace
}  // namespace lw
