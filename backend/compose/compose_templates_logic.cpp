/*
 * Computes names, digests, field edits and sample lines for templates as plain values. The longest
 * path is the preview, which picks a reference server, expands tokens once for the greeting and
 * once for the quote header with the two people swapped, then adds the lines in message order. The
 * origin example picks its server by the same rule, so both show the same address when one is
 * found. Without such a server the example uses a fixed address, while the preview leaves out the
 * tearline and origin line.
 */
#include "backend/compose/compose_templates_logic.h"

#include <QSet>

#include "backend/compose/stock_template_texts.h"
#include "backend/l10n/app_localizations.h"
#include "core/model/ftn_address.h"
#include "core/model/wire_identity.h"
#include "core/text/text.h"
#include "ftn/wire_text.h"

namespace lw {

namespace {
namespace compose_templates_logic_detail {

// Adds 32 to A to Z only, so "A" (65) becomes "a" (97), while accented letters that differ in case
// stay different names.
QString folded(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  }
  return out;
}

// Text without a line break counts as one line; text that starts with a blank line gives an empty
// result, even if more follows.
QString firstLineTrimmed(const QString& text) {
  return trimText(text.section(u'\n', 0, 0));
}

// Takes the date and clock time as `t` expresses them, without converting the time zone, and drops
// the seconds.
ComposeTokenTime tokenTime(const QDateTime& t) {
  const QDate d = t.date();
  const QTime h = t.time();
  return ComposeTokenTime{d.year(), d.month(), d.day(), h.hour(), h.minute()};
}

// Uses the first two words at most and skips repeated spaces: "Anna Maria Smith" gives "AM", a
// single word gives one letter and an empty name gives nothing.
QString initialsOf(const QString& name) {
  const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
  QString out;
  for (qsizetype i = 0; i < words.size() && i < 2; ++i) out += words[i].left(1).toUpper();
  return out;
}

const FtnAddress& examplePointAddress() {
  static const FtnAddress address(2, 9999, 999, 1);
  return address;
}

}  // namespace compose_templates_logic_detail
}  // namespace

QString uniqueTemplateName(const QString& candidate, const QStringList& names) {
  QSet<QString> taken;
  for (const QString& n : names) taken.insert(compose_templates_logic_detail::folded(n));
  if (!taken.contains(compose_templates_logic_detail::folded(candidate))) return candidate;
  // Counting starts at 2 because the bare name counts as the first. With "work" and "WORK (2)"
  // taken, "Work" becomes "Work (3)". The set is finite, so a free number is always reached.
  for (int n = 2;; ++n) {
    const QString next = candidate + QStringLiteral(" (") + QString::number(n) + u')';
    if (!taken.contains(compose_templates_logic_detail::folded(next))) return next;
  }
}

