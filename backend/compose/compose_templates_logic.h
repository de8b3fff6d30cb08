// The rules of the templates screen and the template editor without widgets: a free name for a
// copy, a row's digest, why a delete was refused, the token chips and how a token goes into a
// field, the template the editor stores, the origin example and the reply preview.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/compose/compose_template.h"
#include "core/compose/draft_edits.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// The candidate, else the candidate with " (2)", " (3)" … whichever first is free; names compare
// with only A to Z folded to lower case.
QString uniqueTemplateName(const QString& candidate, const QStringList& names);

// The first line of the greeting and of the signature, each trimmed, empty ones left out, joined
// by " · "; empty when both are.
QString templateDigest(const ComposeTemplate& t);

// The server names, the group labels and "<n> drafts", joined by ", ".
QString templateUsersText(const AppLocalizations& texts, const ComposeTemplateUsers& users);
// The notice of a refused delete: the default's refusal, else "“T” is still used by: …".
QString templateDeleteRefusal(const AppLocalizations& texts, const QString& name, bool isDefault,
                              const ComposeTemplateUsers& users);

// "{to}", "{to_first}", "{from}", "{from_first}", "{from_addr}", "{area}", "{subject}",
// "{date}", "{time}", in chip order.
const QStringList& templateTokenChips();

// A token put into a field's text: it replaces [selectionStart, selectionEnd) when that is a
// valid range of the text, else it goes to the end; the caret stands right after it.
struct TokenInsertion {
  QString text;
  qsizetype caret = 0;
  friend bool operator==(const TokenInsertion&, const TokenInsertion&) = default;
};
TokenInsertion insertTemplateToken(const QString& text, qsizetype selectionStart,
                                   qsizetype selectionEnd, const QString& token);

// The editor's six fields, in the snapshot's order.
struct TemplateFields {
  QString name, greeting, replyGreeting, quoteHeader, signature, origin;
  QStringList snapshot() const {
    return {name, greeting, replyGreeting, quoteHeader, signature, origin};
  }
};
// What the editor stores: the name and origin trimmed, the four texts without trailing white
// space, the default mark off (the repository keeps a stored one).
ComposeTemplate collectTemplate(int id, const TemplateFields& fields);

// The first FTN server with an identity, or none.
std::optional<ServerConfig> templateReferenceServer(const QList<ServerConfig>& servers);
// The origin line a message would carry: the origin text (else the sending name of the reference
// server, of the first server, or "Point") and the reference server's address (else
// 2:9999/999.1).
QString templateOriginExample(const QList<ServerConfig>& servers, const QString& originText);

// The lines of the editor's preview: a reply to a sample message written a day before `now`.
QStringList templatePreviewLines(const AppLocalizations& texts, const ComposeTemplate& t,
                                 const QList<ServerConfig>& servers, ReplyReMode replyRe,
                                 bool toAll, const QDateTime& now);

}  // namespace lw
