// The classification of connect errors into failure kinds, the no-route set, and the texts of
// failed dials.
#include <cerrno>
#include <gtest/gtest.h>

#include "core/runtime/async.h"
#include "net/dialler.h"
#include "net/resolver.h"
#include "net/tls.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace connect_errors_test {

// Checks how the exceptions of a failed dial become failure kinds, which errno values count as
// having no route, and which of several failures a DialError puts forward. err() wraps an
// exception as an exception_ptr and os() builds a SocketError around a bare code. The tests feed
// these to classifyConnectError(), isNoRouteError() and DialError, so no socket is opened.
template <typename E>
std::exception_ptr err(E e) {
  // The stored exception has the static type E, so callers pass the concrete error type; a
  // reference to a base class would be sliced and no longer match its own catch clause.
  return std::make_exception_ptr(std::move(e));
}

// The default text is deliberately no lookup message, so a row that gives only a code is
// classified by that code alone.
SocketError os(int code, QString text = QStringLiteral("os text")) {
  return SocketError(QStringLiteral("socket failed"), OsError{code, std::move(text)});
}

TEST(ClassifyConnectError, Table) {
  using K = SyncFailureKind;
  // Both failures carry the same address, so in the dial rows only the error can decide which one
  // tells.
  const DialFailure refused{QHostAddress("::1"), err(os(ECONNREFUSED, "Connection refused"))};
  const DialFailure noRoute{QHostAddress("::1"), err(os(ENETUNREACH, "Network unreachable"))};
  struct Case {
    const char* what;
    std::exception_ptr error;
    K kind;
  };
  // The text of a lookup failure ranks above its code: with code 111, which is ECONNREFUSED on
  // Linux, the row still expects hostLookup. Without that text, 7 and the negative codes mean a
  // lookup failure too. A DialError takes the kind of its telling failure: {noRoute, refused}
  // gives connectionRefused although noRoute comes first. A null exception_ptr has to yield other,
  // and rethrowing one would be undefined behaviour.
  const Case cases[] = {
      {"time-out", err(TimeoutError(std::chrono::milliseconds(5))), K::connectTimeout},
      {"deadline text",
       err(TimeoutError("connect to h:1 timed out after 30 s", std::chrono::milliseconds(30000))),
       K::connectTimeout},
      {"handshake", err(TlsError("The certificate is self-signed, and untrusted")), K::tlsFailure},
      {"pin", err(TlsPinError("server certificate does not match the pinned fingerprint")),
       K::tlsFailure},
      {"lookup text", err(SocketError("Failed host lookup: 'x'")), K::hostLookup},
      {"lookup text wins over code", err(SocketError("Failed host lookup: 'x'", OsError{111, ""})),
       K::hostLookup},
      {"resolver 7", err(os(7)), K::hostLookup},
      {"EAI_NONAME", err(os(-2)), K::hostLookup},
      {"EAI_AGAIN", err(os(-3)), K::hostLookup},
      {"EAI_NODATA", err(os(-5)), K::hostLookup},
      {"lookup error of the resolver", err(hostLookupError("x.invalid", -2)), K::hostLookup},
      {"ENETDOWN", err(os(ENETDOWN)), K::networkUnreachable},
      {"ENETUNREACH", err(os(ENETUNREACH)), K::networkUnreachable},
      {"EHOSTUNREACH", err(os(EHOSTUNREACH)), K::networkUnreachable},
      {"ETIMEDOUT", err(os(ETIMEDOUT)), K::connectTimeout},
      {"ECONNREFUSED", err(os(ECONNREFUSED)), K::connectionRefused},
      {"other code", err(os(EACCES)), K::other},
      {"no OS error", err(SocketError("no address for h")), K::other},
      {"dial refused", err(DialError("h:1", {refused})), K::connectionRefused},
      {"dial: telling failure skips no-route", err(DialError("h:1", {noRoute, refused})),
       K::connectionRefused},
      {"dial: only no-route", err(DialError("h:1", {noRoute})), K::networkUnreachable},
      {"state error", err(StateError("x")), K::other},
      {"foreign exception", err(std::runtime_error("x")), K::other},
      {"nothing", std::exception_ptr(), K::other},
  };
  // Comparing names instead of enum values makes a mismatch readable, and c.what identifies the
  // row.
  for (const Case& c : cases)
    EXPECT_EQ(enumName(classifyConnectError(c.error)), enumName(c.kind)) << c.what;
}

// This set is wider than the codes the table maps to networkUnreachable: EAFNOSUPPORT and
// EADDRNOTAVAIL also count as no route.
TEST(ClassifyConnectError, NoRouteIsTheLinuxSet) {
  for (int code : {ENETUNREACH, EHOSTUNREACH, ENETDOWN, EAFNOSUPPORT, EADDRNOTAVAIL})
    EXPECT_TRUE(isNoRouteError(err(os(code)))) << code;
  // A refusal or a time-out shows that a route was there to try, and the two large numbers are no
  // Linux errno values.
  for (int code : {ECONNREFUSED, ETIMEDOUT, 10051, 10065})
    EXPECT_FALSE(isNoRouteError(err(os(code)))) << code;
  // Without an OS error there is no code to look up, so the answer is false.
  EXPECT_FALSE(isNoRouteError(err(SocketError("no OS error"))));
  EXPECT_FALSE(isNoRouteError(err(TimeoutError(std::chrono::milliseconds(1)))));
}

// The four failures cover the shapes of an entry: two with an errno, a SocketError without one,
// and an exception of another type. The last two print just their message.
TEST(DialError, ListsFailuresInOrderAndCarriesTheTellingOsError) {
  const DialError e(
      "node.example:24554",
      {DialFailure{QHostAddress("2001:db8::1"), err(socketErrorFromErrno(ENETUNREACH))},
       DialFailure{QHostAddress("192.0.2.1"), err(socketErrorFromErrno(ECONNREFUSED))},
       DialFailure{QHostAddress("192.0.2.2"), err(SocketError("no such thing"))},
       DialFailure{QHostAddress("192.0.2.3"), err(StateError("odd"))}});
  EXPECT_EQ(e.message(),
            "node.example:24554: 2001:db8::1 (IPv6): Network is unreachable (errno 101); "
            "192.0.2.1 (IPv4): Connection refused (errno 111); 192.0.2.2 (IPv4): no such thing; "
            "192.0.2.3 (IPv4): odd");
  ASSERT_TRUE(e.osError().has_value());
  EXPECT_EQ(e.osError()->code, ECONNREFUSED);
  EXPECT_EQ(e.tellingFailure().address, QHostAddress("192.0.2.1"));
}

}  // namespace connect_errors_test
}  // namespace
}  // namespace lw
