// Any bytes as an NNTP server's stream, in chunks of any size, through the client's framing of
// status lines and dot-terminated blocks: the greeting and a run of commands (single-line
// replies, blocks such as OVER and LIST ACTIVE, and a reply read in step that skips stray lines)
// each end in a reply or an NntpError, and once the stream has ended every command ends, so no
// read waits for ever. A reply's code has three digits; a block's lines hold no line feed, and a
// block stays within the client's limits of lines and bytes.
// GROUP replies and OVER lines are read as the transport reads them.
//
// The input: one byte giving the chunk size (1 to 256), then the stream.
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "fuzz/fuzz_input.h"
#include "nntp/client.h"
#include "nntp/nntp_transport.h"
#include "nntp/response.h"
#include "nntp/tests/scripted_nntp_server.h"

namespace {

struct Step {
  const char* line;
  bool multiline;
  bool inStep;
};

constexpr Step kSteps[] = {
    {"MODE READER", false, false}, {"GROUP fido.test", false, false}, {"OVER 1-20", true, false},
    {"ARTICLE 5", true, true},     {"LIST ACTIVE", true, false},      {"XOVER 1-20", true, false},
    {"DATE", false, true},
};

void checkReply(const lw::NntpResponse& reply) {
  if (reply.code < 0 || reply.code > 999) std::abort();
  if (!reply.lines) return;
  if (reply.lines->size() > lw::NntpClient::maxBlockLines) std::abort();
  qsizetype chars = 0;
  for (const QString& line : *reply.lines) {
    if (line.contains(u'\n')) std::abort();
    chars += line.size();
  }
  if (chars > lw::NntpClient::maxBlockBytes) std::abort();
}

void readOver(const QStringList& lines) {
  for (const QString& line : lines) {
    const QStringList fields = line.split(u'\t');
    if (fields.size() < 3) continue;
    (void)lw::NntpTransport::isOwnPost({fields[2]}, QStringLiteral("Fuzz Point"),
                                       QStringLiteral("Re: a test"), {fields[1]},
                                       QStringLiteral("fuzz"));
  }
}

QCoro::Task<> converse(lw::NntpClient& client, int& ended) {
  try {
    auto greeting = client.readGreeting();
    checkReply(co_await greeting);
  } catch (const lw::NntpError&) {}
  for (const Step& step : kSteps) {
    lw::NntpCommandOptions options;
    options.multiline = step.multiline;
    if (step.inStep)
      options.expect = [](const lw::NntpResponse& r) { return r.code == 220 || r.code == 111; };
    try {
      auto sent = client.command(QString::fromLatin1(step.line), options);
      const lw::NntpResponse reply = co_await sent;
      checkReply(reply);
      if (reply.code == 211) (void)lw::NntpTransport::parseGroup(reply.text);
      if (reply.lines) readOver(*reply.lines);
    } catch (const lw::NntpError&) {}
    ++ended;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const qsizetype chunk = qsizetype(input.first()) + 1;
  const QByteArray stream = input.rest();

  auto state = std::make_shared<lw::testing::ScriptedNntpState>();
  state->otherwise = QByteArray();  // the server says only what the input says
  int ended = 0;
  {
    lw::NntpClient client(std::make_unique<lw::testing::ScriptedNntpConnection>(state));
    auto task = converse(client, ended);
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      state->feed(stream.mid(at, chunk));
      QCoreApplication::processEvents();
    }
    state->end();
    for (int i = 0; i < 100 && ended < int(std::size(kSteps)); ++i)
      QCoreApplication::processEvents();
    if (ended != int(std::size(kSteps))) std::abort();  // a read waits for ever
  }
  return 0;
}
