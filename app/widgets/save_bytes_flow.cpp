/*
 * Asks for a path, then loads the bytes, then writes them, so a cancelled dialog costs no load. A
 * failure in any of these steps is caught in one place and becomes a notice after the try block.
 * The texts are held by reference across the awaited load and must outlive the coroutine.
 */
#include "app/widgets/save_bytes_flow.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

std::optional<QString> chooseSavePathWithDialog(QWidget* parent, const QString& suggestedName,
                                                const QRect&) {
  const QString path =
      QFileDialog::getSaveFileName(parent, QString(), QDir::home().filePath(suggestedName));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

namespace save_bytes_detail {

void writeAll(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // If opening or writing fails, commit is not reached and QSaveFile drops its temporary file on
  // destruction, leaving an existing file at the path as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw StateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                     file.errorString());
  }
}

}  // namespace save_bytes_detail

QCoro::Task<std::optional<QString>> saveBytesFlow(QWidget* parent, SaveBytesRequest request,
                                                  SavePathChooser choose,
                                                  std::function<void(const QString&)> notify,
                                                  const AppLocalizations& l10n) {
  std::exception_ptr failure;
  std::optional<QString> saved;
  try {
    const SavePathChooser chooser = choose ? choose : SavePathChooser(chooseSavePathWithDialog);
    const std::optional<QString> path = chooser(parent, request.suggestedName, request.anchor);
    if (!path) co_return std::nullopt;
    const QByteArray bytes = co_await request.load();
    save_bytes_detail::writeAll(*path, bytes);
    saved = *path;
  } catch (...) {
    failure = std::current_exception();
  }
  if (notify) {
    // Without a failure, saved holds a path here, because the cancelled case has already returned.
    notify(failure ? l10n.commonError(exceptionText(failure)) : request.doneText(*saved));
  }
  co_return saved;
}

}  // namespace lw
