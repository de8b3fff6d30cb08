/*
 * Chooses the compose template for a message and supplies the pieces that turn it into text: token
 * values, token expansion, signature and sender name. composeTokenMap builds the values that
 * expandComposeTokens puts into a template's text, and an empty value there is what brings a
 * token's fallback into play. The functions keep no state between calls; missing or stale settings
 * lead to a default instead of an error.
 */
#include "core/compose/compose_template.h"

#include <QHash>

#include "core/model/ftn_address.h"
#include "core/model/records.h"
#include "core/runtime/naive_date_time.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace compose_template_detail {

// A stored id as a template id; one no template can have gives none.
std::optional<int> templateIdOf(const std::optional<qint64>& id) {
  // Without the range check the cast could turn a large id into a valid one: 4294967297 would
  // commonly become 1 and select template 1.
  if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*id);
}

// Only a space or a tab ends the word. Blank text gives an empty word, which lets "{to_first|All}"
// expand to "All".
QString firstWord(const QString& text) {
  const QStringView t = trimView(text);
  qsizetype i = 0;
  while (i < t.size() && t[i] != u' ' && t[i] != u'\t') ++i;
  return t.left(i).toString();
}

}  // namespace compose_template_detail
}  // namespace

// The same greeting serves new messages and replies; quote header, signature and origin stay
// empty. It is not flagged as default, so resolveComposeTemplateIn finds it only by its id 0
// unless the flag is set.
ComposeTemplate ComposeTemplate::seededDefault() {
  const QString hello = QStringLiteral("Hello, {to_first|All}!");
  return ComposeTemplate(0, QStringLiteral("Default"), hello, hello, {}, {}, {}, false);
}

// An absent argument keeps the current value, while an empty string is a value and clears the
// field.
ComposeTemplate ComposeTemplate::copyWith(std::optional<int> id, std::optional<QString> name,
                                          std::optional<QString> greeting,
                                          std::optional<QString> replyGreeting,
                                          std::optional<QString> quoteHeader,
                                          std::optional<QString> signature,
                                          std::optional<QString> origin,
                                          std::optional<bool> isDefault) const {
  return ComposeTemplate(id.value_or(_id), name.value_or(_name), greeting.value_or(_greeting),
                         replyGreeting.value_or(_replyGreeting), quoteHeader.value_or(_quoteHeader),
                         signature.value_or(_signature), origin.value_or(_origin),
                         isDefault.value_or(_isDefault));
}

std::optional<QString> ComposeTemplate::composeOrigin() const {
  const QString o = trimView(_origin).toString();
  if (o.isEmpty()) return std::nullopt;
  return o;
}

std::optional<QString> ComposeTemplate::composeSignature() const {
  // Blankness is only tested; a signature with text comes back untrimmed, so its indentation
  // survives, unlike the origin's.
  if (isBlank(_signature)) return std::nullopt;
  return _signature;
}

QString ComposeTemplate::toString() const {
  // The single arg call replaces all three markers at once, so a name containing "%3" is not
  // substituted again.
  return QStringLiteral("ComposeTemplate(%1 \"%2\"%3)")
      .arg(QString::number(_id), _name, _isDefault ? QStringLiteral(" default") : QString());
}

size_t qHash(const ComposeTemplate& t, size_t seed) noexcept {
  return qHashMulti(seed, t.id(), t.name(), t.greeting(), t.replyGreeting(), t.quoteHeader(),
                    t.signature(), t.origin(), t.isDefault());
}

ComposeTemplate resolveComposeTemplateIn(const QList<ComposeTemplate>& templates,
                                         std::optional<int> serverTemplateId,
                                         std::optional<int> groupTemplateIdOverride,
                                         std::optional<int> draftPick) {
  // The most specific choice comes first: the draft, then the group, then the server. An id that
  // matches no template is skipped, so a draft pick of 7 without a template 7 falls back to the
  // group's template.
  for (const std::optional<int>& id : {draftPick, groupTemplateIdOverride, serverTemplateId}) {
    if (!id) continue;
    for (const ComposeTemplate& t : templates)
      if (t.id() == *id) return t;
  }
  for (const ComposeTemplate& t : templates)
    if (t.isDefault()) return t;
  return ComposeTemplate::blank();
}

