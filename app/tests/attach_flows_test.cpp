// The attach, upload and post-file flows over fakes of the uploader, the pickers and the server
// list: the confirmation before any request, the progress dialog and the four outcomes with their
// notices, history line and diagnostics; the post-file choice by server kind and the draft it
// opens; the composer's picked-file flow with the size offer, the working dialog and UUE.
#include <QApplication>
#include <QBuffer>
#include <QCommandLinkButton>
#include <QDialog>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/providers/ui_providers.h"
#include "app/screens/files/attach_flows.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"
#include "testing/one_server_repository.h"

namespace lw {
namespace attach_flows_test {

// The result has to be read: `run` asserts it, while `waitFor` ignores it and looks at the pointer
// its condition filled in.
template <typename P>
bool settle(P done, int ms = 5000) {
  return lw::testing::spinUntil(std::move(done), ms);
}

// The shown dialog of that name (for the confirmation: the one holding "confirmButton").
QDialog* shownDialog(const QString& name) {
  // The walk covers child widgets as well as windows. Hidden dialogs are passed over because one
  // that was answered can still exist until it is deleted, and a later step would otherwise pick
  // up the dialog of an earlier one.
  for (QWidget* w : QApplication::allWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (!d || !d->isVisible()) continue;
    if (d->objectName() == name) return d;
  }
  return nullptr;
}

// Polls `shownDialog` for up to three seconds, storing the hit from inside the condition. A dialog
// that fails to appear gives nullptr, so callers check it themselves or pass it to `press`, which
// does.
QDialog* waitFor(const QString& name) {
  QDialog* found = nullptr;
  settle([&] { return (found = shownDialog(name)) != nullptr; }, 3000);
  return found;
}

// A failed ASSERT here leaves only this helper, and the calling lambda carries on. The flow then
// stays unanswered and `run` reports it a second time when its wait runs out.
void press(QDialog* dialog, const QString& button) {
  ASSERT_NE(dialog, nullptr) << button.toStdString();
  auto* b = dialog->findChild<QPushButton*>(button);
  ASSERT_NE(b, nullptr) << button.toStdString();
  ASSERT_TRUE(b->isEnabled()) << button.toStdString();
  b->click();
}

using OneServer = lw::testing::OneServerRepository;

// Only `prepareNew` is usable. The other methods throw StateError from the call itself, as they
// contain no co_return and so are ordinary functions, which makes a flow that takes a wrong
// compose path fail at once.
class NewDrafts : public ComposeService {
 public:
  QCoro::Task<Draft> prepareNew(qint64 groupId) override {
    Draft::Fields f;
    f.groupId = groupId;
    // The same server id as in `serverOf` and `echo`; the three have to agree. The text below is
    // the opening that the post-file test expects to find in front of the link.
    f.serverId = 4;
    f.text = u"Hello All!"_qs;
    co_return Draft(f);
  }
  QCoro::Task<Draft> prepareReply(qint64, ReplyOptions) override { throw StateError(u"unused"_qs); }
  QCoro::Task<Draft> prepareForward(qint64, qint64) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueForSend(Draft) override { throw StateError(u"unused"_qs); }
};

// An upload that ends as the test says: with a link, or with the failure it is given.
class FakeUpload : public FileUpload {
 public:
  // A test sets one of these two, before the flow starts or while it is waiting. With both set the
  // failure wins, because `result` looks at it first.
  std::optional<UploadResult> success;
  std::exception_ptr failure;
  int cancels = 0;
  // Counting is all a cancel does here. The upload goes on waiting, so the test itself decides
  // which outcome follows the press of Cancel.
  void cancel() override { ++cancels; }
  // Polls every 5 ms, so an outcome set from a dialog step is noticed after the flow has begun to
  // wait. One set beforehand ends the upload without any pause, and with neither set it never ends
  // and `run` times out.
  QCoro::Task<UploadResult> result() override {
    while (!success && !failure) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (failure) std::rethrow_exception(failure);
    co_return *success;
  }
};

// Only the FTN kind gets a node identity. The parse result is dereferenced without a check, so the
// address literal must remain one that `tryParse` accepts.
ServerConfig serverOf(ServerKind kind) {
  ServerConfig::Fields f;
  f.id = 4;
  f.name = u"Point"_qs;
  f.kind = kind;
  if (kind == ServerKind::ftn) {
    f.identity = NodeIdentity(*FtnAddress::tryParse(u"2:9999/999.7"_qs));
  }
  return ServerConfig(f);
}

Group echo() {
  Group::Fields f;
  f.id = 11;
  f.serverId = 4;
  f.name = u"R50.FILES"_qs;
  f.kind = GroupKind::echo;
  return Group(f);
}

// Returns really encoded bytes, so the flows can read the true width and height from them. The
// format argument is independent of any file name: a caller wanting a .png name to match its
// content passes "png".
QByteArray imageBytes(int w, int h, const char* format = "jpeg") {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, w, h);
  gradient.setColorAt(0, Qt::darkBlue);
  gradient.setColorAt(1, Qt::yellow);
  painter.fillRect(image.rect(), gradient);
  // The painter must be finished before the image is encoded, since drawing is only sure to have
  // reached the image once it ends.
  painter.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return out;
}

// The overrides capture the fixture and read `upload`, `picked` and `captured` when they are
// called. A test can therefore swap these between runs without a new scope; only a change of
// server kind needs `makeScope`.
class AttachFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is static and shared by the whole process, so lines from an earlier test would
    // otherwise still be there.
    DiagnosticsLog::clearForTesting();
    makeScope(ServerKind::ftn);
  }

  // May be called again in the middle of a test, once no flow is using the old container, which
  // the assignment destroys. Preferences, notices and the recorded uploads live in the fixture and
  // carry over.
  void makeScope(ServerKind kind) {
    auto storage = std::make_shared<AppStorage>();
    storage->servers = std::make_shared<OneServer>(serverOf(kind));
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs),
        storageProvider.overrideWithValue(storage),
        uiLocaleProvider.overrideWithValue(u"en"_qs),
        composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose)),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices << text; })),
        fileUploaderProvider.overrideWithValue(FileUploader([this](UploadArgs args) {
          // Recorded as name, space, length: a 5000-byte report.pdf becomes "report.pdf 5000".
          uploads << args.filename + u' ' + QString::number(args.length);
          // The body the host would be sent.
          QByteArray body;
          // `open` gives a function that returns the next chunk on each call and nullopt at the
          // end. The body is drained before the upload object is handed back, so it is recorded
          // even for an upload that later fails.
          UploadChunks chunks = args.open();
          while (std::optional<QByteArray> chunk = chunks()) body += *chunk;
          uploadedBodies << body;
          return std::static_pointer_cast<FileUpload>(upload);
        })),
        attachFilePickerProvider.overrideWithValue(FilePick(
            [this](QWidget*) -> QCoro::Task<std::optional<PickedFile>> { co_return picked; })),
        imageCaptureProvider.overrideWithValue(
            FilePick([this](QWidget* parent) -> QCoro::Task<std::optional<PickedFile>> {
              // An empty `captured` does not mean a cancelled camera: the real capture function
              // runs, and the camera test relies on that for its error notice.
              if (!captured) {
                auto real = captureImageWithCamera(parent);
                co_return co_await real;
              }
              co_return captured;
            })),
    });
  }

  // Without netmail `stage` stays unset. The tests that choose the file attach all pass true, and
  // `staged` then holds the name each file was given.
  ComposeAttachHooks hooks(bool netmail = false) {
    ComposeAttachHooks h;
    h.insertText = [this](const QString& text) { inserted << text; };
    h.hideNotice = [this] { ++hidden; };
    if (netmail) {
      h.stage = [this](PickedFile file) -> QCoro::Task<> {
        staged << attachFileName(file);
        co_return;
      };
    }
    return h;
  }

  // Runs a flow to its end while `drive` answers its dialogs.
  template <typename Flow>
  void run(Flow flow, std::function<void()> drive) {
    // A QCoro task starts running when it is called, so the flow may already have a dialog up when
    // `drive` begins. The flow, the flag and the wrapping lambda are locals or parameters here,
    // and waiting for `done` keeps them alive for as long as the coroutine uses them.
    bool done = false;
    auto whole = [&]() -> QCoro::Task<> {
      QCoro::Task<> t = flow();
      co_await std::move(t);
      // Reached only on a normal return. A flow that throws leaves the flag false, and the wait
      // below fails after five seconds.
      done = true;
    };
    auto task = whole();
    // An empty `drive` suits a flow that is expected to end without asking anything.
    if (drive) drive();
    ASSERT_TRUE(settle([&] { return done; }));
  }

  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<NewDrafts> compose = std::make_shared<NewDrafts>();
  std::shared_ptr<FakeUpload> upload = std::make_shared<FakeUpload>();
  std::unique_ptr<ProviderContainer> scope;
  std::optional<PickedFile> picked;
  std::optional<PickedFile> captured;
  QWidget host;
  QStringList notices, uploads, inserted, staged;
  QList<QByteArray> uploadedBodies;
  int hidden = 0;
};