QString templateDigest(const ComposeTemplate& t) {
  QStringList parts;
  for (const QString& text : {t.greeting(), t.signature()}) {
    const QString line = compose_templates_logic_detail::firstLineTrimmed(text);
    if (!line.isEmpty()) parts.append(line);
  }
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString templateUsersText(const AppLocalizations& texts, const ComposeTemplateUsers& users) {
  QStringList parts = users.servers;
  parts.append(users.groups);
  // A count of zero adds no part, so the list does not end in an empty mention of drafts.
  if (users.drafts > 0) parts.append(texts.templateUsersDrafts(users.drafts));
  return parts.join(QStringLiteral(", "));
}

QString templateDeleteRefusal(const AppLocalizations& texts, const QString& name, bool isDefault,
                              const ComposeTemplateUsers& users) {
  // Tested first, so a default template that is also in use gets the default's refusal and its
  // users are not listed.
  if (isDefault) return texts.templatesDeleteDefaultRefused();
  return texts.templatesInUse(name, templateUsersText(texts, users));
}

const QStringList& templateTokenChips() {
  static const QStringList chips{u"{to}"_qs,         u"{to_first}"_qs,  u"{from}"_qs,
                                 u"{from_first}"_qs, u"{from_addr}"_qs, u"{area}"_qs,
                                 u"{subject}"_qs,    u"{date}"_qs,      u"{time}"_qs};
  return chips;
}

TokenInsertion insertTemplateToken(const QString& text, qsizetype selectionStart,
                                   qsizetype selectionEnd, const QString& token) {
  // The two ends may come in either order, as with a selection dragged backwards. Replacing 3 to 6
  // of "Hi Bob" with "{to}" gives "Hi {to}" and a caret at 3 + 4 = 7; equal ends just insert.
  const qsizetype start = std::min(selectionStart, selectionEnd);
  const qsizetype end = std::max(selectionStart, selectionEnd);
  if (start < 0 || end > text.size()) return {text + token, text.size() + token.size()};
  return {text.left(start) + token + text.mid(end), start + token.size()};
}

ComposeTemplate collectTemplate(int id, const TemplateFields& f) {
  // The body texts lose only trailing white space, so an indent at the start of a greeting or
  // signature survives.
  return ComposeTemplate(id, trimText(f.name), trimRight(f.greeting), trimRight(f.replyGreeting),
                         trimRight(f.quoteHeader), trimRight(f.signature), trimText(f.origin),
                         false);
}

std::optional<ServerConfig> templateReferenceServer(const QList<ServerConfig>& servers) {
  for (const ServerConfig& s : servers) {
    // Callers dereference identity() on the result without checking it again, so this test must
    // stay part of the choice.
    if (s.kind() == ServerKind::ftn && s.identity()) return s;
  }
  return std::nullopt;
}

QString templateOriginExample(const QList<ServerConfig>& servers, const QString& originText) {
  const std::optional<ServerConfig> reference = templateReferenceServer(servers);
  QString text = trimText(originText);
  // Checked after trimming, so an origin of only spaces also takes the fallback name.
  if (text.isEmpty()) {
    if (reference) {
      text = composeFromName(*reference);
    } else if (!servers.isEmpty()) {
      text = composeFromName(servers.first());
    } else {
      text = QStringLiteral("Point");
    }
  }
  return ftnOriginLine(text, reference ? reference->identity()->primary()
                                       : compose_templates_logic_detail::examplePointAddress());
}

QStringList templatePreviewLines(const AppLocalizations& texts, const ComposeTemplate& t,
                                 const QList<ServerConfig>& servers, ReplyReMode replyRe,
                                 bool toAll, const QDateTime& now) {
  const std::optional<ServerConfig> reference = templateReferenceServer(servers);
  // Any first server can supply the user's name, but the address below comes only from the
  // reference server and stays empty without one.
  const std::optional<ServerConfig> own =
      reference ? reference : (servers.isEmpty() ? std::nullopt : std::optional(servers.first()));
  const QString ownName = own ? own->userName() : QString();
  const QString ownAddress = reference ? reference->identity()->primary().format() : QString();
  const QString sampleName = texts.templateSampleName();
  const QString sampleAddress = QStringLiteral("2:9999/999.7");
  const QString sampleSubject = texts.templateSampleSubject();
  const QString area = QStringLiteral("LARKWING");

  // The greeting goes from the user to the sample person, or to "All". Sanitizing runs after
  // expansion, so it also covers the values that the tokens put in.
  const QString greeting = sanitizeTemplateText(expandComposeTokens(
      t.replyGreeting(),
      composeTokenMap(area, ownName, ownAddress, toAll ? QStringLiteral("All") : sampleName,
                      compose_templates_logic_detail::tokenTime(now),
                      applyReplyRe(sampleSubject, replyRe))));
  const QString header = t.quoteHeader().isEmpty() ? stockAttribution(texts) : t.quoteHeader();
  // The quoted message went the other way, so the sample person is the sender here and the user
  // the recipient. It takes the subject without the reply mode applied, and a time 86,400 seconds
  // earlier.
  const QString attribution = expandComposeTokens(
      header, composeTokenMap(area, sampleName, sampleAddress, ownName,
                              compose_templates_logic_detail::tokenTime(now.addSecs(-24 * 3600)),
                              sampleSubject));
  const QString prefix =
      u' ' + compose_templates_logic_detail::initialsOf(sampleName) + QStringLiteral("> ");

  QStringList lines;
  // The blank line belongs to the greeting; without one, the preview starts directly with the
  // attribution.
  if (!greeting.isEmpty()) lines << greeting << QString();
  lines << attribution << QString() << prefix + texts.templateSampleQuote1()
        << prefix + texts.templateSampleQuote2() << QString() << texts.templateSampleAnswer();
  if (const std::optional<QString> signature = t.composeSignature()) {
    lines << QString();
    // Splitting keeps empty parts, so blank lines inside the signature still show.
    for (const QString& line : signature->split(u'\n')) lines << trimRight(line);
  }
  if (reference) {
    // The tearline goes before the origin line, the order in which FTN messages end.
    lines << ftnTearlineLine(appWireIdent());
    lines << ftnOriginLine(t.composeOrigin().value_or(composeFromName(*reference)),
                           reference->identity()->primary());
  }
  return lines;
}

}  // namespace lw
