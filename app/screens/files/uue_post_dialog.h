// "Post file": the form in which the user names the file on the wire, the subject, for
// netmail the addressee and the address, and a comment above the first section, before a file is
// posted as a series of UUE messages; and the flow that posts a file through it.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/files/uue_post.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lw {

class AppLocalizations;
class FormTextField;
class ProviderContainer;
class Router;

class UuePostDialog : public QWidget {
  Q_OBJECT

 public:
  using Done = std::function<void(std::optional<UuePostRequest>)>;

  UuePostDialog(const AppLocalizations& texts, Group group, ServerConfig server, qint64 size,
                const QString& proposedName, Done done, QWidget* parent = nullptr);

  QLabel* infoLabel() const { return _info; }
  FormTextField* nameField() const { return _name; }
  FormTextField* subjectField() const { return _subject; }
  // Netmail only; null otherwise.
  FormTextField* toField() const { return _to; }
  FormTextField* addressField() const { return _address; }
  QPlainTextEdit* commentField() const { return _comment; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

  // The confirm button: checks every field and closes with the request when all pass.
  void submit();

 private:
  void refreshAddressHint();

  const AppLocalizations* _texts;
  Group _group;
  ServerConfig _server;
  int _count;
  Done _done;
  QLabel* _info;
  FormTextField* _name;
  FormTextField* _subject;
  FormTextField* _to = nullptr;
  FormTextField* _address = nullptr;
  QPlainTextEdit* _comment;
  QPushButton* _cancel;
  QPushButton* _confirm;
};

// Shows the dialog, in the dialog host of `router` inside the main window, else as a window of
// its own over `context`; nothing when cancelled.
QCoro::Task<std::optional<UuePostRequest>> showUuePostDialog(QWidget* context,
                                                             const AppLocalizations& texts,
                                                             Group group, ServerConfig server,
                                                             qint64 size, QString proposedName,
                                                             Router* router = nullptr);

// Posts `content` into the FTN group as UUE sections (queueUueFile) with this dialog, the terms
// for user content and the screen's notices.
QCoro::Task<> postUueFile(QWidget* context, ProviderContainer& scope, QByteArray content,
                          Group group, QString fileName, Router* router = nullptr);

}  // namespace lw
