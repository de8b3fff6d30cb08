// "Request files from the uplink": the dialog in which the user types one file name or mask per
// line (with an optional !password and +time or -time), and the flow that spools the request for
// the next mail exchange. Errors stay in the dialog under the field, in the parser's words.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/compose/file_request.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class Router;

class FileRequestDialog : public QWidget {
  Q_OBJECT

 public:
  using Done = std::function<void(std::optional<QList<FileRequestLine>>)>;

  FileRequestDialog(const AppLocalizations& texts, Done done, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return _field; }
  QLabel* errorLabel() const { return _error; }
  QPushButton* sendButton() const { return _send; }
  QPushButton* cancelButton() const { return _cancel; }

  // "Queue request": the lines, or the errors (or "Enter at least one file name") under the field.
  void submit();

 private:
  void showError(const QString& text);

  const AppLocalizations* _texts;
  Done _done;
  QPlainTextEdit* _field;
  QLabel* _error;
  QPushButton* _cancel;
  QPushButton* _send;
};

// Opens the dialog for a server that has an uplink while a spool directory is known and the
// calling screen is still shown (otherwise nothing happens); queues what it returns and reports
// "File request queued (…)" or "Error: …". Inside the main window it opens in the dialog host of
// `router`; without one as a window of its own.
QCoro::Task<> showFileRequestDialog(QWidget* context, ProviderContainer& scope, qint64 serverId,
                                    Router* router = nullptr);

}  // namespace lw
