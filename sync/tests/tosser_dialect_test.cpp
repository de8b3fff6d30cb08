// How rescans are spelled per tosser dialect, which product codes mean which dialect, and the
// refusals.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "sync/tosser_dialect.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {

// Checks two pure mappings: tosser dialect plus area tags to the lines of a rescan request, and
// uplink product code to dialect or refusal. Both tests walk a table, and SCOPED_TRACE names the
// row that failed. The automatic dialect must first be resolved from a product code, because
// rendering and the count query throw on it. A code that is refused resolves to no dialect, so a
// caller gets either a dialect or a refusal.
TEST(TosserDialectTest, RescanLinesPerDialect) {
  // Padding and lower case are there on purpose: the expected lines carry trimmed, upper-cased
  // tags, so " echo.a " comes out as ECHO.A.
  const QStringList tags{QStringLiteral(" echo.a "), QStringLiteral("b")};
  struct Case {
    TosserDialect dialect;
    QStringList plain;
    QStringList counted;  // with 50; empty: refused
  };
  const Case cases[] = {
      {TosserDialect::hpt, {"%RESCAN ECHO.A", "%RESCAN B"}, {"%RESCAN ECHO.A 50", "%RESCAN B 50"}},
      {TosserDialect::fsc0057, {"=ECHO.A,R", "=B,R"}, {"=ECHO.A,R=50", "=B,R=50"}},
      {TosserDialect::fmail, {"=ECHO.A", "=B"}, {"=ECHO.A /R=50", "=B /R=50"}},
      {TosserDialect::dbridge, {"%RESCAN", "ECHO.A", "B"}, {}},
      {TosserDialect::fastecho, {"%RESCAN", "ECHO.A", "B"}, {"%RESCAN", "%MSGS 50", "ECHO.A", "B"}},
      {TosserDialect::confmgr, {"=ECHO.A", "=B"}, {"=ECHO.A, R=50", "=B, R=50"}},
      {TosserDialect::sbbsecho,
       {"%RESCAN ECHO.A", "%RESCAN B"},
       {"%RESCAN ECHO.A R=50", "%RESCAN B R=50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(enumName(c.dialect).toStdString());
    EXPECT_EQ(renderRescanLines(c.dialect, tags), c.plain);
    // An empty list stands for a dialect without a count form, where the support query and the
    // renderer must agree: one says false, the other throws.
    if (c.counted.isEmpty()) {
      EXPECT_FALSE(supportsRescanCount(c.dialect));
      try {
        renderRescanLines(c.dialect, tags, 50);
        ADD_FAILURE() << "no error";
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid argument (count): the D'Bridge %RESCAN form "
                                              "has no count cap — the returned amount is decided "
                                              "by the remote sysop"));
      }
    } else {
      EXPECT_TRUE(supportsRescanCount(c.dialect));
      EXPECT_EQ(renderRescanLines(c.dialect, tags, 50), c.counted);
      // The upper limit itself is accepted. Only the number of lines is compared, since the
      // expected texts are written for 50.
      EXPECT_EQ(renderRescanLines(c.dialect, tags, maxRescanCount).size(), c.counted.size());
    }
    // The range is checked before the dialect: D'Bridge, which refuses 50 for want of a cap, still
    // reports the range error for 0.
    for (const int bad : {0, -1, maxRescanCount + 1}) {
      try {
        renderRescanLines(c.dialect, tags, bad);
        ADD_FAILURE() << "no error for " << bad;
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Invalid argument (count): must be 1..1000000 messages"));
      }
    }
  }
  try {
    renderRescanLines(TosserDialect::auto_, tags);
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("resolve() the dialect before rendering"));
  }
  try {
    supportsRescanCount(TosserDialect::auto_);
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("resolve() the dialect before asking"));
  }
}

TEST(TosserDialectTest, ProductCodesAndRefusals) {
  struct Case {
    std::optional<int> code;
    std::optional<TosserDialect> resolved;
    std::optional<RescanRefusal> refusal;
  };
  // In each row either the dialect or the refusal is set. An unknown product code (nullopt) falls
  // back to hpt, the same result as 0x0C.
  const Case cases[] = {
      {272, std::nullopt, RescanRefusal::bbbs},
      {511, std::nullopt, RescanRefusal::bbbs},
      {97, std::nullopt, RescanRefusal::gecho},
      {0x1A, TosserDialect::dbridge, std::nullopt},
      {0xA4, TosserDialect::dbridge, std::nullopt},
      {0x81, TosserDialect::fmail, std::nullopt},
      {0xAF, TosserDialect::fastecho, std::nullopt},
      {0x12FF, TosserDialect::sbbsecho, std::nullopt},
      {0xFEFE, TosserDialect::confmgr, std::nullopt},
      {0x0C, TosserDialect::hpt, std::nullopt},
      {std::nullopt, TosserDialect::hpt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The -1 only labels the row without a code in the trace; the calls below receive the empty
    // optional.
    SCOPED_TRACE(c.code.value_or(-1));
    EXPECT_EQ(resolveTosserDialect(TosserDialect::auto_, c.code), c.resolved);
    EXPECT_EQ(rescanRefusal(TosserDialect::auto_, c.code), c.refusal);
    // An explicit dialect answers itself and is never refused.
    EXPECT_EQ(resolveTosserDialect(TosserDialect::hpt, c.code), TosserDialect::hpt);
    EXPECT_EQ(rescanRefusal(TosserDialect::fmail, c.code), std::nullopt);
  }
}

}  // namespace
}  // namespace lw
