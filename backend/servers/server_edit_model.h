// The server editor's form without widgets: eighteen texts and the choices, loading a server
// into them, the unsaved-edit snapshot, the rules of the fields and the configuration a save
// stores.
//
// States
//   loading   created; no snapshot yet; edited() is false.
//   editing   load() copied the server (or the values of a new server) and took the snapshot.
//   Events: load() moves loading -> editing once; setText/set... change the values in either
//   state; rememberStoredId() records the id an upsert returned.
// Invariants
//   1. The snapshot is taken once, by load(), and never renewed.
//   2. edited() is true exactly when snapshot() differs from the stored snapshot.
//   3. Once an upsert returned an id, buildConfig() carries it: a retried save updates that
//      server and never inserts a second one.
//   4. describe() and every error text name no password (they show "<set>" or "<none>").
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "backend/forms/field_validators.h"
#include "core/compose/compose_template.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// The texts of the form, in their fixed order.
enum class EditField {
  name,
  description,
  host,
  port,
  username,
  password,
  pktPassword,
  areafixPassword,
  areafixRobot,
  certPin,
  ownAddress,
  akas,
  uplink,
  yourName,
  location,
  keepDays,
  keepCount,
  scheduleMinutes,
};
inline constexpr int kEditFieldCount = 18;

// One item of the template dropdown: value 0 is the program's default.
struct TemplateItem {
  int value = 0;
  QString text;
  bool operator==(const TemplateItem&) const = default;
};

class ServerEditModel {
 public:
  // `sid` absent: a new server.
  explicit ServerEditModel(std::optional<qint64> sid = std::nullopt);

  // The charset registry's canonical names in registration order.
  static const QStringList& charsetChoices();
  // Trimmed: empty passes; else a whole number of at least 1, else "Enter a positive number or
  // leave empty".
  static FieldValidator positiveOrEmpty(const AppLocalizations& texts);
  // Every ":" and white space removed, a leading "sha256Fingerprint=" (any case) removed,
  // lower-cased.
  static QString normalizeCertPin(const QString& pin);

  std::optional<qint64> sid() const { return _sid; }
  bool isNew() const { return !_sid.has_value(); }
  bool loading() const { return !_snapshot.has_value(); }
  // The stored server the form was filled from; absent for a new server or a vanished id.
  const std::optional<ServerConfig>& loaded() const { return _loaded; }

  // Fills the form from the stored server (none: the values of a new server stay) and takes the
  // snapshot (invariant 1).
  void load(const std::optional<ServerConfig>& server);

  const QString& text(EditField field) const { return _texts[size_t(field)]; }
  void setText(EditField field, QString value) { _texts[size_t(field)] = std::move(value); }

  ServerKind kind() const { return _kind; }
  // Only a new server may change its kind; for a stored one this does nothing.
  void setKind(ServerKind kind);
  ServerScheduleMode scheduleMode() const { return _scheduleMode; }
  void setScheduleMode(ServerScheduleMode v) { _scheduleMode = v; }
  TosserDialect tosserDialect() const { return _tosserDialect; }
  void setTosserDialect(TosserDialect v) { _tosserDialect = v; }
  TlsMode tlsMode() const { return _tlsMode; }
  void setTlsMode(TlsMode v) { _tlsMode = v; }
  AddressFamilyPolicy addressFamily() const { return _addressFamily; }
  void setAddressFamily(AddressFamilyPolicy v) { _addressFamily = v; }
  const QString& newsCharset() const { return _newsCharset; }
  void setNewsCharset(QString v) { _newsCharset = std::move(v); }
  const QString& ftnCharset() const { return _ftnCharset; }
  void setFtnCharset(QString v) { _ftnCharset = std::move(v); }
  bool active() const { return _active; }
  void setActive(bool v) { _active = v; }
  bool packBundles() const { return _packBundles; }
  void setPackBundles(bool v) { _packBundles = v; }
  bool answerPing() const { return _answerPing; }
  void setAnswerPing(bool v) { _answerPing = v; }
  bool returnReceipts() const { return _returnReceipts; }
  void setReturnReceipts(bool v) { _returnReceipts = v; }
  ReadConfirmationMode readConfirmations() const { return _readConfirmations; }
  void setReadConfirmations(ReadConfirmationMode v) { _readConfirmations = v; }
  const std::optional<qint64>& templateId() const { return _templateId; }
  void setTemplateId(std::optional<qint64> v) { _templateId = v; }

  // The JSON list of the eighteen texts and the choices (invariant 2).
  QString snapshot() const;
  bool edited() const;

  // Whether the row of the field is shown (and so validated) for the current kind and mode.
  bool isShown(EditField field) const;
  // The validator of the field for the current kind; none for a field without rules.
  FieldValidator validatorFor(EditField field, const AppLocalizations& texts) const;
  // The first error of each shown field, in field order; empty when the form may be saved.
  QList<std::pair<EditField, QString>> validate(const AppLocalizations& texts) const;
  // The PKT password is empty while the session password has more than 8 UTF-16 units.
  bool showsPktPasswordWarning() const;

  // The template dropdown: the default item (value 0) and one item per template in list order.
  QList<TemplateItem> templateItems(const QList<ComposeTemplate>& templates,
                                    const AppLocalizations& texts) const;
  // The template id when a template of that id is listed, else 0.
  int templateDropdownValue(const QList<ComposeTemplate>& templates) const;
  // Value 0 sets no template; any other value that template.
  void chooseTemplate(int value);

  // The keep-days and keep-count numbers (blank: none).
  std::optional<int> keepDays() const;
  std::optional<int> keepCount() const;
  // A limit is set now while the stored server (if any) had none.
  bool needsExpiryQuestion() const;

  // The configuration a save stores. `templates` is the template list when it has loaded
  // (absent: still loading, the template id is kept as chosen). Fails with the FormatError
  // "Not an FTN address" for an address text that does not parse (validate() first).
  ServerConfig buildConfig(const std::optional<QList<ComposeTemplate>>& templates) const;
  // The id an upsert returned (invariant 3).
  void rememberStoredId(qint64 id) { _storedId = id; }
  const std::optional<qint64>& storedId() const { return _storedId; }

  // A one-line text form for logs and diagnostics; passwords appear as "<set>" or "<none>".
  QString describe() const;

 private:
  std::optional<qint64> _sid;
  std::optional<ServerConfig> _loaded;
  std::optional<QString> _snapshot;
  std::optional<qint64> _storedId;
  std::array<QString, kEditFieldCount> _texts;
  ServerKind _kind = ServerKind::ftn;
  ServerScheduleMode _scheduleMode = ServerScheduleMode::global;
  TosserDialect _tosserDialect = TosserDialect::auto_;
  TlsMode _tlsMode = TlsMode::auto_;
  AddressFamilyPolicy _addressFamily = AddressFamilyPolicy::auto_;
  QString _newsCharset = QStringLiteral("UTF-8");
  QString _ftnCharset = QStringLiteral("CP866");
  bool _active = true;
  bool _packBundles = true;
  bool _answerPing = false;
  bool _returnReceipts = true;
  ReadConfirmationMode _readConfirmations = ReadConfirmationMode::ask;
  std::optional<qint64> _templateId;
};

}  // namespace lw
