// The distribution client against the local HTTPS test server: address rules, redirects,
// entity tags, manifests and their checks, body caps, time-outs and TLS failures.
#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "nodelist/cdn_client.h"
#include "testing/await_task.h"
#include "testing/https_test_server.h"
#include "testing/qt_printers.h"

using lw::NodelistCdnClient;
using lw::NodelistFetched;
using lw::NodelistFetchException;
using lw::NodelistFetchOutcome;
using lw::NodelistIssue;
using lw::NodelistManifest;
using lw::NodelistUnchanged;
using lw::testing::HttpsTestServer;

namespace nodelist_cdn_client_test_detail {

QString sha(const QByteArray& bytes) {
  // Lower-case hex, the form in which the client reports the digest of what it fetched, so the two
  // can be compared as strings.
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray manifestFor(const QString& url, const QByteArray& file, int year = 2024, int day = 45,
                       const QString& extra = {}) {
  // The upper-case digest makes a fetch pass only if letter case is ignored when the file is
  // checked. %6 follows the size directly, so a non-empty `extra` must bring its own leading
  // comma, as in `,"filename":"nl.z45"`. The URL goes in without JSON escaping, so it must hold no
  // quote or backslash.
  return QStringLiteral(R"({"url":"%1","sha256":"%2","year":%3,"day":%4,"size":%5%6})")
      .arg(url, sha(file).toUpper(), QString::number(year), QString::number(day),
           QString::number(file.size()), extra)
      .toUtf8();
}

NodelistCdnClient trustingClient() {
  NodelistCdnClient client;
  // The test server's certificate is signed by its own authority. A client without this root ends
  // in a TLS failure, as the untrusted-certificate test shows.
  client.trustedRoots = QList<QSslCertificate>{HttpsTestServer::caCertificate()};
  return client;
}

// Waits for the client's task and hands back its outcome. Callers take the alternative they expect
// with std::get, which throws when the outcome holds another one and so fails the test.
NodelistFetchOutcome fetch(const NodelistCdnClient& client, const QString& url,
                           std::optional<QString> etag = std::nullopt,
                           std::optional<NodelistIssue> installed = std::nullopt) {
  return lw::testing::awaitTask(client.fetch(QUrl(url), std::move(etag), installed));
}

// The failure of a fetch that must fail.
NodelistFetchException failureOf(const NodelistCdnClient& client, const QString& url,
                                 std::optional<QString> etag = std::nullopt,
                                 std::optional<NodelistIssue> installed = std::nullopt) {
  // Only the client's own exception type is caught. Any other exception passes through and fails
  // the test by itself.
  try {
    fetch(client, url, std::move(etag), installed);
  } catch (const NodelistFetchException& e) {
    return e;
  }
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and a placeholder goes back. Its message matches no expected text, and the caller's
  // checks then run on.
  ADD_FAILURE() << "fetch of " << url.toStdString() << " did not fail";
  return NodelistFetchException("<none>", false);
}

}  // namespace nodelist_cdn_client_test_detail

using namespace nodelist_cdn_client_test_detail;

class NodelistCdnClientTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server.start()); }
  HttpsTestServer server;
  // Each test gets a fresh fixture, so a test may shorten this client's timeout without affecting
  // the others.
  NodelistCdnClient client = trustingClient();
};

