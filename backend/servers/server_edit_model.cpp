/*
 * Holds the texts and choices of the server form between a stored ServerConfig and the one a save
 * writes. load() copies a server in and takes the snapshot that edited() compares with; the
 * setters then change the values in place. isShown() picks the rows for the current kind and
 * schedule mode, validatorFor() picks the rule of a row, and validate() joins the two.
 * buildConfig() turns the texts back into a config and expects validate() to have returned no
 * errors, because it parses the address texts without checking them first.
 */
#include "backend/servers/server_edit_model.h"

#include <QRegularExpression>

#include "backend/l10n/app_localizations.h"
#include "backend/servers/point_setup.h"
#include "core/charset/charset_registry.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"
#include "core/text/text.h"

namespace lw {

namespace server_edit_model_detail {

// The range is tested before the cast, so "3000000000" gives no value instead of a different
// number. Text that parseFormInteger() rejects gives none too.
std::optional<int> wholeNumber(const QString& text) {
  const auto n = parseFormInteger(trimText(text));
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return int(*n);
}

// The reverse of wholeNumber(): an absent port loads as an empty text, not as "0".
QString numberText(const std::optional<int>& v) {
  return v ? QString::number(*v) : QString();
}

// Does not trim, so a password made of spaces, or with spaces at its ends, is kept exactly as
// typed.
std::optional<QString> nonEmpty(const QString& v) {
  if (v.isEmpty()) return std::nullopt;
  return v;
}

// For values where outer spaces mean nothing: "  bob " is stored as "bob", and "   " as no value.
std::optional<QString> nonBlankTrimmed(const QString& v) {
  const QString t = trimText(v);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// The lambda copies the message, not the reference to `texts`, so the validator may outlive the
// localizations object.
FieldValidator required(const AppLocalizations& texts) {
  const QString r = texts.commonRequired();
  return [=](const QString& t) -> std::optional<QString> {
    if (trimText(t).isEmpty()) return r;
    return std::nullopt;
  };
}

}  // namespace server_edit_model_detail

ServerEditModel::ServerEditModel(std::optional<qint64> sid) : _sid(sid) {}

const QStringList& ServerEditModel::charsetChoices() {
  // Built on the first call and then shared, which is why a reference can be returned.
  static const QStringList names = CharsetCodecRegistry::standard().canonicalNames();
  return names;
}

FieldValidator ServerEditModel::positiveOrEmpty(const AppLocalizations& texts) {
  const QString invalid = texts.retentionInvalidNumber();
  return [=](const QString& text) -> std::optional<QString> {
    const QString t = trimText(text);
    if (t.isEmpty()) return std::nullopt;
    const auto n = parseFormInteger(t);
    // The parse result is tested first; "0" and "-5" parse but are still refused.
    if (!n || *n < 1) return invalid;
    return std::nullopt;
  };
}

// Separators go first, so a prefix written with a space is recognised too: "SHA256
// Fingerprint=AB:CD" becomes "SHA256Fingerprint=ABCD", then "ABCD", then "abcd".
QString ServerEditModel::normalizeCertPin(const QString& pin) {
  QString out;
  out.reserve(pin.size());
  for (QChar c : pin) {
    if (c == u':' || c.isSpace()) continue;
    out.append(c);
  }
  static const QString prefix = QStringLiteral("sha256fingerprint=");
  if (out.size() >= prefix.size() && asciiLowerCase(out.left(prefix.size())) == prefix) {
    out = out.mid(prefix.size());
  }
  return lowerCase(out);
}

void ServerEditModel::load(const std::optional<ServerConfig>& server) {
  // A second call must not overwrite what the user has typed since the first one, nor move the
  // point that edited() compares with.
  if (_snapshot) return;  // invariant 1
  if (server) {
    _loaded = server;
    const ServerConfig& s = *server;
    _kind = s.kind();
    _tlsMode = s.tlsMode();
    _addressFamily = s.addressFamily();
    _tosserDialect = s.tosserDialect();
    _active = s.active();
    _packBundles = s.packBundles();
    _answerPing = s.answerPing();
    _returnReceipts = s.returnReceipts();
    _readConfirmations = s.readConfirmations();
    _templateId = s.templateId();
    _scheduleMode = s.scheduleMode();
    static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
    // The stored name is replaced by the registry's canonical name, the form charsetChoices()
    // lists. A name the registry does not know leaves the default in place. `_kind` has to be set
    // before this line, as it selects which of the two charsets receives the value.
    if (const auto codec = registry.lookup(s.defaultCharset())) {
      (_kind == ServerKind::nntp ? _newsCharset : _ftnCharset) = codec->name();
    }
    auto set = [this](EditField f, QString v) { _texts[size_t(f)] = std::move(v); };
    set(EditField::name, s.name());
    set(EditField::description, s.description());
    set(EditField::host, s.host());
    set(EditField::port, server_edit_model_detail::numberText(s.port()));
    set(EditField::keepDays, server_edit_model_detail::numberText(s.keepDays()));
    set(EditField::keepCount, server_edit_model_detail::numberText(s.keepCount()));
    set(EditField::scheduleMinutes, server_edit_model_detail::numberText(s.scheduleMinutes()));
    set(EditField::username, s.username().value_or(QString()));
    set(EditField::password, s.password().value_or(QString()));
    set(EditField::pktPassword, s.pktPassword().value_or(QString()));
    set(EditField::areafixPassword, s.areafixPassword().value_or(QString()));
    set(EditField::areafixRobot, s.areafixRobot().value_or(QString()));
    set(EditField::certPin, s.tlsCertSha256().value_or(QString()));
    // Without an identity both address texts stay empty. The other addresses are joined with ", "
    // into one text, which buildConfig() hands to parseAkas().
    if (s.identity()) {
      set(EditField::ownAddress, s.identity()->primary().format());
      QStringList akas;
      for (const FtnAddress& a : s.identity()->akas()) akas.append(a.format());
      set(EditField::akas, akas.join(QStringLiteral(", ")));
    }
    if (s.uplink()) set(EditField::uplink, s.uplink()->format());
    set(EditField::yourName, s.userName());
    set(EditField::location, s.location());
  }
  // Taken after the last copy, so a freshly loaded form counts as unedited. It is also taken when
  // there is no server, which ends the loading state for a new one.
  _snapshot = snapshot();
}

void ServerEditModel::setKind(ServerKind kind) {
  if (isNew()) _kind = kind;
}

// Both sides of the comparison in edited() come from this function, so the order of the entries
// only has to be the same on each call. A new choice must be added here, or changing it will not
// count as an edit. The result contains the password texts as typed, unlike describe().
QString ServerEditModel::snapshot() const {
  Json list = Json::array();
  for (const QString& t : _texts) list.push_back(jsonString(t));
  list.push_back(jsonString(enumName(_kind)));
  list.push_back(jsonString(enumName(_scheduleMode)));
  list.push_back(jsonString(enumName(_tosserDialect)));
  list.push_back(jsonString(enumName(_tlsMode)));
  list.push_back(jsonString(enumName(_addressFamily)));
  list.push_back(jsonString(_newsCharset));
  list.push_back(jsonString(_ftnCharset));
  list.push_back(_active);
  list.push_back(_packBundles);
  list.push_back(_answerPing);
  list.push_back(_returnReceipts);
  list.push_back(jsonString(enumName(_readConfirmations)));
  // No template is written as a JSON null, which differs from every numeric id.
  list.push_back(_templateId ? Json(*_templateId) : Json());
  return writeJson(list);
}

// Compares values, not keystrokes: typing a letter and deleting it again gives false.
bool ServerEditModel::edited() const {
  return _snapshot && snapshot() != *_snapshot;
}

// A field without a case is shown for every kind, so a new field that belongs to one kind needs
// its own case here.
bool ServerEditModel::isShown(EditField field) const {
  const bool ftn = _kind == ServerKind::ftn;
  switch (field) {
    case EditField::username:
    case EditField::certPin:
      return !ftn;
    case EditField::yourName:
      return true;  // a row of its own for every kind (FTN shows it among its rows)
    case EditField::pktPassword:
    case EditField::areafixPassword:
    case EditField::areafixRobot:
    case EditField::ownAddress:
    case EditField::akas:
    case EditField::uplink:
    case EditField::location:
      return ftn;
    // Depends on the schedule mode and not on the kind, so the answer changes after
    // setScheduleMode().
    case EditField::scheduleMinutes:
      return _scheduleMode == ServerScheduleMode::custom;
    default:
      return true;
  }
}

// Does not ask whether the field is shown; validate() does that first. An empty validator means
// the field has no rule and must be tested for before it is called.
FieldValidator ServerEditModel::validatorFor(EditField field, const AppLocalizations& texts) const {
  switch (field) {
    case EditField::name:
    case EditField::host:
      return server_edit_model_detail::required(texts);
    case EditField::port:
      // The wizard's rule: a typo such as "2455a" is an error, not silently "no port".
      return validatePort(texts);
    case EditField::username:
    case EditField::password:
      // Only IMAP insists on a user name and a password; for the other kinds both may stay empty.
      if (_kind == ServerKind::imap) return server_edit_model_detail::required(texts);
      return {};
    case EditField::certPin: {
      const QString invalid = texts.serverEditCertPinInvalid();
      return [=](const QString& t) -> std::optional<QString> {
        // Checked after normalizing, so 32 colon-separated pairs in upper case pass as 64
        // lower-case digits. An empty pin passes as well, since the pin is optional.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}\\z"));
        const QString pin = normalizeCertPin(t);
        if (pin.isEmpty() || hex.match(pin).hasMatch()) return std::nullopt;
        return invalid;
      };
    }
    case EditField::pktPassword:
      return validatePktPassword(texts);
    case EditField::ownAddress:
      return requiredFtnAddress(texts);
    case EditField::akas:
      return validateAkas(texts);
    case EditField::uplink:
      return optionalFtnAddress(texts);
    case EditField::keepDays:
    case EditField::keepCount:
    case EditField::scheduleMinutes:
      return positiveOrEmpty(texts);
    default:
      return {};
  }
}

QList<std::pair<EditField, QString>> ServerEditModel::validate(
    const AppLocalizations& texts) const {
  QList<std::pair<EditField, QString>> errors;
  // The cast relies on the enumerators running from 0 without gaps and on kEditFieldCount matching
  // them: index 17 is scheduleMinutes, the last one. A new field needs the constant raised as
  // well, or it is neither stored nor checked.
  for (int i = 0; i < kEditFieldCount; ++i) {
    const auto field = EditField(i);
    // An error in a hidden row would block the save with nothing on screen to correct.
    if (!isShown(field)) continue;
    const FieldValidator v = validatorFor(field, texts);
    if (!v) continue;
    if (auto error = v(text(field))) errors.append({field, *error});
  }
  return errors;
}

// With an empty PKT password, a session password of 9 units gives true and one of 8 gives false.
bool ServerEditModel::showsPktPasswordWarning() const {
  return text(EditField::pktPassword).isEmpty() && text(EditField::password).size() > 8;
}

QList<TemplateItem> ServerEditModel::templateItems(const QList<ComposeTemplate>& templates,
                                                   const AppLocalizations& texts) const {
  // Used when no template is marked as default; otherwise the first marked one supplies the name.
  QString defaultName = QStringLiteral("Default");
  for (const ComposeTemplate& t : templates) {
    if (t.isDefault()) {
      defaultName = t.name();
      break;
    }
  }
  QList<TemplateItem> items{{0, texts.serverEditTemplateDefault(defaultName)}};
  for (const ComposeTemplate& t : templates) items.append({t.id(), t.name()});
  return items;
}

// An id that is no longer listed shows as 0, but `_templateId` itself is left alone; buildConfig()
// drops it once the list is known.
int ServerEditModel::templateDropdownValue(const QList<ComposeTemplate>& templates) const {
  if (!_templateId) return 0;
  for (const ComposeTemplate& t : templates) {
    if (t.id() == *_templateId) return t.id();
  }
  return 0;
}

// The counterpart of templateDropdownValue(): 0 is reserved for "no template" and so cannot stand
// for a template's id.
void ServerEditModel::chooseTemplate(int value) {
  _templateId = value == 0 ? std::nullopt : std::optional<qint64>(value);
}

std::optional<int> ServerEditModel::keepDays() const {
  return server_edit_model_detail::wholeNumber(text(EditField::keepDays));
}

std::optional<int> ServerEditModel::keepCount() const {
  return server_edit_model_detail::wholeNumber(text(EditField::keepCount));
}

// Asks only when limits go from none to some. A stored server without limits and a typed
// keep-count of 500 gives true; changing a stored 30 days to 7 gives false.
bool ServerEditModel::needsExpiryQuestion() const {
  if (!keepDays() && !keepCount()) return false;
  return !_loaded || (!_loaded->keepDays() && !_loaded->keepCount());
}

ServerConfig ServerEditModel::buildConfig(
    const std::optional<QList<ComposeTemplate>>& templates) const {
  const bool ftn = _kind == ServerKind::ftn;
  ServerConfig::Fields f;
  // The id from an earlier upsert wins over the loaded one, and 0 is used when neither exists, as
  // in the first save of a new server.
  f.id = _storedId.value_or(_loaded ? _loaded->id() : 0);
  f.name = trimText(text(EditField::name));
  f.kind = _kind;
  f.description = trimText(text(EditField::description));
  f.active = _active;
  f.host = trimText(text(EditField::host));
  f.port = server_edit_model_detail::wholeNumber(text(EditField::port));
  // The TLS choice of the form counts for NNTP only. Other kinds keep the stored mode, so editing
  // them does not reset it.
  f.tlsMode =
      _kind == ServerKind::nntp ? _tlsMode : (_loaded ? _loaded->tlsMode() : TlsMode::auto_);
  // Normalized again here because the text keeps what the user typed; an empty result is stored as
  // no pin.
  f.tlsCertSha256 = server_edit_model_detail::nonEmpty(normalizeCertPin(text(EditField::certPin)));
  f.addressFamily = _addressFamily;
  f.username = server_edit_model_detail::nonBlankTrimmed(text(EditField::username));
  f.password = server_edit_model_detail::nonEmpty(text(EditField::password));
  // For other kinds these members keep the defaults of Fields, even if texts were typed before the
  // kind was switched.
  if (ftn) {
    f.pktPassword = server_edit_model_detail::nonEmpty(text(EditField::pktPassword));
    f.areafixPassword = server_edit_model_detail::nonEmpty(text(EditField::areafixPassword));
    f.areafixRobot = server_edit_model_detail::nonBlankTrimmed(text(EditField::areafixRobot));
    const QString own = trimText(text(EditField::ownAddress));
    // An FTN server must have its own address, so this text is parsed even when blank and then
    // fails. The uplink is optional and is parsed only when it is not empty.
    f.identity = NodeIdentity(FtnAddress::parse(own), parseAkas(text(EditField::akas)));
    const QString uplink = trimText(text(EditField::uplink));
    if (!uplink.isEmpty()) f.uplink = FtnAddress::parse(uplink);
  }
  // The form has no text or choice for this value, so it is carried over from the loaded server;
  // otherwise a save would erase it. The same holds for `push` below.
  f.areasUrl = _loaded ? _loaded->areasUrl() : std::nullopt;
  switch (_kind) {
    case ServerKind::nntp:
      f.defaultCharset = _newsCharset;
      break;
    case ServerKind::ftn:
      f.defaultCharset = _ftnCharset;
      break;
    case ServerKind::imap:
      // Neither charset choice applies to IMAP, so the stored one is kept.
      f.defaultCharset = _loaded ? _loaded->defaultCharset() : QStringLiteral("CP866");
      break;
  }
  f.userName = trimText(text(EditField::yourName));
  f.location = trimText(text(EditField::location));
  f.templateId = _templateId;
  // An absent list means "not known yet" and keeps the id, while a list that has loaded, even an
  // empty one, removes an id it does not contain.
  if (_templateId && templates) {
    bool listed = false;
    for (const ComposeTemplate& t : *templates) listed = listed || t.id() == *_templateId;
    if (!listed) f.templateId = std::nullopt;
  }
  f.push = _loaded ? _loaded->push() : PushConfig(PushMode::off);
  f.keepDays = keepDays();
  f.keepCount = keepCount();
  f.scheduleMode = _scheduleMode;
  // Minutes typed before switching to another mode stay in the form but are not stored.
  if (_scheduleMode == ServerScheduleMode::custom) {
    f.scheduleMinutes = server_edit_model_detail::wholeNumber(text(EditField::scheduleMinutes));
  }
  f.tosserDialect = _tosserDialect;
  f.packBundles = _packBundles;
  // The choice survives a switch of kind in the form, yet it is stored as true for FTN only.
  f.answerPing = ftn && _answerPing;
  f.returnReceipts = _returnReceipts;
  f.readConfirmations = _readConfirmations;
  return ServerConfig(std::move(f));
}

QString ServerEditModel::describe() const {
  // Reveals only whether a text is present, never its content or length. Any password added to
  // this line must go through it.
  auto secret = [this](EditField f) {
    return text(f).isEmpty() ? QStringLiteral("<none>") : QStringLiteral("<set>");
  };
  return QStringLiteral("ServerEditModel(sid: ") +
         (_sid ? QString::number(*_sid) : QStringLiteral("new")) + QStringLiteral(", kind: ") +
         enumName(_kind) + QStringLiteral(", name: ") + text(EditField::name) +
         QStringLiteral(", host: ") + text(EditField::host) + QStringLiteral(", port: ") +
         text(EditField::port) + QStringLiteral(", username: ") + text(EditField::username) +
         QStringLiteral(", password: ") + secret(EditField::password) +
         QStringLiteral(", pktPassword: ") + secret(EditField::pktPassword) +
         QStringLiteral(", areafixPassword: ") + secret(EditField::areafixPassword) +
         QStringLiteral(", edited: ") +
         (edited() ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

}  // namespace lw
