// The race of one dial in virtual time, with a scripted resolver and connector: the stagger, the
// IPv6 lead, the immediate next try after a failure, cancellation of the losers and the texts of
// a failed or timed-out dial. The scripted connector opens no connection at all.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "core/runtime/async.h"
#include "net/dialler.h"
#include "net/resolver.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {
namespace dial_race_test {

using namespace std::chrono_literals;
using testing::VirtualTime;

// Runs single dials against a resolver and a connector that do only what the test tells them, on a
// clock that moves only when the test advances it. DialRace::start() launches dialDescriptor()
// through capture(), which stores the result in a shared Outcome. The test then advances time,
// calls fail() or connect() for an address, and compares the connector's time-stamped log with the
// expected starts and cancels. Start times are therefore exact to the millisecond.
class ScriptedResolver final : public Resolver {
 public:
  explicit ScriptedResolver(TimerService& timers) : _timers(timers) {}
  QList<QHostAddress> addresses;
  // At zero the lookup answers without suspending, so the first attempt starts at time 0.
  std::chrono::milliseconds takes{0};
  std::optional<SocketError> failure;

  QCoro::Task<QList<QHostAddress>> lookup(QString host) override {
    if (takes > 0ms) co_await delay(_timers, takes);
    // Checked after the delay, so a failing lookup can take time as well; it wins over any
    // addresses that are set.
    if (failure) throw *failure;
    co_return addresses;
  }

 private:
  TimerService& _timers;
};

// Records "<ms since start> start <address>" and "<ms> cancel <address>"; the test decides when
// each attempt connects or fails.
class ScriptedConnector final : public TcpConnector {
 public:
  // Remembers the clock at construction so that log stamps count from 0.
  explicit ScriptedConnector(VirtualTime& time) : _time(time), _start(time.nowMillis()) {}

  QStringList log;
  QSet<QString> refuseAtOnce;  // addresses whose start throws ENETUNREACH

  std::unique_ptr<PendingConnect> start(const QHostAddress& address, quint16,
                                        Callbacks callbacks) override {
    const QString a = address.toString();
    // Throws before anything is logged or stored, so an address refused at once leaves no "start"
    // line.
    if (refuseAtOnce.contains(a)) throw socketErrorFromErrno(ENETUNREACH);
    log.append(stamp() + " start " + a);
    // Keyed by address alone: a second attempt at the same address would replace the callbacks of
    // the first.
    _callbacks[a] = std::move(callbacks);
    return std::make_unique<Pending>(this, a);
  }

  void fail(const QString& address, int code) {
    // The callback is copied out of the hash because running it may make the dial start another
    // attempt, which inserts into the same hash.
    auto cb = _callbacks.value(address).failed;
    ASSERT_TRUE(cb) << address.toStdString();
    // Must come before the callback: the dial may destroy the Pending while handling it, and its
    // destructor would then log a cancel for an attempt that had ended by itself.
    _finished.insert(address);
    cb(std::make_exception_ptr(socketErrorFromErrno(code)));
  }

  // Connects with a fresh descriptor and returns its number.
  int connect(const QString& address) {
    auto cb = _callbacks.value(address).connected;
    // ASSERT_TRUE works only in functions returning void, so this checks softly and tests cb again
    // before the call.
    EXPECT_TRUE(cb) << address.toStdString();
    _finished.insert(address);
    // The socket is never connected; the tests only need a real descriptor whose number and open
    // state can be checked.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ownership passes to the callback. The number returned is for comparison only and must not be
    // closed by the test.
    if (cb) cb(SocketDescriptor(fd));
    return fd;
  }

