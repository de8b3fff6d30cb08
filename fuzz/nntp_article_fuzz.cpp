// Any bytes as a fetched news article and as the catalogue's LIST replies. The article (its lines
// one character per byte, as the client hands them on) goes through the header split, the body
// decoding and the article parser: none of them throws, the parser keeps the group, the number
// and the server it was given, and the charset memory stays within its bound of keys. The LIST
// ACTIVE, LIST COUNTS and LIST NEWSGROUPS blocks go through the catalogue over an in-memory
// server: it ends in a list or an NntpError, its groups are sorted, every name is one word, and
// a count is never negative.
//
// The input: the article, then the three LIST blocks, separated by NUL bytes.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/clock.h"
#include "fuzz/fuzz_input.h"
#include "nntp/article.h"
#include "nntp/newsgroup_catalog.h"
#include "nntp/response.h"
#include "nntp/tests/scripted_nntp_server.h"

namespace {

QStringList linesOf(const QByteArray& bytes) {
  QStringList lines = QString::fromLatin1(bytes).split(u'\n');
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  return lines;
}

void parseOne(const QByteArray& article, const lw::CharsetCodecRegistry& registry) {
  const QStringList lines = linesOf(article);
  const lw::ArticleParts parts = lw::splitHeadersBody(lines);
  QString encoding;
  for (const lw::ArticleHeader& header : parts.headers)
    if (header.first.compare(u"Content-Transfer-Encoding", Qt::CaseInsensitive) == 0)
      encoding = header.second;
  (void)lw::articleBodyBytes(parts.body, encoding);
  lw::ArticleCharsetMemory memory;
  const QDateTime arrived = QDateTime::fromMSecsSinceEpoch(1797209252000LL, QTimeZone::utc());
  const std::optional<lw::IncomingMessage> message =
      lw::parseArticle(lines, arrived, memory, registry, QStringLiteral("CP866"),
                       QStringLiteral("fido.test"), 42, 7);
  if (message) {
    if (message->area() != std::optional<QString>(QStringLiteral("fido.test"))) std::abort();
    if (message->articleNumber() != std::optional<qint64>(42) || message->serverId() != 7)
      std::abort();
  }
  if (memory.size() > lw::ArticleCharsetMemory::kMaxKeys) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto charsets =
      std::make_shared<const lw::CharsetCodecRegistry>(lw::CharsetCodecRegistry::standard());
  const lw::CharsetCodecRegistry& registry = *charsets;
  const lw::fuzz::FuzzInput input(data, size);
  const QList<QByteArray> parts = [&] {
    QList<QByteArray> out = input.bytes().split('\0');
    while (out.size() < 4) out.append(QByteArray());
    return out;
  }();
  parseOne(parts[0], registry);

  auto state = std::make_shared<lw::testing::ScriptedNntpState>();
  state->replies.insert(QStringLiteral("MODE READER"), "200 reader\r\n");
  state->replies.insert(QStringLiteral("LIST ACTIVE"), "215 active\r\n" + parts[1] + "\r\n.\r\n");
  state->replies.insert(QStringLiteral("LIST COUNTS"), "215 counts\r\n" + parts[2] + "\r\n.\r\n");
  state->replies.insert(QStringLiteral("LIST NEWSGROUPS"),
                        "215 descriptions\r\n" + parts[3] + "\r\n.\r\n");
  lw::ServerConfig::Fields f;
  f.kind = lw::ServerKind::nntp;
  f.host = QStringLiteral("news.test");
  f.defaultCharset = QStringLiteral("CP1251");
  lw::QtTimerService timers;
  lw::NewsgroupFetchOptions options;
  options.timers = &timers;
  options.charsets = charsets;
  options.connect =
      [state](QString, int,
              lw::NntpConnectOptions) -> QCoro::Task<std::unique_ptr<lw::NntpConnection>> {
    state->feed("200 ready\r\n");
    co_return std::make_unique<lw::testing::ScriptedNntpConnection>(state);
  };

  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    try {
      auto fetching = lw::fetchNewsgroups(lw::ServerConfig(f), options);
      const QList<lw::NewsgroupInfo> groups = co_await fetching;
      for (qsizetype i = 0; i < groups.size(); ++i) {
        const lw::NewsgroupInfo& g = groups[i];
        if (g.name.isEmpty() || g.name.contains(u' ') || g.name.contains(u'\t')) std::abort();
        if (g.count && *g.count < 0) std::abort();
        if (g.estimated && !g.count) std::abort();
        if (i > 0 && groups[i - 1].name > g.name) std::abort();
      }
    } catch (const lw::NntpError&) {}
    done = true;
  };
  auto task = run();
  for (int i = 0; i < 50 && !done; ++i) QCoreApplication::processEvents();
  if (!done) {
    state->end();
    for (int i = 0; i < 50 && !done; ++i) QCoreApplication::processEvents();
  }
  if (!done) std::abort();  // the catalogue waits for a server that has said everything
  // What the run left for deletion goes now, not in a later input's run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