ComposeTemplate resolveComposeTemplateIn(const QList<ComposeTemplate>& templates,
                                         const ServerConfig* server, const Group* group,
                                         std::optional<int> draftPick) {
  using compose_template_detail::templateIdOf;
  // A null server or group simply contributes no id.
  return resolveComposeTemplateIn(
      templates, server ? templateIdOf(server->templateId()) : std::nullopt,
      group ? templateIdOf(group->templateIdOverride()) : std::nullopt, draftPick);
}

// Pads but never cuts: 7 gives "07" and 123 stays "123".
QString composeTwoDigits(int n) {
  const QString s = QString::number(n);
  return s.size() >= 2 ? s : QString(2 - s.size(), u'0') + s;
}

QMap<QString, QString> composeTokenMap(const QString& area, const QString& from,
                                       const QString& fromAddr, const QString& to,
                                       const ComposeTokenTime& date, const QString& subject) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Wraps any month into 0 to 11 so that the array index stays in range; the second % is needed
  // because C++ gives a negative remainder for negative numbers. Month 0 becomes 11 (Dec), 13
  // becomes 0 (Jan).
  const int month = ((date.month - 1) % 12 + 12) % 12;
  // Keeps two digits, also for negative years: 2024 gives 24 and -1 gives 99. 5 March 2024 thus
  // reads "05 Mar 24".
  const int year = (date.year % 100 + 100) % 100;
  return {
      {QStringLiteral("to"), to},
      {QStringLiteral("to_first"), compose_template_detail::firstWord(to)},
      {QStringLiteral("from"), from},
      {QStringLiteral("from_first"), compose_template_detail::firstWord(from)},
      {QStringLiteral("from_addr"), fromAddr},
      {QStringLiteral("area"), area},
      {QStringLiteral("subject"), subject},
      {QStringLiteral("date"), composeTwoDigits(date.day) + u' ' + QLatin1String(months[month]) +
                                   u' ' + composeTwoDigits(year)},
      {QStringLiteral("time"), composeTwoDigits(date.hour) + u':' + composeTwoDigits(date.minute)},
      {QStringLiteral("newline"), QStringLiteral("\n")},
  };
}

QMap<QString, QString> composeTokenMap(const QString& area, const QString& from,
                                       const QString& fromAddr, const QString& to,
                                       const NaiveDateTime& date, const QString& subject) {
  return composeTokenMap(
      area, from, fromAddr, to,
      ComposeTokenTime{date.year(), date.month(), date.day(), date.hour(), date.minute()}, subject);
}

QString expandComposeTokens(const QString& text, const QMap<QString, QString>& values) {
  static const EcmaRegex token(QStringLiteral("\\{([a-z0-9_]+)(\\|[^{}]*)?\\}"));
  return token.replaceAll(text, [&values](const EcmaMatch& m) {
    const auto it = values.constFind(m.captured(1));
    // An unknown name leaves the token in the text as typed, braces and fallback included.
    if (it == values.constEnd()) return m.captured(0);
    if (!it->isEmpty() || !m.hasCaptured(2)) return *it;
    // The second group includes the "|", which mid(1) removes. "{to|}" with an empty value has an
    // empty fallback and vanishes.
    return m.captured(2).mid(1);
  });
}

// Drops control characters below 0x20 except the line feed, so "a\r\nb" becomes "a\nb" and tabs
// disappear.
QString sanitizeTemplateText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c.unicode() >= 0x20 || c == u'\n') out += c;
  return out;
}

// Sets the signature off with an empty line and appends it as stored; its tokens are not expanded
// here.
QString withComposeSignature(const QString& body, const ComposeTemplate& t, bool omitSignature) {
  const auto signature = t.composeSignature();
  if (omitSignature || !signature) return body;
  return body + QStringLiteral("\n\n") + *signature;
}

// A set user name wins. Otherwise an identity whose primary address has point 0 gives "Sysop", and
// any other point, or no identity at all, gives "Point".
QString composeFromName(const QString& userName, const NodeIdentity* identity) {
  if (!userName.isEmpty()) return userName;
  if (identity && identity->primary().pointOrZero() == 0) return QStringLiteral("Sysop");
  return QStringLiteral("Point");
}

QString composeFromName(const ServerConfig& server) {
  return composeFromName(server.userName(), server.identity() ? &*server.identity() : nullptr);
}

}  // namespace lw