 private:
  struct Pending final : PendingConnect {
    Pending(ScriptedConnector* owner, QString address) : owner(owner), address(address) {}
    ~Pending() override {
      // An attempt that was neither failed nor connected by the test is destroyed because the dial
      // gave it up, and that is what "cancel" means in the log.
      if (!owner->_finished.contains(address))
        owner->log.append(owner->stamp() + " cancel " + address);
    }
    ScriptedConnector* owner;
    QString address;
  };
  QString stamp() const { return QString::number(_time.nowMillis() - _start); }
  VirtualTime& _time;
  qint64 _start;
  QHash<QString, Callbacks> _callbacks;  // kept after cancel, to play a late connection
  QSet<QString> _finished;
};

// done is kept apart from error because a null error fits both a running dial and a successful
// one.
struct Outcome {
  bool done = false;
  SocketDescriptor fd;
  std::exception_ptr error;
  QString message() const { return exceptionText(error); }
};

// Turns the task's result or exception into fields the test can inspect. done is set last, so once
// it is true the other fields are final.
QCoro::Task<> capture(QCoro::Task<SocketDescriptor> task, std::shared_ptr<Outcome> out) {
  try {
    out->fd = co_await std::move(task);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// F_GETFD fails on a closed descriptor. The system may reuse the number, so the answer holds only
// until something else is opened.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// time is declared first because the resolver and the connector keep references to it: it is
// constructed before them and destroyed after them.
class DialRace : public ::testing::Test {
 protected:
  VirtualTime time;
  ScriptedResolver resolver{time};
  ScriptedConnector connector{time};
  QList<DialPlan> plans;

  std::shared_ptr<Outcome> start(QStringList addresses, AddressFamilyPolicy policy,
                                 std::chrono::milliseconds budget = 30s,
                                 QString host = "node.example") {
    // Appends to the resolver's list, so a second start() in one test would also see the addresses
    // of the first.
    for (const QString& a : addresses) resolver.addresses.append(QHostAddress(a));
    auto out = std::make_shared<Outcome>();
    capture(dialDescriptor(
                host, 24554, policy, [this](const DialPlan& p) { plans.append(p); }, budget,
                DialServices{&time, &time, &resolver, &connector}),
            out);
    // Lets the work due at the current instant run, so the first attempt is already in the log
    // when start() returns.
    time.flush();
    return out;
  }
};

TEST_F(DialRace, AutoStartsIpv4AStaggerLaterAndTheWinnerCancelsTheRest) {
  auto out = start({"192.0.2.1", "2001:db8::1"}, AddressFamilyPolicy::auto_);
  ASSERT_EQ(plans.size(), 1);
  EXPECT_EQ(plans[0].candidates,
            (QList<QHostAddress>{QHostAddress("2001:db8::1"), QHostAddress("192.0.2.1")}));
  // One millisecond short of the 250 ms stagger only the IPv6 attempt may be running.
  time.advance(249ms);
  EXPECT_EQ(connector.log, QStringList{"0 start 2001:db8::1"});
  time.advance(1ms);
  time.advance(100ms);
  const int fd = connector.connect("192.0.2.1");
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->fd.get(), fd);
  EXPECT_EQ(connector.log,
            (QStringList{"0 start 2001:db8::1", "250 start 192.0.2.1", "350 cancel 2001:db8::1"}));
  // Neither the deadline nor a stagger timer may outlive a race that has been won.
  EXPECT_EQ(time.pendingTimers(), 0);

  // A socket that still connects after the race was won is closed at once.
  const int late = connector.connect("2001:db8::1");
  // The connector kept the loser's callback, so this plays a connection that arrives after the
  // cancel. Nobody takes the descriptor, and it has to be closed without touching the winner's.
  EXPECT_FALSE(isOpen(late));
  EXPECT_TRUE(isOpen(fd));
}

// A failure at 100 ms brings the second start forward from 250 to 100. The stagger then restarts
// from there, which puts the third start at 100 + 250 = 350.
TEST_F(DialRace, AFailureStartsTheNextCandidateAtOnce) {
  auto out = start({"2001:db8::1", "192.0.2.1", "2001:db8::2"}, AddressFamilyPolicy::auto_);
  time.advance(100ms);
  connector.fail("2001:db8::1", ECONNREFUSED);
  time.advance(250ms);  // the next stagger counts from the new start
  EXPECT_EQ(connector.log,
            (QStringList{"0 start 2001:db8::1", "100 start 192.0.2.1", "350 start 2001:db8::2"}));
  connector.fail("192.0.2.1", ECONNREFUSED);
  // No candidate is left to start, but 2001:db8::2 is still in flight, so the dial has to wait for
  // it.
  EXPECT_FALSE(out->done);
  connector.fail("2001:db8::2", ETIMEDOUT);
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->message(),
            "node.example:24554: 2001:db8::1 (IPv6): Connection refused (errno 111); "
            "192.0.2.1 (IPv4): Connection refused (errno 111); "
            "2001:db8::2 (IPv6): Connection timed out (errno 110)");
  EXPECT_EQ(time.pendingTimers(), 0);
}

TEST_F(DialRace, PreferIpv6GivesIpv6ItsLead) {
  auto out = start({"192.0.2.1", "2001:db8::1", "2001:db8::2"}, AddressFamilyPolicy::preferIpv6);
  // IPv6 attempts start 250 ms apart, and IPv4 waits 2 s from the last of those starts, not from
  // the beginning: 250 + 2000 = 2250.
  time.advance(2249ms);
  EXPECT_EQ(connector.log, (QStringList{"0 start 2001:db8::1", "250 start 2001:db8::2"}));
  time.advance(1ms);
  EXPECT_EQ(connector.log.last(), "2250 start 192.0.2.1");
  // Passes the 30 s deadline so that the dial ends before the fixture is destroyed.
  time.advance(30s);
  EXPECT_TRUE(out->done);
}

TEST_F(DialRace, PreferIpv6StartsIpv4WhenEveryIpv6AttemptFailed) {
  auto out = start({"2001:db8::1", "2001:db8::2", "192.0.2.1"}, AddressFamilyPolicy::preferIpv6);
  // Both IPv6 attempts are running by now, started at 0 and 250, so the first failure has no
  // further IPv6 address to bring forward.
  time.advance(500ms);
  connector.fail("2001:db8::1", EHOSTUNREACH);
  time.advance(200ms);
  EXPECT_EQ(connector.log, (QStringList{"0 start 2001:db8::1", "250 start 2001:db8::2"}))
      << "one IPv6 attempt still runs: IPv4 waits";
  connector.fail("2001:db8::2", EHOSTUNREACH);
  // The last IPv6 failure ends the lead early: IPv4 starts at 700 instead of 2250.
  EXPECT_EQ(connector.log.last(), "700 start 192.0.2.1");
  connector.fail("192.0.2.1", ECONNREFUSED);
  ASSERT_TRUE(out->error);
  // The no-route failures came first, the refusal tells.
  EXPECT_EQ(classifyConnectError(out->error), SyncFailureKind::connectionRefused);
}

// Planning throws before the plan is reported or an attempt is started, so the dial is over when
// start() returns, with no plan and an empty log.
TEST_F(DialRace, ForceIpv4NeverTouchesIpv6) {
  auto out = start({"2001:db8::1", "::1"}, AddressFamilyPolicy::forceIpv4);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->message(),
            "no IPv4 address for node.example (the server is set to IPv4 only; resolved "
            "2001:db8::1 (IPv6), ::1 (IPv6))");
  EXPECT_TRUE(connector.log.isEmpty());
  EXPECT_TRUE(plans.isEmpty());
}

