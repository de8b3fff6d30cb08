// Reading a 5,000-area robot listing with five dialect layouts: milliseconds per reply.
#include <QElapsedTimer>
#include <cstdio>

#include "ftn/areafix_dialects/areafix_reply_view.h"

namespace {

// Times parseAreafixReply on five made-up replies, each listing the same 5,000 areas in another
// dialect's layout. A case joins a body with the subject and kludges handed to the parser beside
// it. The program builds all cases first, makes one untimed call, then parses each body ten times
// and prints the mean time with the entry count.
struct Case {
  const char* name;
  QString subject;
  lw::AreafixReplyKludges extras;
  QString body;
};

// Zero-padded to five digits, so 7 gives AREA.00007 and each tag here is 10 characters long.
QString tag(int i) {
  return QStringLiteral("AREA.%1").arg(i, 5, 10, QLatin1Char('0'));
}
QString desc(int i) {
  return QStringLiteral("Discussion area number %1").arg(i);
}

}  // namespace

int main() {
  constexpr int areas = 5000;
  QList<Case> cases;
  {
    QString b = QStringLiteral("Available areas:\n");
    // i % 3 is 0 for areas 0, 3, 6 and so on, so 1,667 of the 5,000 lines get the minus mark.
    for (int i = 0; i < areas; ++i)
      b += (i % 3 ? u"+ "_qs : u"- "_qs) + tag(i) + u"  "_qs + desc(i) + u'\n';
    cases.append({"generic", u"Availability"_qs, {}, b});
  }
  {
    QString b = QStringLiteral("This is a list of all available areas at 2:5020/1\n\n");
    for (int i = 0; i < areas; ++i)
      b += (i % 3 ? u'*' : u' ') + tag(i).leftJustified(28, u' ') + u"  "_qs + desc(i) + u'\n';
    cases.append({"crashmail", u"AreaFix list of areas"_qs, {{}, {}, u"CrashMail II"_qs, {}}, b});
  }
  {
    QString b = QStringLiteral("Available areas for 2:5020/1.1\n\n");
    for (int i = 0; i < areas; ++i)
      b += (i % 3 ? u"* "_qs : u"  "_qs) + tag(i) + u"  "_qs + desc(i) + u'\n';
    cases.append({"fmail", u"Available areas"_qs, {u"FMail-W32 2.1"_qs, {}, {}, {}}, b});
  }
  {
    QString b = QStringLiteral("List of all echo areas available for node 2:5020/1.1\n");
    for (int i = 0; i < areas; ++i)
      b += (i % 3 ? u'+' : u' ') + tag(i) + u" (A) \""_qs + desc(i) + u"\"\n"_qs;
    cases.append({"bbbs", {}, {{}, {}, {}, u"BBBS/Li6 v4.10"_qs}, b});
  }
  {
    QString b = QStringLiteral("Command: %LIST\n Result: List of all areas:\n");
    for (int i = 0; i < areas; ++i) b += u"  "_qs + tag(i) + u"  "_qs + desc(i) + u'\n';
    cases.append({"mystic", u"Areafix response"_qs, {{}, u"Mystic BBS 1.12"_qs, {}, {}}, b});
  }
  // Without this call the one-time assembly would count towards the first case's mean.
  lw::parseAreafixReply({}, std::nullopt, {}, {}, std::nullopt);  // assemble the dialects first
  for (const Case& c : cases) {
    constexpr int rounds = 10;
    qsizetype entries = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < rounds; ++r)
      entries = lw::parseAreafixReply(c.body, c.extras, u"AreaFix"_qs, c.subject, std::nullopt)
                    .entries()
                    .size();
    // A mean over the rounds, not a best run: 50,000,000 ns in total gives 5 ms per reply.
    const double ms = timer.nsecsElapsed() / 1e6 / rounds;
    std::printf("parseAreafixReply %s, %d-area list: %.2f ms per reply (%lld entries)\n", c.name,
                areas, ms, static_cast<long long>(entries));
  }
  return 0;
}