TEST_F(AttachFlows, UploadAsksFirstAndEndsWithItsNotice) {
  // The bar in the name is deliberate test data: the history line separates its fields with bars
  // and must show notes_v2.txt, while the diagnostics keep notes|v2.txt.
  const PickedFile file{u"notes|v2.txt"_qs, QByteArray(3000, 'n')};
  // Declined: no request at all.
  run(
      [&]() -> QCoro::Task<> {
        auto t = uploadFileFlow(&host, *scope, file);
        const std::optional<UploadResult> r = co_await t;
        EXPECT_FALSE(r);
      },
      [] { press(waitFor(u"confirmDialog"_qs), u"cancelButton"_qs); });
  EXPECT_TRUE(uploads.isEmpty());
  EXPECT_TRUE(notices.isEmpty());

  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString notice;
    QString diagnostics;
  };
  // The two flags of UploadCancelled pick the notice: the first, when true, gives the warning that
  // the file may have been published, and the second gives the time-out text. An empty last field
  // means that nothing may be logged.
  const QList<Case> cases{
      {"cancelled",
       std::make_exception_ptr(UploadCancelled(false, false)),
       u"Upload cancelled"_qs,
       {}},
      {"timed out",
       std::make_exception_ptr(UploadCancelled(false, true)),
       u"Upload timed out"_qs,
       {}},
      {"sent, then cut",
       std::make_exception_ptr(UploadCancelled(true, false)),
       u"Upload aborted — the file may still have been published"_qs,
       {}},
      {"failed", std::make_exception_ptr(UploadException(u"HTTP 500: down"_qs)),
       u"Upload failed: HTTP 500: down"_qs, u"upload failed: notes|v2.txt: HTTP 500: down"_qs},
  };
  for (const Case& c : cases) {
    notices.clear();
    DiagnosticsLog::clearForTesting();
    // Each round needs its own upload. A reused one would still hold the previous failure and end
    // at once, and its cancel count would reach 2.
    upload = std::make_shared<FakeUpload>();
    run(
        [&]() -> QCoro::Task<> {
          auto t = uploadFileFlow(&host, *scope, file);
          const std::optional<UploadResult> r = co_await t;
          EXPECT_FALSE(r);
        },
        [&] {
          QDialog* ask = waitFor(u"confirmDialog"_qs);
          ASSERT_NE(ask, nullptr);
          press(ask, u"confirmButton"_qs);
          QDialog* progress = waitFor(u"upload-progress"_qs);
          ASSERT_NE(progress, nullptr);
          // Escape does not close it; its Cancel reaches the upload.
          progress->reject();
          EXPECT_TRUE(progress->isVisible());
          press(progress, u"upload-cancel"_qs);
          EXPECT_EQ(upload->cancels, 1);
          // Set last, so that the progress dialog is still up during the checks above. The flow
          // ends at the next poll of `result`.
          upload->failure = c.failure;
        });
    EXPECT_EQ(notices, QStringList{c.notice}) << c.name;
    EXPECT_EQ(shownDialog(u"upload-progress"_qs), nullptr) << c.name;
    const QStringList log = DiagnosticsLog::lines();
    // Any string ends with an empty one, so for the three cancellations the left side is true as
    // soon as anything was logged, and the log must be empty. For "failed" the last line has to
    // end with the expected text.
    EXPECT_EQ(!log.isEmpty() && log.last().endsWith(c.diagnostics), !c.diagnostics.isEmpty())
        << c.name;
  }
  EXPECT_TRUE(prefs->uploadHistory().isEmpty());
  EXPECT_EQ(uploadedBodies.last(), QByteArray(3000, 'n'));

  // Success: the result, one history line of seven fields, the diagnostics line.
  notices.clear();
  upload = std::make_shared<FakeUpload>();
  // Set before the flow starts, so the upload ends at once and the steps below do not wait for a
  // progress dialog.
  upload->success =
      UploadResult{QUrl(u"https://files.example/abc.txt"_qs), std::nullopt, std::nullopt};
  run(
      [&]() -> QCoro::Task<> {
        auto t = uploadFileFlow(&host, *scope, file);
        const std::optional<UploadResult> r = co_await t;
        EXPECT_TRUE(r);
      },
      [] { press(waitFor(u"confirmDialog"_qs), u"confirmButton"_qs); });
  ASSERT_EQ(prefs->uploadHistory().size(), 1);
  const QString line = prefs->uploadHistory().first();
  EXPECT_TRUE(line.startsWith(u"v1|"_qs));
  // The two absent optionals of the result come out as dashes. What stands between "v1|" and the
  // file name is left unchecked.
  EXPECT_TRUE(line.endsWith(u"|notes_v2.txt|https://files.example/abc.txt|token=-|expires=-"_qs))
      << line.toStdString();
  EXPECT_TRUE(DiagnosticsLog::lines().last().endsWith(
      u"upload: notes|v2.txt -> https://files.example/abc.txt"_qs));
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(AttachFlows, PostFileOffersUueToFtnAndUploadsElsewhere) {
  // The picked name carries a directory on purpose: the draft's subject and the recorded upload
  // must both show report.pdf alone.
  picked = PickedFile{u"/tmp/report.pdf"_qs, QByteArray(5000, 'p')};
  upload->success =
      UploadResult{QUrl(u"https://files.example/r.pdf"_qs), std::nullopt, std::nullopt};
  // FTN: UUE and upload, never a file attach; the upload opens a draft ending with the link.
  std::optional<Draft> draft;
  run(
      [&]() -> QCoro::Task<> {
        auto t = handlePostFile(&host, *scope, *picked, echo());
        draft = co_await t;
      },
      [] {
        QDialog* choice = waitFor(u"attach-method-dialog"_qs);
        ASSERT_NE(choice, nullptr);
        // The button must be missing altogether, not merely disabled.
        EXPECT_EQ(choice->findChild<QPushButton*>(u"attach-method-file"_qs), nullptr);
        EXPECT_TRUE(choice->findChild<QPushButton*>(u"attach-method-uue"_qs)->isEnabled());
        press(choice, u"attach-method-upload"_qs);
        press(waitFor(u"confirmDialog"_qs), u"confirmButton"_qs);
      });
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->subject(), u"report.pdf"_qs);
  EXPECT_EQ(draft->text(), u"Hello All!\n\nhttps://files.example/r.pdf\n"_qs);

  // NNTP: no choice, the confirmation comes first.
  makeScope(ServerKind::nntp);
  draft.reset();
  run(
      [&]() -> QCoro::Task<> {
        // This entry point asks the picker, which answers with `picked`, whereas the first half
        // handed the file over directly. The upload still holds its success and ends at once.
        auto t = postFileFlow(&host, *scope, echo());
        co_await t;
      },
      [] {
        QDialog* ask = waitFor(u"confirmDialog"_qs);
        // Checked only after the confirmation is up. Any earlier, the absence of the choice dialog
        // would prove nothing, as no dialog might have opened yet.
        EXPECT_EQ(shownDialog(u"attach-method-dialog"_qs), nullptr);
        press(ask, u"confirmButton"_qs);
      });
  EXPECT_EQ(uploads.last(), u"report.pdf 5000"_qs);
}