// The mapped and the plain form are one address after normalizing. With nothing to start later, a
// stagger timer would have no purpose.
TEST_F(DialRace, SingleCandidateSetsNoStaggerTimerAndFailsWithOneFailure) {
  auto out = start({"::ffff:192.0.2.1", "192.0.2.1"}, AddressFamilyPolicy::auto_);
  EXPECT_EQ(time.pendingTimers(), 1);  // the deadline only
  connector.fail("192.0.2.1", ECONNREFUSED);
  ASSERT_TRUE(out->done);
  // Rethrowing is the way to reach the DialError inside the exception_ptr; an error of another
  // type would escape and fail the test.
  try {
    std::rethrow_exception(out->error);
  } catch (const DialError& e) {
    ASSERT_EQ(e.failures().size(), 1);
    EXPECT_EQ(e.osError()->code, ECONNREFUSED);
  }
}

// The exception thrown by the connector's start() is recorded like a failure reported later. The
// next candidate starts at 0 ms, without waiting for the stagger.
TEST_F(DialRace, AttemptRefusedAtOnceCountsAsFailedAndTheNextStarts) {
  connector.refuseAtOnce.insert("2001:db8::1");
  auto out = start({"2001:db8::1", "192.0.2.1"}, AddressFamilyPolicy::auto_);
  EXPECT_EQ(connector.log, QStringList{"0 start 192.0.2.1"});
  connector.fail("192.0.2.1", ECONNREFUSED);
  EXPECT_EQ(out->message(),
            "node.example:24554: 2001:db8::1 (IPv6): Network is unreachable (errno 101); "
            "192.0.2.1 (IPv4): Connection refused (errno 111)");
  try {
    std::rethrow_exception(out->error);
  } catch (const DialError& e) {
    EXPECT_EQ(e.osError()->code, ECONNREFUSED);
    EXPECT_EQ(e.tellingFailure().address, QHostAddress("192.0.2.1"));
  }
}

