// File request lines: parsing, errors, rendering and the request file name.
#include <gtest/gtest.h>

#include "core/compose/file_request.h"
#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"

using namespace lw;

// The constructor takes name, password, "+" time and "-" time, in that order. Tokens after the
// name may come in either order, but one password and one time are the limit, so "+5 -6" fails on
// its second time token. A blank line is no error and gives no request.
TEST(FileRequest, ParseLines) {
  struct Case {
    QString line;
    std::optional<FileRequestLine> want;
    QString error;  // empty: no error
  };
  const Case cases[] = {
      {"FILES", FileRequestLine("FILES"), ""},
      {"  FILES !secret +100 ", FileRequestLine("FILES", "secret", 100), ""},
      {"FILES -5 !pw", FileRequestLine("FILES", "pw", std::nullopt, 5), ""},
      {"FILES\t+0x1F", FileRequestLine("FILES", std::nullopt, 31), ""},
      {"   ", std::nullopt, ""},
      {"FILES !", std::nullopt, "bad password token \"!\""},
      {"FILES !a !b", std::nullopt, "bad password token \"!b\""},
      {"FILES +", std::nullopt, "bad time token \"+\""},
      {"FILES +x", std::nullopt, "bad time token \"+x\""},
      {"FILES --5", std::nullopt, "bad time token \"--5\""},
      {"FILES +5 -6", std::nullopt, "bad time token \"-6\""},
      {"FILES +5 +6", std::nullopt, "bad time token \"+6\""},
      {"FILES +99999999999999999999", std::nullopt, "bad time token \"+99999999999999999999\""},
      {"FILES extra", std::nullopt, "unexpected token \"extra\""},
      {"../etc", std::nullopt, "not a file name: \"../etc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    if (c.error.isEmpty()) {
      EXPECT_EQ(FileRequestLine::parse(c.line), c.want);
    } else {
      try {
        FileRequestLine::parse(c.line);
        // ADD_FAILURE records the failure without throwing, so the handler below cannot swallow
        // it.
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
}

TEST(FileRequest, NamesRenderingAndRequestFile) {
  for (const char* bad :
       {"", ".", "..", "../etc", ".hidden", "a/b", "a:b", "a..b", "a\\b", "a b", "a\x01", "a\x7F"})
    EXPECT_FALSE(FileRequestLine::isValidName(bad)) << bad;
  for (const char* good : {"*.ZIP", "NODELIST.Z??", "FILES", "a.b.c"})
    EXPECT_TRUE(FileRequestLine::isValidName(good)) << good;

  const auto [errors, lines] = FileRequestLine::parseAll("A\r\n\r\nB !");
  EXPECT_EQ(errors, QStringList{"line 3: bad password token \"!\""});
  EXPECT_EQ(lines, QList<FileRequestLine>{FileRequestLine("A")});

  EXPECT_EQ(FileRequestLine::render({FileRequestLine("A"), FileRequestLine("B", std::nullopt, 5)}),
            "A\r\nB +5\r\n");
  EXPECT_EQ(FileRequestLine::render({}), "");
  // Rendering puts the password before the time, whatever order was typed.
  EXPECT_EQ(FileRequestLine("F", "pw", std::nullopt, 7).format(), "F !pw -7");

  // Two numbers make up the name, each in lower-case hex padded to four digits: 291 is 0123 and 10
  // is 000a. 70000 is 11170 in hex and keeps its fifth digit instead of being cut. The first and
  // last address parts leave no trace in the name.
  EXPECT_EQ(bsoRequestName(FtnAddress(2, 291, 10)), "0123000a.req");
  EXPECT_EQ(bsoRequestName(FtnAddress(std::nullopt, 70000, 1, 5)), "111700001.req");
}