TEST(NodelistCdnAddressTest, PlainHttpServesOnlyThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://nodelist.example.org/x", true},
      {"https:///x", false},
      {"http://example.org/x", false},
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1/x", true},
      {"http://[::1]/x", true},
      {"ftp://localhost/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(NodelistCdnClient::isAllowedUrl(QUrl(url)), allowed) << url;
  // The refusal comes from the address rule and is permanent, since a retry would meet the same
  // rule. message() gives the bare text, while what() puts the class name in front.
  const NodelistFetchException e = failureOf(NodelistCdnClient(), "http://example.org/list");
  EXPECT_EQ(e.message(), "refusing non-https URL: http://example.org/list");
  EXPECT_FALSE(e.transient());
  EXPECT_STREQ(e.what(), "NodelistFetchException: refusing non-https URL: http://example.org/list");
}

TEST(NodelistCdnAddressTest, PlainHttpToLocalhostIsFetched) {
  // The argument false makes the server speak plain HTTP, so a default client without any added
  // root can reach it.
  HttpsTestServer plain(false);
  ASSERT_TRUE(plain.start());
  // The body has the gzip signature but is no valid gzip stream. It must come back byte for byte,
  // which shows that fetching does not unpack.
  plain.routeFile("/NODELIST.Z45.GZ", "\x1f\x8b packed", "\"p1\"");
  const auto fetched =
      std::get<NodelistFetched>(fetch(NodelistCdnClient(), plain.url("/NODELIST.Z45.GZ")));
  EXPECT_EQ(fetched.bytes, "\x1f\x8b packed");
  // The .GZ ending is dropped from the last part of the URL path, and the inner ending .Z45 stays.
  EXPECT_EQ(fetched.fileName, "NODELIST.Z45");
  EXPECT_EQ(fetched.etag, "\"p1\"");
  EXPECT_EQ(fetched.manifest, std::nullopt);
  EXPECT_EQ(fetched.sha256, sha("\x1f\x8b packed"));
}

TEST_F(NodelistCdnClientTest, RequestsAskForIdentityAndSendTheEtagOnlyFirst) {
  server.routeRedirect("/start", "/file");
  server.routeFile("/file", ";A nodelist\r\n", "\"f2\"");
  // The tag "old" differs from the file's "f2", and the redirect leads to a second request, so
  // both requests can be inspected below.
  const auto fetched = std::get<NodelistFetched>(fetch(client, server.url("/start"), "\"old\""));
  EXPECT_EQ(fetched.bytes, ";A nodelist\r\n");
  EXPECT_EQ(fetched.fileName, "file");
  // Fatal, because the lines below index into the list of requests.
  ASSERT_EQ(server.requests().size(), 2);
  const auto& first = server.requests()[0];
  // Identity asks the server for no content coding, so the bytes received are the file's own, over
  // which size and digest are taken.
  EXPECT_EQ(first.header("accept-encoding"), "identity");
  EXPECT_EQ(first.header("user-agent"), "LarkwingZireze nodelist");
  EXPECT_EQ(first.header("if-none-match"), "\"old\"");
  // An entity tag belongs to the address it was given for. Sent on to the redirect's target it
  // could draw a false "not modified". The empty string stands for a header that was not sent.
  EXPECT_EQ(server.requests()[1].header("if-none-match"), "") << "only the first request";
}

TEST_F(NodelistCdnClientTest, NotModifiedKeepsTheSentEtagWhenItNamesNone) {
  // This 304 carries no ETag header, so the client has to return the tag it sent. Otherwise the
  // caller would lose its tag and have to download the whole list next time.
  HttpsTestServer::Response notModified;
  notModified.status = 304;
  server.route("/bare", notModified);
  server.routeFile("/tagged", "body", "\"t9\"");
  EXPECT_EQ(std::get<NodelistUnchanged>(fetch(client, server.url("/bare"), "\"sent\"")).etag,
            "\"sent\"");
  EXPECT_EQ(std::get<NodelistUnchanged>(fetch(client, server.url("/tagged"), "\"t9\"")).etag,
            "\"t9\"");
}

TEST_F(NodelistCdnClientTest, ThreeRedirectsAreFollowedAndAFourthIsNot) {
  server.routeFile("/file", "list");
  for (const char* chain : {"a", "b"}) {
    // As a QByteArray the name is compared and joined by content, which a plain char pointer would
    // not do.
    const QByteArray c(chain);
    const int hops = c == "a" ? 3 : 4;
    // Chain a runs a1, a2, a3, /file with the statuses 301, 302 and 307. Chain b has a fourth hop,
    // b4, which answers 308. The status list has four entries, so no chain can be longer without
    // extending it.
    for (int i = 1; i <= hops; ++i)
      server.routeRedirect("/" + c + QByteArray::number(i),
                           i == hops ? "/file" : "/" + c + QByteArray::number(i + 1),
                           QList<int>{301, 302, 307, 308}[i - 1]);
  }
  EXPECT_EQ(std::get<NodelistFetched>(fetch(client, server.url("/a1"))).bytes, "list");
  const NodelistFetchException e = failureOf(client, server.url("/b1"));
  // The message names the address the fetch began with, not the hop at which it gave up.
  EXPECT_EQ(e.message(), "more than 3 redirects from " + server.url("/b1"));
  EXPECT_FALSE(e.transient());
}

TEST_F(NodelistCdnClientTest, RedirectsMayNotLeaveHttpsOrGoWithoutALocation) {
  HttpsTestServer plain(false);
  ASSERT_TRUE(plain.start());
  plain.routeFile("/file", "list");
  // Plain HTTP on this machine is allowed as a starting address, yet a redirect from https down to
  // it is refused.
  server.routeRedirect("/down", plain.url("/file").toUtf8());
  HttpsTestServer::Response bare;
  bare.status = 302;
  server.route("/nowhere", bare);
  const NodelistFetchException down = failureOf(client, server.url("/down"));
  EXPECT_EQ(down.message(), "redirect to a disallowed URL: " + plain.url("/file"));
  EXPECT_FALSE(down.transient());
  // The target is checked before it is contacted, so the plain server sees no request at all.
  EXPECT_EQ(plain.requests().size(), 0);
  EXPECT_EQ(failureOf(client, server.url("/nowhere")).message(),
            "redirect without Location from " + server.url("/nowhere"));
}

TEST_F(NodelistCdnClientTest, StatusFailuresAreTransientFromFiveHundred) {
  HttpsTestServer::Response broken;
  broken.status = 500;
  server.route("/broken", broken);
  // A server error may pass, so it is worth a retry. The 404 below, from a path that was never
  // routed, is permanent. Both keep the status for the caller.
  const NodelistFetchException e500 = failureOf(client, server.url("/broken"));
  EXPECT_EQ(e500.message(), "500 from " + server.url("/broken"));
  EXPECT_EQ(e500.status(), 500);
  EXPECT_TRUE(e500.transient());
  const NodelistFetchException e404 = failureOf(client, server.url("/missing"));
  EXPECT_EQ(e404.status(), 404);
  EXPECT_FALSE(e404.transient());
}

TEST(NodelistManifestTest, OnlyACompleteManifestIsOne) {
  // The accepted rows show that leading white space, an upper-case digest, day 366 and unknown
  // keys do no harm. Each refused row breaks one rule: a missing digest, a day outside 1 to 366, a
  // year as a string, a fractional day, a url that is no string, an array, cut-off JSON, or no
  // JSON at all.
  const std::pair<const char*, bool> cases[] = {
      {R"( {"url":"f","sha256":"AB","year":2024,"day":5})", true},
      {"\r\n\t{\"url\":\"f\",\"sha256\":\"ab\",\"year\":2024,\"day\":366,\"x\":[1]}", true},
      {R"({"url":"f","year":2024,"day":5})", false},
      {R"({"url":"f","sha256":"ab","year":2024,"day":0})", false},
      {R"({"url":"f","sha256":"ab","year":2024,"day":367})", false},
      {R"({"url":"f","sha256":"ab","year":"2024","day":5})", false},
      {R"({"url":"f","sha256":"ab","year":2024,"day":5.5})", false},
      {R"({"url":7,"sha256":"ab","year":2024,"day":5})", false},
      {R"(["url"])", false},
      {R"({"url":"f")", false},
      {";A nodelist", false},
      {"", false},
  };
  for (const auto& [text, isManifest] : cases)
    EXPECT_EQ(NodelistManifest::tryParse(text).has_value(), isManifest) << text;
  // Size and filename are optional, so a wrong type there drops just that field. A wrong type in a
  // required field, as in the table above, rejects the whole manifest.
  const auto m = NodelistManifest::tryParse(
      R"({"url":"f.gz","sha256":"AB","year":2024,"day":5,"size":"12","filename":9,"network":"x"})");
  ASSERT_TRUE(m);
  // The digest is lowered while parsing, so it can be compared directly with one made by toHex().
  EXPECT_EQ(m->sha256, "ab");
  EXPECT_EQ(m->issue, NodelistIssue(2024, 5));
  EXPECT_EQ(m->size, std::nullopt) << "a size of another type counts as absent";
  EXPECT_EQ(m->filename, std::nullopt);
  const auto bad =
      NodelistManifest::tryParse("{\"url\":\"f\xff\",\"sha256\":\"a\",\"year\":1,\"day\":1}");
  ASSERT_TRUE(bad) << "malformed UTF-8 is replaced";
  EXPECT_EQ(bad->url, QString("f") + QChar(0xFFFD));
}

TEST_F(NodelistCdnClientTest, AManifestLeadsToItsVerifiedFile) {
  const QByteArray file = ";A FidoNet Nodelist for day 45\r\n";
  // The relative url is resolved against the manifest's own address: /fidonet/latest.json and
  // files/NODELIST.Z45.GZ give /fidonet/files/NODELIST.Z45.GZ, the path routed below.
  server.routeFile("/fidonet/latest.json", manifestFor("files/NODELIST.Z45.GZ", file), "\"m1\"");
  server.routeFile("/fidonet/files/NODELIST.Z45.GZ", file);
  const auto fetched = std::get<NodelistFetched>(fetch(client, server.url("/fidonet/latest.json")));
  EXPECT_EQ(fetched.bytes, file);
  EXPECT_EQ(fetched.etag, "\"m1\"") << "the manifest answer's tag";
  ASSERT_TRUE(fetched.manifest);
  EXPECT_EQ(fetched.manifest->issue, NodelistIssue(2024, 45));
  EXPECT_EQ(fetched.fileName, "NODELIST.Z45");

  // A filename in the manifest takes precedence over the name derived from the file's URL.
  server.routeFile("/fidonet/named.json",
                   manifestFor("files/NODELIST.Z45.GZ", file, 2024, 45, R"(,"filename":"nl.z45")"));
  EXPECT_EQ(std::get<NodelistFetched>(fetch(client, server.url("/fidonet/named.json"))).fileName,
            "nl.z45");
}

TEST_F(NodelistCdnClientTest, AManifestOfTheInstalledIssueFetchesNothingMore) {
  server.routeFile("/latest.json", manifestFor("file", "x", 2024, 45), "\"m2\"");
  server.routeFile("/file", "x");
  const auto same =
      fetch(client, server.url("/latest.json"), std::nullopt, NodelistIssue(2024, 45));
  EXPECT_EQ(std::get<NodelistUnchanged>(same).etag, "\"m2\"");
  // An installed issue newer than the manifest's also counts as unchanged, so a server that lags
  // behind cannot bring back an older list. The test is one of order, not of equality.
  const auto newer =
      fetch(client, server.url("/latest.json"), std::nullopt, NodelistIssue(2025, 1));
  EXPECT_TRUE(std::holds_alternative<NodelistUnchanged>(newer));
  EXPECT_EQ(server.hits("/file"), 0);
  EXPECT_TRUE(std::holds_alternative<NodelistFetched>(
      fetch(client, server.url("/latest.json"), std::nullopt, NodelistIssue(2024, 44))));
  EXPECT_TRUE(std::holds_alternative<NodelistFetched>(fetch(client, server.url("/latest.json"))));
  // The two hits come from the last two fetches, one with an older issue installed (day 44 against
  // 45) and one with none given.
  EXPECT_EQ(server.hits("/file"), 2);
}

TEST_F(NodelistCdnClientTest, AnIncompleteManifestIsTheFileItself) {
  for (const QByteArray& body :
       {QByteArray(R"({"url":"f","year":2024,"day":5})"),
        QByteArray(R"({"url":"f","sha256":"ab","year":2024,"day":0})"),
        QByteArray(R"({"url":"f","sha256":"ab","year":2024,"day":367})")}) {
    // Each pass gives the same path a new body that is almost a manifest. It must come back as an
    // ordinary file, without an error.
    server.routeFile("/list.json", body);
    const auto fetched = std::get<NodelistFetched>(fetch(client, server.url("/list.json")));
    EXPECT_EQ(fetched.bytes, body);
    EXPECT_EQ(fetched.manifest, std::nullopt);
  }
  // Had the url been followed, "f" would have resolved to /f on this server.
  EXPECT_EQ(server.hits("/f"), 0);
}

TEST_F(NodelistCdnClientTest, AFileThatDiffersFromItsManifestIsDiscarded) {
  const QByteArray hundred(100, ';');
  server.routeFile("/short.json", manifestFor("short", hundred));
  // With 99 of 100 bytes both size and digest are wrong. The message shows that the size is
  // checked first.
  server.routeFile("/short", hundred.left(99));
  const NodelistFetchException shortBody = failureOf(client, server.url("/short.json"));
  EXPECT_EQ(shortBody.message(), "size mismatch: manifest 100, got 99");
  EXPECT_TRUE(shortBody.transient());

  server.routeFile("/other.json", manifestFor("other", hundred));
  // The length is right and the content is not, so only the digest can reveal the difference. Both
  // mismatches are transient, as a later fetch may find file and manifest in step.
  server.routeFile("/other", QByteArray(100, ','));
  const NodelistFetchException other = failureOf(client, server.url("/other.json"));
  EXPECT_EQ(other.message(), "sha256 mismatch — discarded");
  EXPECT_TRUE(other.transient());

  HttpsTestServer plain(false);
  ASSERT_TRUE(plain.start());
  // The file address in a manifest is held to the same rule as a redirect: from https it may not
  // lead to plain HTTP, even on this machine.
  server.routeFile("/down.json", manifestFor(plain.url("/f"), hundred));
  EXPECT_EQ(failureOf(client, server.url("/down.json")).message(),
            "manifest names a disallowed URL: " + plain.url("/f"));
}

TEST_F(NodelistCdnClientTest, BodiesOverTheCapAreRefused) {
  HttpsTestServer::Response announced;
  // One byte over the cap of 16 MiB (16 * 1024 * 1024 = 16777216). With stallAfter at 0 no body
  // follows, so the refusal must come from the announced length alone.
  announced.contentLength = 16777217;
  announced.body = "never sent";
  announced.stallAfter = 0;
  server.route("/announced", announced);
  const NodelistFetchException big = failureOf(client, server.url("/announced"));
  EXPECT_EQ(big.message(), "body of 16777217 bytes exceeds the 16777216 cap");
  EXPECT_FALSE(big.transient());

  HttpsTestServer::Response endless;
  // A chunked body announces no length, so the client has to count while it reads, and the message
  // cannot name a total. The server would go on to 64 MiB in chunks of 1 MiB.
  endless.chunked = true;
  endless.chunkSize = 1 << 20;
  endless.endlessUpTo = qint64(64) << 20;
  server.route("/endless", endless);
  const NodelistFetchException grown = failureOf(client, server.url("/endless"));
  EXPECT_EQ(grown.message(), "body exceeds the 16777216 cap");
  EXPECT_FALSE(grown.transient());
  // The bound lies well above the 16 MiB cap because the server may already have handed further
  // data to the socket buffers, but far enough below 64 MiB to prove that reading ended early.
  EXPECT_LT(server.lastBodyBytesSent(), qint64(40) << 20) << "reading stopped at the cap";
}

TEST_F(NodelistCdnClientTest, AStalledBodyTimesOut) {
  HttpsTestServer::Response stalled;
  stalled.body = QByteArray(100, ';');
  // The headers and ten bytes arrive before the stall, so the time-out falls in the body phase and
  // has another message than a server that never answers.
  stalled.stallAfter = 10;
  server.route("/stalled", stalled);
  client.timeout = std::chrono::milliseconds(300);
  const NodelistFetchException e = failureOf(client, server.url("/stalled"));
  EXPECT_EQ(e.message(), "timed out reading the body");
  EXPECT_TRUE(e.transient());
}

TEST_F(NodelistCdnClientTest, AnUntrustedCertificateIsATlsFailure) {
  server.routeFile("/file", "list");
  // A default client does not know the test authority. Only the prefix is checked, since the rest
  // is the text of the underlying error, and a retry would not change the certificate.
  const NodelistFetchException e = failureOf(NodelistCdnClient(), server.url("/file"));
  EXPECT_TRUE(e.message().startsWith("TLS: ")) << e.message().toStdString();
  EXPECT_FALSE(e.transient());
}

TEST_F(NodelistCdnClientTest, ABodyCutShortOfItsLengthIsATransientNetworkFailure) {
  HttpsTestServer::Response cut;
  cut.body = QByteArray(100, ';');
  // The server promises 200 bytes and sends 100. The loss may be reported as a network or as an
  // HTTP error, so either prefix will do, but it must be transient.
  cut.contentLength = 200;
  server.route("/cut", cut);
  const NodelistFetchException e = failureOf(client, server.url("/cut"));
  EXPECT_TRUE(e.transient()) << e.message().toStdString();
  EXPECT_TRUE(e.message().startsWith("network: ") || e.message().startsWith("HTTP: "))
      << e.message().toStdString();
}

TEST_F(NodelistCdnClientTest, AServerThatNeverAnswersTimesOut) {
  HttpsTestServer::Response silent;
  silent.silent = true;
  server.route("/silent", silent);
  client.timeout = std::chrono::milliseconds(300);
  const NodelistFetchException e = failureOf(client, server.url("/silent"));
  // The limit of 300 ms appears in seconds, as 0.3 s.
  EXPECT_EQ(e.message(),
            "timed out: no response headers from " + server.url("/silent") + " within 0.3 s");
  EXPECT_TRUE(e.transient());
}
