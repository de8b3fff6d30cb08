/*
 * Keeps each error's message both as a QString and as UTF-8 bytes for what(), and turns a caught
 * exception back into text.
 */
#include "core/runtime/errors.h"

#include "core/text/utf8.h"

namespace lw {

Error::Error(QString message) : _message(std::move(message)) {
  setWhat(_message);
}

// Replaces the what() text alone; message() still returns the constructor's text.
void Error::setWhat(const QString& text) {
  const QByteArray bytes = encodeUtf8(text);
  _what.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
}

FormatError::FormatError(QString message, std::optional<QString> source,
                         std::optional<qsizetype> offset)
    : Error(std::move(message)), _source(std::move(source)), _offset(offset) {}

QString describeFailure(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it ends here.
  if (!error) return QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace lw
