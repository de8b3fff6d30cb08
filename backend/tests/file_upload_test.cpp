// File host uploads: the target from the settings, the request bytes each host receives (against
// the local HTTPS server), streaming, the three reply parsers, cancellation and the idle timer.
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include "backend/files/file_upload.h"
#include "backend/files/upload_target.h"
#include "backend/settings/prefs_store.h"
#include "core/model/wire_identity.h"
#include "testing/await_task.h"
#include "testing/https_test_server.h"

using lw::FileUpload;
using lw::PrefsStore;
using lw::UploadArgs;
using lw::UploadCancelled;
using lw::UploadChunks;
using lw::UploadException;
using lw::UploadHostKind;
using lw::UploadHosts;
using lw::UploadResult;
using lw::UploadTarget;
using lw::testing::awaitTask;
using lw::testing::HttpsTestServer;

namespace file_upload_test_detail {

// Points four hosts at one base, so a target built from these hosts reaches the test server
// instead of the real services. Fields not set here keep their configured() values.
UploadHosts hostsAt(const QString& base) {
  UploadHosts h = UploadHosts::configured();
  h.catbox = h.nullPointer = h.imageban = h.postimages = base;
  // Fixed values for the o and m fields, which PostimagesSendsBase64AcrossOddChunks spells out
  // again in its expected body. Change both places together.
  h.postimagesO = QStringLiteral("0123456789abcdef0123456789abcdef");
  h.postimagesM = QStringLiteral("fedcba9876543210fedcba9876543210");
  return h;
}

// Chunks of the given sizes cut from `bytes`, then the end.
std::function<UploadChunks()> chunked(QByteArray bytes, QList<int> sizes) {
  // The result is an opener, not a reader: each call makes its own position and index, so a second
  // open starts again at byte 0.
  return [bytes, sizes] {
    // The counters sit behind shared pointers because std::function may copy the closure. Copies
    // must advance one common position, and a closure that isn't mutable can still change what the
    // pointer refers to.
    auto at = std::make_shared<qsizetype>(0);
    auto index = std::make_shared<int>(0);
    return UploadChunks([bytes, sizes, at, index]() -> std::optional<QByteArray> {
      if (*at >= bytes.size()) return std::nullopt;
      // Sizes are used in a cycle: 36 bytes with {5, 7} come out as 5, 7, 5, 7, 5, 7. An empty
      // list gives everything as one chunk. Sizes must be positive, since a zero yields an empty
      // chunk and doesn't advance.
      const int n = sizes.isEmpty() ? int(bytes.size()) : sizes[*index % sizes.size()];
      ++*index;
      // mid() clips at the end, so the position moves by the real size of the piece and not by n.
      // Ten bytes with {3, 1} give 3, 1, 3, 1 and then 2, although 3 was asked for.
      QByteArray out = bytes.mid(*at, n);
      *at += out.size();
      return out;
    });
  };
}

// Builds arguments that agree with each other: the announced length is the size of the bytes the
// reader will deliver. Tests that need a mismatch, another reader or a short timeout overwrite
// single fields afterwards.
UploadArgs argsFor(UploadTarget target, QString filename, QByteArray bytes, QList<int> sizes = {}) {
  UploadArgs args{.target = std::move(target), .filename = std::move(filename)};
  args.length = bytes.size();
  args.open = chunked(bytes, sizes);
  // The test server's certificate comes from its own CA, so that CA has to be listed here. The
  // last case of CancellationTimeOutAndFailures resets this field to see the handshake refused.
  args.trustedRoots = QList<QSslCertificate>{HttpsTestServer::caCertificate()};
  return args;
}

// For uploads expected to succeed: a failure comes out of awaitTask as an exception and ends the
// test. The local handle stays alive until the result is in.
UploadResult run(UploadArgs args) {
  auto upload = lw::startUpload(std::move(args));
  return awaitTask(upload->result());
}

// The failure of an upload that must fail, as its exception.
std::exception_ptr failureOf(std::shared_ptr<FileUpload> upload) {
  try {
    awaitTask(upload->result());
  } catch (...) {
    // current_exception keeps the exception object alive after the handler ends, so messageOf and
    // cancelledOf can rethrow it later and sort it by type.
    return std::current_exception();
  }
  ADD_FAILURE() << "the upload did not fail";
  return {};
}

// Reduces an exception to text while keeping its type visible. An UploadException gives its own
// message, other types a marker starting with '<', so a test can check for the type alone by
// looking at the first character.
QString messageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UploadException& e) {
    return e.message();
  } catch (const UploadCancelled&) {
    return QStringLiteral("<cancelled>");
  } catch (...) {
    return QStringLiteral("<other type>");
  }
}