TEST_F(AttachFlows, PickedImagesAreOfferedSmallerSizesAndEmbedded) {
  // 1200 × 900 offers the original, 1024 and 800; 800 makes photo.jpg, embedded as UUE.
  const PickedFile photo{u"photo.png"_qs, imageBytes(1200, 900, "png")};
  QStringList offered;
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachPickedFlow(&host, *scope, hooks(), 4, photo);
        co_await t;
      },
      [&] {
        QDialog* sizes = waitFor(u"image-scale-dialog"_qs);
        ASSERT_NE(sizes, nullptr);
        for (QPushButton* b : sizes->findChildren<QPushButton*>()) {
          // The name prefix keeps other buttons, such as a cancel button, out of the list. The
          // order matters as well, because the whole list is compared below.
          if (b->objectName().startsWith(u"image-scale-"_qs)) offered << b->text();
        }
        press(sizes, u"image-scale-800"_qs);
        QDialog* choice = waitFor(u"attach-method-dialog"_qs);
        ASSERT_NE(choice, nullptr);
        // A scaled picture is renamed before the method is chosen, so the title already has the
        // .jpg name.
        EXPECT_EQ(choice->windowTitle(), u"Attach \"photo.jpg\""_qs);
        press(choice, u"attach-method-uue"_qs);
      });
  // The sizes keep the 4:3 shape: 900 × 1024 / 1200 = 768 and 900 × 800 / 1200 = 600. The
  // kilobytes are computed from the encoded bytes, since their number depends on the PNG encoder.
  EXPECT_EQ(offered,
            (QStringList{u"Original — 1200×900 ("_qs + sizeInKb(photo.bytes->size()) + u" KB)"_qs,
                         u"Fit to 1024 px — 1024×768"_qs, u"Fit to 800 px — 800×600"_qs}));
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_TRUE(inserted.first().startsWith(u"begin 644 photo.jpg\n"_qs));
  EXPECT_EQ(hidden, 1);

  // Keeping the original keeps its name; an 800 × 600 picture is never offered a size; netmail
  // offers the file attach.
  inserted.clear();
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachPickedFlow(&host, *scope, hooks(true), 4, photo);
        co_await t;
      },
      [] {
        press(waitFor(u"image-scale-dialog"_qs), u"image-scale-original"_qs);
        QDialog* choice = waitFor(u"attach-method-dialog"_qs);
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->windowTitle(), u"Attach \"photo.png\""_qs);
        press(choice, u"attach-method-file"_qs);
      });
  EXPECT_EQ(staged, QStringList{u"photo.png"_qs});
  run(
      [&]() -> QCoro::Task<> {
        // The longer side is already 800, so neither 1024 nor 800 would make the picture smaller.
        auto t = composeAttachPickedFlow(&host, *scope, hooks(), 4,
                                         PickedFile{u"small.jpg"_qs, imageBytes(800, 600)});
        co_await t;
      },
      [] {
        QDialog* choice = waitFor(u"attach-method-dialog"_qs);
        EXPECT_EQ(shownDialog(u"image-scale-dialog"_qs), nullptr);
        press(choice, u"attach-method-uue"_qs);
      });
  EXPECT_TRUE(inserted.last().startsWith(u"begin 644 small.jpg\n"_qs));

  // An empty file is refused with the encoder's reason.
  run(
      [&]() -> QCoro::Task<> {
        // The choice dialog opens even for zero bytes. The refusal comes once UUE is pressed, and
        // it arrives as a notice while the flow itself ends normally.
        auto t = composeAttachPickedFlow(&host, *scope, hooks(), 4,
                                         PickedFile{u"empty.bin"_qs, QByteArray()});
        co_await t;
      },
      [] { press(waitFor(u"attach-method-dialog"_qs), u"attach-method-uue"_qs); });
  EXPECT_EQ(notices.last(),
            u"Unsafe filename refused: uue: the file is empty; there is nothing to encode"_qs);
}

