// Any text as an areafix robot's reply (body, sender name, subject): reading it with the reply
// view and with a built-in dialect (the first byte picks which) never faults, and every area it
// names has a tag.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "ftn/areafix_dialects/areafix_dialect.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "fuzz/fuzz_input.h"

namespace {

void checkEntries(const lw::AreafixParseResult& result) {
  for (const lw::AreafixEntry& entry : result.entries()) {
    if (entry.area().isEmpty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lw::AreafixDialectRegistry& registry = lw::AreafixDialectRegistry::builtin();
  const lw::fuzz::FuzzInput input(data, size);
  const QList<QString> pieces = input.afterFirst().pieces(3);
  const QString& body = pieces[0];
  const QString& fromName = pieces[1];
  const QString& subject = pieces[2];

  (void)lw::parseAreafixReply(body, std::nullopt, fromName, subject, std::nullopt);
  (void)lw::isAreafixReplyMessage(fromName, false, subject);
  (void)registry.matchesBotName(fromName);
  const lw::AreafixDialect& resolved =
      registry.resolve(lw::AreafixReplyIdentity(fromName, subject, body.left(40)));
  (void)registry.classifyReply(resolved, subject, body);
  const QStringList& names = registry.order();
  const lw::AreafixDialect& dialect = *registry[names[input.first() % names.size()]];
  checkEntries(dialect.parseListReply(body));
  checkEntries(dialect.parseListReply(body, lw::AreafixReplyClass::list));
  checkEntries(lw::parseAreafixCommandResult(dialect, registry.generic(), body));
  (void)dialect.classify(subject, body);
  (void)dialect.classifyCommandResult(body);
  return 0;
}
