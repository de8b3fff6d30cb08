// Message templates: greetings, attribution, signature and origin, with "{token|fallback}"
// tokens; which template applies; the footer helpers of the composer and the renderers.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

class Group;
class NaiveDateTime;
class NodeIdentity;
class ServerConfig;

class ComposeTemplate {
 public:
  ComposeTemplate() = default;
  ComposeTemplate(int id, QString name, QString greeting, QString replyGreeting,
                  QString quoteHeader, QString signature, QString origin, bool isDefault)
      : _id(id),
        _name(std::move(name)),
        _greeting(std::move(greeting)),
        _replyGreeting(std::move(replyGreeting)),
        _quoteHeader(std::move(quoteHeader)),
        _signature(std::move(signature)),
        _origin(std::move(origin)),
        _isDefault(isDefault) {}

  // Every text empty, id 0, not the default: used when nothing else applies.
  static ComposeTemplate blank() { return ComposeTemplate(); }
  // The first template stored into an empty table.
  static ComposeTemplate seededDefault();

  int id() const { return _id; }
  const QString& name() const { return _name; }
  const QString& greeting() const { return _greeting; }
  const QString& replyGreeting() const { return _replyGreeting; }
  const QString& quoteHeader() const { return _quoteHeader; }
  const QString& signature() const { return _signature; }
  const QString& origin() const { return _origin; }
  bool isDefault() const { return _isDefault; }

  ComposeTemplate copyWith(std::optional<int> id = {}, std::optional<QString> name = {},
                           std::optional<QString> greeting = {},
                           std::optional<QString> replyGreeting = {},
                           std::optional<QString> quoteHeader = {},
                           std::optional<QString> signature = {},
                           std::optional<QString> origin = {},
                           std::optional<bool> isDefault = {}) const;

  // The origin trimmed, or none when empty.
  std::optional<QString> composeOrigin() const;
  // The signature as it is, or none when blank.
  std::optional<QString> composeSignature() const;
  QString toString() const;

  friend bool operator==(const ComposeTemplate&, const ComposeTemplate&) = default;

 private:
  int _id = 0;
  QString _name, _greeting, _replyGreeting, _quoteHeader, _signature, _origin;
  bool _isDefault = false;
};
size_t qHash(const ComposeTemplate& t, size_t seed = 0) noexcept;

// Who uses a template, as reported before it is deleted.
struct ComposeTemplateUsers {
  QStringList servers;
  QStringList groups;
  int drafts = 0;
  bool isEmpty() const { return servers.isEmpty() && groups.isEmpty() && drafts == 0; }
};

// The template for a message: the draft's pick, the group's override, the server's template (ids
// without a template fall through), then the default, then the blank template.
ComposeTemplate resolveComposeTemplateIn(const QList<ComposeTemplate>& templates,
                                         std::optional<int> serverTemplateId,
                                         std::optional<int> groupTemplateIdOverride,
                                         std::optional<int> draftPick);
// The same with the ids of the server's template and the group's override; either may be absent.
ComposeTemplate resolveComposeTemplateIn(const QList<ComposeTemplate>& templates,
                                         const ServerConfig* server, const Group* group,
                                         std::optional<int> draftPick = std::nullopt);

// The date and time fields the "date" and "time" tokens show.
struct ComposeTokenTime {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0;
};

// The ten token values: to, to_first, from, from_first, from_addr, area, subject, date, time,
// newline.
QMap<QString, QString> composeTokenMap(const QString& area, const QString& from,
                                       const QString& fromAddr, const QString& to,
                                       const ComposeTokenTime& date, const QString& subject = {});
// The same with the date and time of a message (its fields as they stand, no zone applied).
QMap<QString, QString> composeTokenMap(const QString& area, const QString& from,
                                       const QString& fromAddr, const QString& to,
                                       const NaiveDateTime& date, const QString& subject = {});
// Replaces "{name}" and "{name|fallback}" for known names; unknown tokens stay as written.
QString expandComposeTokens(const QString& text, const QMap<QString, QString>& values);
// Removes the C0 control characters except LF.
QString sanitizeTemplateText(const QString& text);
// n in decimal, at least two digits.
QString composeTwoDigits(int n);
// The body, an empty line and the signature, unless omitted or there is none.
QString withComposeSignature(const QString& body, const ComposeTemplate& t, bool omitSignature);
// The sender name: the configured user name, else "Sysop" for a node address, else "Point".
QString composeFromName(const QString& userName, const NodeIdentity* identity);
QString composeFromName(const ServerConfig& server);

}  // namespace lw