// Copies the exception out so that its bodySent and timedOut flags can be read after the handler.
// Another type gives nullopt, which callers rule out with ASSERT_TRUE before they dereference.
std::optional<UploadCancelled> cancelledOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UploadCancelled& e) {
    return e;
  } catch (...) {}
  return std::nullopt;
}

// The expected bodies can't know the boundary in advance, so it is read back from the request's
// own header: all that follows the first '='. The EXPECT reports a wrong content type but lets the
// comparison go on.
QByteArray boundaryOf(const HttpsTestServer::Request& r) {
  const QByteArray type = r.header("content-type");
  EXPECT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.toStdString();
  return type.mid(type.indexOf('=') + 1);
}

// One complete form field, from its delimiter line to the CRLF after the value, so parts can be
// joined by plain concatenation. The boundary itself lacks the two leading dashes, which are added
// here.
QByteArray textPart(const QByteArray& b, const QByteArray& name, const QByteArray& value) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

// Peak resident memory of this process, from the VmHWM line of Linux's /proc. Being a high-water
// mark, it shows a spike even after the memory was released. Without the file it is 0 on both
// readings, so the growth comes out as 0.
qint64 peakKib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // A line such as "VmHWM:   5120 kB" loses its six-character label, is trimmed to "5120 kB" and
  // yields 5120.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return 0;
}

}  // namespace file_upload_test_detail

using namespace file_upload_test_detail;

// Writes each row's settings into a store and compares the target that fromPrefs derives from
// them. It only builds targets, so no server is needed.
TEST(UploadTarget, FromPrefs) {
  const UploadHosts hosts = hostsAt(QStringLiteral("https://files.example"));
  struct Case {
    const char* name;
    UploadHostKind kind;
    QString custom, secret, clientId, apiKey;
    // An absent endpoint doubles as the mark that the settings must give no target at all.
    std::optional<QString> endpoint, authorization, key;
  };
  // The rows fix these rules: a custom address must be https and have a host, and blanks around it
  // are dropped. For imageban a secret wins over a client id, but a blank secret counts as
  // missing, so "  " with " cid " gives "TOKEN cid". The postimages key is trimmed too and travels
  // as key(), not as an authorization.
  const Case cases[] = {
      {"custom http", UploadHostKind::custom, "http://up.example/x", {}, {}, {}, {}, {}, {}},
      {"custom without host", UploadHostKind::custom, "https:///x", {}, {}, {}, {}, {}, {}},
      {"custom trimmed",
       UploadHostKind::custom,
       "  https://up.example/a?b=1  ",
       {},
       {},
       {},
       "https://up.example/a?b=1",
       {},
       {}},
      {"imageban secret",
       UploadHostKind::imageban,
       {},
       " s3cret ",
       "cid",
       {},
       "https://files.example/v1",
       "Bearer s3cret",
       {}},
      {"imageban client id",
       UploadHostKind::imageban,
       {},
       "  ",
       " cid ",
       {},
       "https://files.example/v1",
       "TOKEN cid",
       {}},
      {"imageban neither", UploadHostKind::imageban, {}, {}, {}, {}, {}, {}, {}},
      {"postimages without key", UploadHostKind::postimages, {}, {}, {}, "  ", {}, {}, {}},
      {"postimages key",
       UploadHostKind::postimages,
       {},
       {},
       {},
       " k1 ",
       "https://files.example/1/upload",
       {},
       "k1"},
      {"catbox",
       UploadHostKind::catbox,
       {},
       {},
       {},
       {},
       "https://files.example/user/api.php",
       {},
       {}},
      {"nullPointer", UploadHostKind::nullPointer, {}, {}, {}, {}, "https://files.example", {}, {}},
  };
  for (const Case& c : cases) {
    // A new store for each row keeps settings of an earlier row from leaking into this one.
    PrefsStore prefs;
    awaitTask(prefs.setUploadHost(c.kind));
    awaitTask(prefs.setUploadCustomUrl(c.custom));
    awaitTask(prefs.setUploadImagebanSecretKey(c.secret));
    awaitTask(prefs.setUploadImagebanClientId(c.clientId));
    awaitTask(prefs.setUploadPostimagesApiKey(c.apiKey));
    const std::optional<UploadTarget> target = UploadTarget::fromPrefs(prefs, hosts);
    // This has to stop the test on a mismatch, because the checks below dereference both the
    // target and the expected endpoint.
    ASSERT_EQ(target.has_value(), c.endpoint.has_value()) << c.name;
    if (!target) continue;
    EXPECT_EQ(target->kind(), c.kind) << c.name;
    EXPECT_EQ(target->endpoint().toString(), *c.endpoint) << c.name;
    EXPECT_EQ(target->authorization(), c.authorization) << c.name;
    EXPECT_EQ(target->key(), c.key) << c.name;
  }
  PrefsStore custom;
  awaitTask(custom.setUploadHost(UploadHostKind::custom));
  awaitTask(custom.setUploadCustomUrl(QStringLiteral("https://up.example:8443/u")));
  // The display name is the bare host: scheme, port 8443 and path are left out.
  EXPECT_EQ(UploadTarget::fromPrefs(custom, hosts)->displayName(), u"up.example");
  EXPECT_EQ(UploadTarget::preset(UploadHostKind::catbox).displayName(), u"catbox.moe");
}

