// The editor of one address book entry: name, category, FTN address, e-mail, binkp host,
// session password and route flavor. Leaving with changes asks (save, discard, cancel); a
// change typed and taken back again counts as none.
//
// States: loading → ready ⇄ saving → closed. Loading waits for the list of entries (an existing
// entry) or copies the prefill (a new one) and takes the snapshot; a save that the repository
// refuses goes back to ready with the fields kept and "Could not save: …".
// Invariants:
//   1. Edited exactly when a snapshot exists and the form's snapshot differs from it.
//   2. While saving, Save and Delete are disabled and the guard is busy.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/files/address_book_rules.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace lw {

class AppLocalizations;
class FormTextField;
class GuardedEditPage;
class ProviderContainer;
class UnsavedChangesGuard;
class WidgetWatch;

class AddressEditScreen : public QWidget {
  Q_OBJECT

 public:
  // `id` none: a new entry, prefilled from `prefill` when given.
  AddressEditScreen(ProviderContainer& scope, std::optional<qint64> id,
                    std::optional<AddressBookEntry> prefill = std::nullopt,
                    QWidget* parent = nullptr);
  ~AddressEditScreen() override;

  bool loading() const { return _loading; }
  bool saving() const { return _saving; }
  bool edited() const;
  bool closed() const { return _closed; }
  QString title() const;
  const std::optional<AddressBookEntry>& entry() const { return _entry; }
  const QString& lastNotice() const;
  AddressForm form() const;

  FormTextField* nameField() const { return _name; }
  FormTextField* categoryField() const { return _category; }
  FormTextField* ftnField() const { return _ftn; }
  FormTextField* emailField() const { return _email; }
  FormTextField* hostField() const { return _host; }
  FormTextField* passwordField() const { return _password; }
  QComboBox* flavorBox() const { return _flavor; }
  QToolButton* saveButton() const { return _save; }
  QToolButton* deleteButton() const { return _delete; }
  UnsavedChangesGuard* guard() const;

  QCoro::Task<> save();
  QCoro::Task<> remove();

 private:
  QCoro::Task<> load();
  void fill(const AddressForm& form);
  void refresh();
  // The labels in the current user-interface language.
  void relabel();
  void close();
  void notice(const QString& text);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  std::optional<qint64> _id;
  std::optional<AddressBookEntry> _prefill;
  WidgetWatch* _watch;
  bool _loading = true;
  bool _saving = false;
  bool _closed = false;
  std::optional<AddressBookEntry> _entry;
  std::optional<QString> _snapshot;

  FormTextField* _name = nullptr;
  FormTextField* _category = nullptr;
  FormTextField* _ftn = nullptr;
  FormTextField* _email = nullptr;
  FormTextField* _host = nullptr;
  FormTextField* _password = nullptr;
  QComboBox* _flavor = nullptr;
  QLabel* _flavorLabel = nullptr;
  QToolButton* _save = nullptr;
  QToolButton* _delete = nullptr;
  // Last: it goes first, while the screen is whole.
  std::unique_ptr<GuardedEditPage> _frame;
};

}  // namespace lw
