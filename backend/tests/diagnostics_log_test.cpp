// The diagnostics log keeps the newest 100 lines; the report has a fixed layout.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "backend/diagnostics/diagnostics_log.h"
#include "core/runtime/async.h"
#include "testing/virtual_time.h"

namespace {

using lw::DiagnosticsLog;

// The log is shared by the whole process, so each test starts and ends with an empty one and reads
// its times from the fixture's own clock.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiagnosticsLog::clearForTesting();
    DiagnosticsLog::setClockForTesting(&time);
  }
  void TearDown() override {
    // The log holds a pointer to the fixture's clock, so it must let go of it before the fixture
    // and its `time` member are destroyed.
    DiagnosticsLog::setClockForTesting(nullptr);
    DiagnosticsLog::clearForTesting();
  }
  // 09:05:07 local time on 2026-03-04.
  lw::testing::VirtualTime time{
      QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7, 250)).toMSecsSinceEpoch()};
};

TEST_F(DiagnosticsTest, KeepsTheNewestHundredLines) {
  for (int i = 1; i <= 150; ++i) DiagnosticsLog::record(QStringLiteral("line %1").arg(i));
  const QStringList lines = DiagnosticsLog::lines();
  ASSERT_EQ(lines.size(), 100);
  EXPECT_EQ(lines.first(), QStringLiteral("09:05:07 line 51"));
  EXPECT_EQ(lines.last(), QStringLiteral("09:05:07 line 150"));
}

QString headerOf(const QString& report) {
  // The platform line varies by machine; everything else is fixed.
  QStringList lines = report.split(u'\n');
  // value(1) gives an empty string when there is no second line, so a report without a platform
  // line fails here.
  EXPECT_FALSE(lines.value(1).isEmpty());
  lines[1] = QStringLiteral("<platform>");
  return lines.join(u'\n');
}

TEST_F(DiagnosticsTest, AnEmptyReportHasTheFixedLayout) {
  EXPECT_EQ(headerOf(lw::diagnosticsReport({})),
            QStringLiteral("LarkwingZireze 0.1.20+102\n"
                           "<platform>\n"
                           "generated 2026-03-04T09:05:07.250\n"
                           "\n"
                           "--- errors (0) ---\n"
                           "\n"
                           "--- sync log (0) ---\n"));
}

TEST_F(DiagnosticsTest, AReportListsErrorsThenTheSyncLog) {
  DiagnosticsLog::record(QStringLiteral("startup: boom"));
  // 61 seconds take 09:05:07 to 09:06:08. The first entry still shows 09:05:07 in the report, so
  // the time is stamped when a line is recorded, not when the report is made.
  time.advance(std::chrono::seconds(61));
  DiagnosticsLog::record(QStringLiteral("upload: a.png -> https://x/a"));
  const QString report = lw::diagnosticsReport({QStringLiteral("s1"), QStringLiteral("s2")});
  EXPECT_EQ(headerOf(report), QStringLiteral("LarkwingZireze 0.1.20+102\n"
                                             "<platform>\n"
                                             "generated 2026-03-04T09:06:08.250\n"
                                             "\n"
                                             "--- errors (2) ---\n"
                                             "09:05:07 startup: boom\n"
                                             "09:06:08 upload: a.png -> https://x/a\n"
                                             "\n"
                                             "--- sync log (2) ---\n"
                                             "s1\n"
                                             "s2\n"));
  // headerOf() masks this line, so its start is checked separately; the test expects to run on
  // Linux.
  EXPECT_TRUE(report.split(u'\n')[1].startsWith(QStringLiteral("linux ")));
}

TEST_F(DiagnosticsTest, InstallRecordsUncaughtErrorsAndToolkitCriticalsOnce) {
  DiagnosticsLog::install();
  // Installing twice must not record anything twice; the exact list below would show a doubled
  // line.
  DiagnosticsLog::install();
  EXPECT_TRUE(DiagnosticsLog::isInstalled());
  lw::reportUncaught(QStringLiteral("timer"),
                     std::make_exception_ptr(lw::StateError(QStringLiteral("bad state"))));
  qCritical("something broke");
  // A warning leaves no line in the log; of the two Qt messages just the critical one is expected.
  qWarning("only a warning");
  EXPECT_EQ(DiagnosticsLog::lines(),
            QStringList({"09:05:07 uncaught: timer: bad state", "09:05:07 qt: something broke"}));
}

}  // namespace