TEST_F(AttachFlows, CameraFailsClearlyAndOtherServersUpload) {
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachPhotoFlow(&host, *scope, hooks(), 4);
        co_await t;
      },
      {});
  EXPECT_EQ(notices, QStringList{u"Couldn't take a photo: No camera on this device"_qs});

  // A camera picture that is no image by its name keeps its own name and is offered no size.
  captured = PickedFile{u"IMG_1234.HEIC"_qs, QByteArray(2000, 'h')};
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachPhotoFlow(&host, *scope, hooks(true), 4);
        co_await t;
      },
      [] {
        QDialog* choice = waitFor(u"attach-method-dialog"_qs);
        EXPECT_EQ(shownDialog(u"image-scale-dialog"_qs), nullptr);
        press(choice, u"attach-method-file"_qs);
      });
  EXPECT_EQ(staged, QStringList{u"IMG_1234.HEIC"_qs});

  // A picture whose header reads but whose pixels don't: the original, with the notice.
  QByteArray broken = imageBytes(1200, 900, "png");
  // PNG stores width and height at its start, so zeroing 64 bytes from the middle leaves the size
  // readable, and the size dialog still appears, while the pixel data is damaged.
  for (qsizetype i = broken.size() / 2; i < broken.size() / 2 + 64; ++i) broken[i] = 0;
  notices.clear();
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachPickedFlow(&host, *scope, hooks(true), 4,
                                         PickedFile{u"broken.png"_qs, broken});
        co_await t;
      },
      [] {
        press(waitFor(u"image-scale-dialog"_qs), u"image-scale-1024"_qs);
        press(waitFor(u"attach-method-dialog"_qs), u"attach-method-file"_qs);
      });
  EXPECT_EQ(notices, QStringList{u"Couldn't decode the image — attaching the original."_qs});
  // The name stays .png because the original bytes are attached; only a picture that was really
  // scaled becomes a .jpg.
  EXPECT_EQ(staged.last(), u"broken.png"_qs);

  makeScope(ServerKind::imap);
  upload->success =
      UploadResult{QUrl(u"https://files.example/a.bin"_qs), std::nullopt, std::nullopt};
  picked = PickedFile{u"/tmp/a.bin"_qs, QByteArray(10, 'a')};
  run(
      [&]() -> QCoro::Task<> {
        auto t = composeAttachFileFlow(&host, *scope, hooks(), 4);
        co_await t;
      },
      [] {
        QDialog* ask = waitFor(u"confirmDialog"_qs);
        EXPECT_EQ(shownDialog(u"attach-method-dialog"_qs), nullptr);
        press(ask, u"confirmButton"_qs);
      });
  // The whole list is compared: the earlier runs in this test staged their files and inserted no
  // text. The link goes in bare, without a line break.
  EXPECT_EQ(inserted, QStringList{u"https://files.example/a.bin"_qs});
}

}  // namespace attach_flows_test
}  // namespace lw