TEST(UploadTarget, PresetsAndAcceptedFiles) {
  // These kinds depend on user settings, so preset() must refuse them with an ArgumentError
  // instead of returning a target without its keys or address.
  const std::pair<UploadHostKind, const char*> refused[] = {
      {UploadHostKind::imageban, "imageban target takes its keys from prefs"},
      {UploadHostKind::postimages, "postimages target takes its key from prefs"},
      {UploadHostKind::custom, "custom target takes its endpoint from prefs"},
  };
  for (const auto& [kind, text] : refused) {
    try {
      UploadTarget::preset(kind);
      ADD_FAILURE() << text;
    } catch (const lw::ArgumentError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(text));
    }
  }
  const UploadTarget image(UploadHostKind::imageban, QUrl(QStringLiteral("https://x/v1")));
  const UploadTarget post(UploadHostKind::postimages, QUrl(QStringLiteral("https://x/1/upload")));
  const UploadTarget any = UploadTarget::preset(UploadHostKind::catbox);
  const UploadTarget own(UploadHostKind::custom, QUrl(QStringLiteral("https://x/")));
  // The image hosts go by the extension: an unlisted image type, a missing extension and an
  // archive are each refused. The catbox and custom targets take the same three names.
  for (const char* name : {"scan.TIFF", "README", "photo.tar"}) {
    EXPECT_FALSE(image.acceptsFile(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(post.acceptsFile(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(any.acceptsFile(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(own.acceptsFile(QString::fromUtf8(name))) << name;
  }
  // The extension is compared without regard to case.
  for (const char* name : {"a.jpg", "b.JPEG", "c.Png", "d.gif"}) {
    EXPECT_TRUE(image.acceptsFile(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(post.acceptsFile(QString::fromUtf8(name))) << name;
  }
}

// GoogleTest builds a new fixture object for each test, so routes, recorded requests and hit
// counts start empty. Tests rely on this when they index into requests().
class FileUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no upload runs against a
    // server that didn't start.
    ASSERT_TRUE(server.start());
    hosts = hostsAt(server.url(QString()));
  }
  // The kinds that preset() refuses are put together by hand, with the credentials or address that
  // settings would have supplied. The others go through preset() with the fixture's hosts, which
  // lead to the local server.
  UploadTarget target(UploadHostKind kind) const {
    switch (kind) {
      case UploadHostKind::imageban:
        return UploadTarget(kind, QUrl(server.url(QStringLiteral("/v1"))),
                            QStringLiteral("Bearer tok"), std::nullopt, hosts);
      case UploadHostKind::postimages:
        return UploadTarget(kind, QUrl(server.url(QStringLiteral("/1/upload"))), std::nullopt,
                            QStringLiteral("k1"), hosts);
      case UploadHostKind::custom:
        // The query is there to show that it survives the upload; RequestBytesPerKind looks for it
        // in the recorded path.
        return UploadTarget(kind, QUrl(server.url(QStringLiteral("/mine?x=1"))), std::nullopt,
                            std::nullopt, hosts);
      default:
        return UploadTarget::preset(kind, hosts);
    }
  }
  HttpsTestServer server;
  UploadHosts hosts;
};

TEST_F(FileUploadTest, RequestBytesPerKind) {
  // The trailing line feed is deliberate: the link must still be recognised with it.
  const QByteArray link = "https://files.example/abc.bin\n";
  server.route("/user/api.php", HttpsTestServer::Response{.body = link});
  server.route("/mine", HttpsTestServer::Response{.body = link});
  server.route("/", HttpsTestServer::Response{.body = link});
  server.route("/v1",
               HttpsTestServer::Response{.body = R"({"data":{"link":"https://i.example/a.png"}})"});
  server.route(
      "/1/upload",
      HttpsTestServer::Response{
          .body = R"(<data success="1"><hotlink>https://i.example/p.jpg</hotlink></data>)"});
  const QByteArray file = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    UploadHostKind kind;
    QString filename;
    QByteArray fieldsAndFile;  // %B stands for the boundary
  };
  const QString cyrillic = QString::fromUtf8("фото.png");
  // Whole bodies are compared, so field order and each CRLF count. The rows cover a space kept as
  // it is, a quote sent as %22, the empty secret field that precedes a nullPointer file, and a
  // Cyrillic name. That name goes out as raw UTF-8, and its text field gains a content type and a
  // transfer encoding line.
  const Case cases[] = {
      {UploadHostKind::catbox, QStringLiteral("a b.bin"),
       "--%B\r\nContent-Disposition: form-data; name=\"reqtype\"\r\n\r\nfileupload\r\n"
       "--%B\r\nContent-Disposition: form-data; name=\"fileToUpload\"; filename=\"a b.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n" +
           file + "\r\n--%B--\r\n"},
      {UploadHostKind::custom, QStringLiteral("q\"x.bin"),
       "--%B\r\nContent-Disposition: form-data; name=\"reqtype\"\r\n\r\nfileupload\r\n"
       "--%B\r\nContent-Disposition: form-data; name=\"fileToUpload\"; filename=\"q%22x.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n" +
           file + "\r\n--%B--\r\n"},
      {UploadHostKind::nullPointer, QStringLiteral("n.bin"),
       "--%B\r\nContent-Disposition: form-data; name=\"secret\"\r\n\r\n\r\n"
       "--%B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n" +
           file + "\r\n--%B--\r\n"},
      {UploadHostKind::imageban, cyrillic,
       "--%B\r\nContent-Disposition: form-data; name=\"name\"\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
           cyrillic.toUtf8() +
           "\r\n--%B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
           cyrillic.toUtf8() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file +
           "\r\n--%B--\r\n"},
  };
  for (const Case& c : cases) {
    const int before = int(server.requests().size());
    // The 36 bytes arrive in six pieces, yet the body must hold them as one unbroken run.
    const UploadResult result = run(argsFor(target(c.kind), c.filename, file, {5, 7}));
    EXPECT_TRUE(result.link.toString().startsWith(u"https://")) << int(c.kind);
    // One upload must make exactly one request. Stopping here also ensures that last() below is
    // this row's request and not an earlier one.
    ASSERT_EQ(server.requests().size(), before + 1);
    const HttpsTestServer::Request& r = server.requests().last();
    const QByteArray b = boundaryOf(r);
    EXPECT_EQ(r.method, "POST");
    // replace() changes its object, hence the copy of the const row. The marker %B doesn't occur
    // in the file bytes or the names, so only delimiters are substituted.
    EXPECT_EQ(r.body, QByteArray(c.fieldsAndFile).replace("%B", b)) << int(c.kind);
    EXPECT_EQ(r.header("content-length").toLongLong(), r.body.size());
    EXPECT_EQ(r.header("user-agent"), lw::appWireIdent().toUtf8());
    // The token must go to the one kind that has an authorization; the other rows must not carry
    // the header at all.
    EXPECT_EQ(r.headers.contains("authorization"), c.kind == UploadHostKind::imageban);
    if (c.kind == UploadHostKind::imageban) {
      EXPECT_EQ(r.header("authorization"), "Bearer tok");
    }
  }
  // Index 1 is the custom row, so this line depends on the order of the table above.
  EXPECT_EQ(server.requests()[1].path, "/mine?x=1");
  // The identity is pinned as literal text, so a change to the program's version has to be made
  // here as well.
  EXPECT_EQ(lw::appWireIdent(), u"LarkwingZireze/0.1.20+102 (Linux)");
}

TEST_F(FileUploadTest, PostimagesSendsBase64AcrossOddChunks) {
  server.route(
      "/1/upload",
      HttpsTestServer::Response{
          .body = R"(<data success="1"><hotlink>https://i.example/p.jpg</hotlink></data>)"});
  QByteArray file;
  // 37 is odd, so i * 37 runs through all 256 byte values before repeating. The 1000 bytes
  // therefore include zeros, CR and LF, which must come through the encoding unharmed.
  for (int i = 0; i < 1000; ++i) file += char(i * 37 % 256);
  struct Case {
    QString filename;
    QByteArray bytes;
    QList<int> chunks;
    QByteArray name, type;
  };
  // Base64 works on groups of three bytes, and these sizes cut across the groups: encoding each
  // chunk alone would put padding in the middle. The names show the split at the last dot with the
  // type in lower case: "a.b.Png" gives "a.b" and "png", while "README" has an empty type.
  const Case cases[] = {
      {QStringLiteral("photo.JPG"), file, {1, 2, 4, 5, 7, 11}, "photo", "jpg"},
      {QStringLiteral("README"), file.left(10), {3, 1}, "README", ""},
      {QStringLiteral("a.b.Png"), file.left(2), {}, "a.b", "png"},
  };
  for (const Case& c : cases) {
    run(argsFor(target(UploadHostKind::postimages), c.filename, c.bytes, c.chunks));
    const HttpsTestServer::Request& r = server.requests().last();
    const QByteArray b = boundaryOf(r);
    // The image part comes last and has no filename; the file's name and type travel in fields of
    // their own. The expected text encodes all bytes in one go, so it shows what the chunked
    // encoding must add up to.
    const QByteArray expected =
        textPart(b, "key", "k1") + textPart(b, "o", "0123456789abcdef0123456789abcdef") +
        textPart(b, "m", "fedcba9876543210fedcba9876543210") + textPart(b, "version", "1.0.1") +
        textPart(b, "portable", "1") + textPart(b, "name", c.name) + textPart(b, "type", c.type) +
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"image\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        c.bytes.toBase64() + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(r.body, expected) << c.filename.toStdString();
    // The declared length has to count the encoded size, four characters for each started group of
    // three: 1000 bytes become 1336.
    EXPECT_EQ(r.header("content-length").toLongLong(), expected.size());
  }
  EXPECT_EQ(file.left(10).toBase64().size(), 16);  // 10 bytes declare a 16-byte part
}

TEST_F(FileUploadTest, StreamsAHalfGigabyteWithFlatMemoryAndEmptyFilesUpload) {
  server.route("/user/api.php", HttpsTestServer::Response{.body = "https://f.example/big"});
  // The server records requests inside this process, so keeping the body would raise the very peak
  // being measured. The length is still counted and is checked below.
  server.setKeptBodyLimit(0);
  static constexpr qint64 kLength = 500LL * 1000 * 1000;
  const QByteArray chunk(256 * 1024, 'z');
  UploadArgs args = argsFor(target(UploadHostKind::catbox), QStringLiteral("big.bin"), {});
  args.length = kLength;
  // Replaces the reader from argsFor with one that produces the data on demand, so the test itself
  // doesn't hold 500 MB.
  args.open = [chunk] {
    auto left = std::make_shared<qint64>(kLength);
    return UploadChunks([chunk, left]() -> std::optional<QByteArray> {
      if (*left == 0) return std::nullopt;
      const qint64 n = std::min<qint64>(*left, chunk.size());
      *left -= n;
      // Returning the same QByteArray shares its buffer instead of copying it. 500,000,000 bytes
      // make 1907 full chunks and a last one of 91,392 bytes, the one case where left() has to
      // cut.
      return n == chunk.size() ? chunk : chunk.left(n);
    });
  };
  QList<qint64> progress;
  // The callback writes to a local by reference, which holds because run() returns only after the
  // upload has ended.
  args.onProgress = [&progress](qint64 sent, qint64 length) {
    EXPECT_EQ(length, kLength);
    progress.append(sent);
  };
  const qint64 before = peakKib();
  EXPECT_EQ(run(args).link.toString(), u"https://f.example/big");
  const qint64 grown = peakKib() - before;
  // AddressSanitizer keeps freed memory in quarantine (256 MiB by default), so the peak says
  // nothing about the upload there.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang announces the sanitizer through __has_feature and GCC through the macro tested first.
  // The test sits in an #if of its own because a preprocessor without __has_feature couldn't parse
  // the call.
  constexpr bool kMeasurable = false;
#else
  constexpr bool kMeasurable = true;
#endif
#else
  constexpr bool kMeasurable = true;
#endif
  if (kMeasurable) {
    // Both sides are in KiB, so the limit is 64 MiB. Holding the whole file would add about
    // 488,000 KiB and go far past it.
    EXPECT_LT(grown, 64 * 1024) << "peak resident memory grew by " << grown << " KiB";
  }
  ASSERT_FALSE(progress.isEmpty());
  // The last report must equal the full length, and reports may repeat a value but not go back.
  // The counts cover file bytes alone, without the form around them.
  EXPECT_EQ(progress.last(), kLength);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The body is longer than the file because it also holds the form fields and delimiters.
  EXPECT_GT(server.requests().last().bodyLength, kLength);

  int calls = 0;
  // With no bytes the reader ends on its first call, so the form goes out with an empty file part
  // and progress is not reported once.
  UploadArgs empty = argsFor(target(UploadHostKind::catbox), QStringLiteral("e.bin"), {});
  empty.onProgress = [&calls](qint64, qint64) { ++calls; };
  EXPECT_EQ(run(empty).link.toString(), u"https://f.example/big");
  const QByteArray body = server.requests().last().header("content-length");
  EXPECT_EQ(body.toLongLong(), server.requests().last().bodyLength);
  EXPECT_EQ(calls, 0);
}

// Feeds status, body and headers straight to judgeUploadReply, which needs no server. A row
// expects either a result in ok or, when ok is empty, an UploadException whose message is error.
TEST(UploadReplies, Table) {
  using lw::judgeUploadReply;
  struct Case {
    const char* name;
    UploadHostKind kind;
    int status;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<UploadResult> ok;
    QString error;
  };
  const QUrl link(QStringLiteral("https://h.example/f.bin"));
  // The link is 23 characters, so the blanks fill the body to exactly 4096 and "tail" begins just
  // past the limit. Were it judged too, the text would no longer be a link followed by blanks.
  const QByteArray longBody = "https://h.example/f.bin" + QByteArray(4096 - 23, ' ') + "tail";
  // For plain replies, a 200 body that isn't an https link without inner blanks becomes the error
  // text, and other statuses are put in front of it. X-expires counts milliseconds, so
  // 1700000000000 is 2023-11-14T22:13:20Z, and a value that isn't a number is ignored. XML errors
  // lose their markup and extra blanks. In JSON, data may be an object or an array, a missing
  // success member is accepted, and an empty delete_hash means no token.
  const Case cases[] = {
      {"link with LF",
       UploadHostKind::catbox,
       200,
       "https://h.example/f.bin\n",
       {},
       UploadResult{link, {}, {}},
       {}},
      {"http link",
       UploadHostKind::catbox,
       200,
       "http://h.example/f.bin",
       {},
       {},
       "http://h.example/f.bin"},
      {"blank inside",
       UploadHostKind::custom,
       200,
       "https://h.example/f bin",
       {},
       {},
       "https://h.example/f bin"},
      {"200 empty", UploadHostKind::catbox, 200, "", {}, {}, "empty response"},
      {"413 empty", UploadHostKind::nullPointer, 413, "", {}, {}, "HTTP 413"},
      {"500 text", UploadHostKind::nullPointer, 500, " boom \n", {}, {}, "HTTP 500: boom"},
      {"302", UploadHostKind::catbox, 302, "moved", {}, {}, "HTTP 302: moved"},
      {"expiry and token",
       UploadHostKind::nullPointer,
       200,
       "https://h.example/f.bin",
       {{"x-expires", "1700000000000"}, {"x-token", "  tok  "}},
       UploadResult{link, QStringLiteral("tok"),
                    QDateTime::fromString(QStringLiteral("2023-11-14T22:13:20Z"), Qt::ISODate)},
       {}},
      {"expiry letters",
       UploadHostKind::nullPointer,
       200,
       "https://h.example/f.bin",
       {{"x-expires", "soon"}},
       UploadResult{link, {}, {}},
       {}},
      {"only 4096 judged",
       UploadHostKind::catbox,
       200,
       longBody,
       {},
       UploadResult{link, {}, {}},
       {}},
      {"xml error",
       UploadHostKind::postimages,
       200,
       R"(<data success="0" status="403"><error>  <b>Invalid</b>
 <b>key</b> </error></data>)",
       {},
       {},
       "Invalid key (403)"},
      {"xml ok",
       UploadHostKind::postimages,
       200,
       R"(<data success="1"><hotlink> https://h.example/f.bin </hotlink><delete>https://d.example/x?a=1&amp;b=2</delete></data>)",
       {},
       UploadResult{link, QStringLiteral("https://d.example/x?a=1&b=2"), {}},
       {}},
      {"xml no success",
       UploadHostKind::postimages,
       403,
       R"(<data status="403"></data>)",
       {},
       {},
       R"(HTTP 403: <data status="403"></data>)"},
      {"json array, empty hash",
       UploadHostKind::imageban,
       200,
       R"({"success":true,"data":[{"link":"https://h.example/f.bin","delete_hash":""}]})",
       {},
       UploadResult{link, {}, {}},
       {}},
      {"json no success member",
       UploadHostKind::imageban,
       200,
       R"({"data":{"link":"https://h.example/f.bin","delete_hash":"dh"}})",
       {},
       UploadResult{link, QStringLiteral("dh"), {}},
       {}},
      {"json success false",
       UploadHostKind::imageban,
       200,
       R"({"success":false,"data":{"link":"https://h.example/f.bin"}})",
       {},
       {},
       R"({"success":false,"data":{"link":"https://h.example/f.bin"}})"},
      {"json error code only",
       UploadHostKind::imageban,
       401,
       R"({"error":{"code":401}})",
       {},
       {},
       "(401)"},
      {"json error message and code",
       UploadHostKind::imageban,
       400,
       R"({"error":{"message":"Bad file","code":"E12"}})",
       {},
       {},
       "Bad file (E12)"},
      {"json error code beyond a whole number's range",
       UploadHostKind::imageban,
       400,
       R"({"error":{"message":"Bad file","code":5222222222222222222222}})",
       {},
       {},
       "Bad file (5.22222e+21)"},
      {"not json", UploadHostKind::imageban, 200, "oops", {}, {}, "oops"},
  };
  for (const Case& c : cases) {
    // Names are matched byte for byte, unlike real headers, so the rows use the lower-case
    // spelling the parser asks for. A missing header is nullopt, not an empty value.
    const auto header = [&c](QByteArray name) -> std::optional<QByteArray> {
      for (const auto& [n, v] : c.headers)
        if (n == name) return v;
      return std::nullopt;
    };
    try {
      const UploadResult got = judgeUploadReply(c.kind, c.status, c.body, header);
      // Reaching this line in a row that expects an error is itself the failure. The assertion
      // returns from the test before the empty ok would be dereferenced.
      ASSERT_TRUE(c.ok) << c.name << " succeeded";
      EXPECT_EQ(got.link, c.ok->link) << c.name;
      EXPECT_EQ(got.deleteToken, c.ok->deleteToken) << c.name;
      EXPECT_EQ(got.expiresAt, c.ok->expiresAt) << c.name;
    } catch (const UploadException& e) {
      EXPECT_FALSE(c.ok) << c.name << ": " << e.message().toStdString();
      EXPECT_EQ(e.message(), c.error) << c.name;
    }
  }
}

TEST_F(FileUploadTest, RepliesThroughTheServer) {
  server.route("/user/api.php", HttpsTestServer::Response{.status = 413});
  EXPECT_EQ(messageOf(failureOf(lw::startUpload(
                argsFor(target(UploadHostKind::catbox), QStringLiteral("a"), "x")))),
            u"HTTP 413");
  // A long reply: only its first 4,096 bytes are read and judged.
  server.route("/user/api.php",
               HttpsTestServer::Response{
                   .body = "https://h.example/x" + QByteArray(5000, ' ') + "not a link",
                   .chunked = true,
                   .chunkSize = 1000});
  // The link takes 19 bytes, so the first 4,096 end among the blanks and the words after them stay
  // unseen. With chunks of 1000 the limit falls inside the fifth chunk.
  EXPECT_EQ(run(argsFor(target(UploadHostKind::catbox), QStringLiteral("a"), "x")).link.toString(),
            u"https://h.example/x");
  // A redirect is not followed.
  server.routeRedirect("/user/api.php", server.url(QStringLiteral("/elsewhere")).toUtf8(), 307);
  // Only the beginning is compared, because text from the reply's body may follow the status.
  EXPECT_TRUE(messageOf(failureOf(lw::startUpload(
                            argsFor(target(UploadHostKind::catbox), QStringLiteral("a"), "x"))))
                  .startsWith(u"HTTP 307"));
  EXPECT_EQ(server.hits("/elsewhere"), 0);
}

TEST_F(FileUploadTest, CancellationTimeOutAndFailures) {
  const QByteArray file(300000, 'q');
  // The server takes the request but doesn't answer, so the next three uploads can end only
  // through cancel() or the idle timer.
  server.route("/user/api.php", HttpsTestServer::Response{.silent = true});
  // Cancelled from the first chunk: the file was not all handed on.
  {
    std::shared_ptr<FileUpload> upload;
    UploadArgs args = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), file, {1000});
    // The callback needs the handle that startUpload has yet to return, so it captures the
    // variable by reference; a copy would stay null. The check covers a report that arrives before
    // the assignment below.
    args.onProgress = [&upload](qint64, qint64) {
      if (upload) upload->cancel();
    };
    upload = lw::startUpload(args);
    const auto cancelled = cancelledOf(failureOf(upload));
    ASSERT_TRUE(cancelled);
    // Of 300 chunks of 1000 bytes few have been read by then, so the flag must say that the file
    // was not fully handed on.
    EXPECT_FALSE(cancelled->bodySent());
    EXPECT_FALSE(cancelled->timedOut());
  }
  // Cancelled while waiting for the reply: the file was handed on.
  {
    UploadArgs args = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), file);
    auto upload = lw::startUpload(args);
    // The delay gives the body time to leave before the cancel, which is what makes bodySent true
    // here. The lambda's copy of the pointer keeps the upload alive until the timer has fired.
    QTimer::singleShot(1500, [upload] {
      upload->cancel();
      upload->cancel();  // a second cancel does nothing
    });
    const auto cancelled = cancelledOf(failureOf(upload));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->bodySent());
    EXPECT_FALSE(cancelled->timedOut());
  }
  // A server that stalls after the body: the idle timer ends the upload.
  {
    UploadArgs args = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), file);
    args.idleTimeout = std::chrono::milliseconds(1000);
    // A timeout arrives as the same exception type as a user's cancel; timedOut is what tells the
    // two apart.
    const auto cancelled = cancelledOf(failureOf(lw::startUpload(args)));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->bodySent());
    EXPECT_TRUE(cancelled->timedOut());
  }
  // A cancel after success changes nothing.
  server.route("/user/api.php", HttpsTestServer::Response{.body = "https://h.example/ok"});
  {
    auto upload =
        lw::startUpload(argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), "abc"));
    EXPECT_EQ(awaitTask(upload->result()).link.toString(), u"https://h.example/ok");
    upload->cancel();
  }
  // Only UploadException escapes: a read failure, a file shorter than announced, no server.
  {
    UploadArgs args = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), "abc");
    // The reader throws a StateError, but messageOf would show that type as "<other type>".
    // Getting the plain text back proves that it was turned into an UploadException with its
    // message kept.
    args.open = []() -> UploadChunks { throw lw::StateError(QStringLiteral("disk gone")); };
    EXPECT_EQ(messageOf(failureOf(lw::startUpload(args))), u"disk gone");
    UploadArgs shorter = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), "abc");
    // Five bytes are announced while the reader ends after three, and the message must name both
    // numbers.
    shorter.length = 5;
    EXPECT_EQ(messageOf(failureOf(lw::startUpload(shorter))), u"the file ended after 3 of 5 bytes");
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails.
    // The wording of the error comes from below this code, so only the exception's type is
    // checked.
    UploadArgs nowhere =
        argsFor(UploadTarget(UploadHostKind::custom, QUrl(QStringLiteral("https://127.0.0.1:1/u"))),
                QStringLiteral("f"), "abc");
    const QString refused = messageOf(failureOf(lw::startUpload(nowhere)));
    EXPECT_FALSE(refused.startsWith(u'<')) << refused.toStdString();
    // Without the test CA the server's certificate is refused.
    UploadArgs untrusted = argsFor(target(UploadHostKind::catbox), QStringLiteral("f"), "abc");
    untrusted.trustedRoots.reset();
    const QString tls = messageOf(failureOf(lw::startUpload(untrusted)));
    // As above, the text is left open: a first character other than '<' means that the TLS failure
    // came out as an UploadException.
    EXPECT_FALSE(tls.startsWith(u'<')) << tls.toStdString();
  }
}