// Starts fall at 0, 100 (after the failure) and 350; the fourth would be due at 600, past the 500
// ms budget. At the deadline there are thus two attempts in flight, one failed and one untried,
// each with its own part of the message.
TEST_F(DialRace, DeadlineNamesInFlightFailedAndUntriedInThatOrder) {
  auto out = start({"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"},
                   AddressFamilyPolicy::auto_, 500ms);
  time.advance(100ms);
  connector.fail("2001:db8::1", ECONNREFUSED);
  time.advance(399ms);
  EXPECT_FALSE(out->done);
  time.advance(1ms);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->message(),
            "connect to node.example:24554 timed out after 500 ms; no answer from 192.0.2.1 "
            "(IPv4), 2001:db8::2 (IPv6); failed: 2001:db8::1 (IPv6): Connection refused (errno "
            "111); not tried: 192.0.2.2 (IPv4)");
  EXPECT_EQ(classifyConnectError(out->error), SyncFailureKind::connectTimeout);
  // Attempts still in flight are cancelled at the deadline itself; the one that failed at 100 gets
  // no cancel line.
  EXPECT_EQ(connector.log,
            (QStringList{"0 start 2001:db8::1", "100 start 192.0.2.1", "350 start 2001:db8::2",
                         "500 cancel 192.0.2.1", "500 cancel 2001:db8::2"}));
  EXPECT_EQ(time.pendingTimers(), 0);
}

// An IPv6 host is put in brackets before the port, but not in the list of addresses. With nothing
// failed or untried, those parts of the text are left out.
TEST_F(DialRace, DeadlineWithOneAttemptInFlightAndNothingElse) {
  auto out = start({"::1"}, AddressFamilyPolicy::auto_, 30s, "::1");
  time.advance(30s);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->message(),
            "connect to [::1]:24554 timed out after 30 s; no answer from ::1 (IPv6)");
  EXPECT_EQ(connector.log, (QStringList{"0 start ::1", "30000 cancel ::1"}));
}

// The lookup answers at 1000 ms, just as the budget of 1000 ms ends. The plan is still reported,
// but no attempt starts, so the message has no addresses to list.
TEST_F(DialRace, PlanIsReportedEvenWhenResolutionUsedTheBudget) {
  resolver.takes = 1000ms;
  auto out = start({"192.0.2.1"}, AddressFamilyPolicy::auto_, 1000ms);
  time.advance(1000ms);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(plans.size(), 1);
  EXPECT_EQ(out->message(), "connect to node.example:24554 timed out");
  EXPECT_EQ(classifyConnectError(out->error), SyncFailureKind::connectTimeout);
  EXPECT_TRUE(connector.log.isEmpty());
}

// Here the budget ends during the lookup: the message names the lookup instead of the connect, and
// there is no plan to report.
TEST_F(DialRace, ResolutionLongerThanTheBudgetTimesOut) {
  resolver.takes = 5s;
  auto out = start({"192.0.2.1"}, AddressFamilyPolicy::auto_, 1500ms);
  time.advance(1500ms);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->message(), "host lookup of node.example timed out after 1500 ms");
  EXPECT_TRUE(plans.isEmpty());
  time.advance(5s);  // the lookup's late answer changes nothing
  EXPECT_TRUE(connector.log.isEmpty());
}

// The resolver is set to fail for both dials. The literal gets through because it is used
// directly, without asking the resolver.
TEST_F(DialRace, LookupFailureOfANameGoesThroughAndALiteralIsUsedAlone) {
  resolver.failure = hostLookupError("nowhere.example", -2);
  auto named = start({}, AddressFamilyPolicy::auto_, 30s, "nowhere.example");
  ASSERT_TRUE(named->done);
  // Only the beginning is compared, since the rest of the text is the system's wording for the
  // code.
  EXPECT_TRUE(named->message().startsWith("Failed host lookup: 'nowhere.example' ("));
  EXPECT_EQ(classifyConnectError(named->error), SyncFailureKind::hostLookup);

  auto literal = start({}, AddressFamilyPolicy::auto_, 30s, "::1");
  EXPECT_EQ(connector.log, QStringList{"0 start ::1"});
  EXPECT_FALSE(literal->done);
  // Nothing answers the literal's attempt, so the deadline has to end it before the test does.
  time.advance(30s);
  EXPECT_TRUE(literal->done);
}

}  // namespace dial_race_test
}  // namespace
}  // namespace lw
