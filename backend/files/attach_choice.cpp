/*
 * Works out which ways of attaching a file are open, and formats the record of a finished upload.
 * attachMethodOptions() builds the rows of the choice and takes the upload row's state from
 * uploadRefusal(), so a row and a direct call of that check agree. Sizes shown in refusals are
 * rounded up by one shared helper, and the history line is made of cleaned fields and UTC times.
 */
#include "backend/files/attach_choice.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "backend/compose/compose_staging.h"
#include "backend/files/file_upload.h"
#include "backend/l10n/app_localizations.h"
#include "core/uue/uue_posting.h"

namespace lw {

namespace {
namespace attach_choice_detail {

// Adding unit - 1 before the division rounds up: with a unit of 1024, 1 and 1024 bytes give 1, and
// 1025 gives 2.
QString ceilDiv(qint64 bytes, qint64 unit) {
  if (bytes <= 0) return QStringLiteral("0");
  return QString::number((bytes + unit - 1) / unit);
}

// These characters would split a history line or shift its fields. Each is replaced on its own, so
// "a|b" followed by CR LF becomes "a_b__".
QString cleaned(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[|\\r\\n]"));
  QString out = text;
  out.replace(separators, QStringLiteral("_"));
  return out;
}

// The conversion to UTC has to come first, since the "Z" is appended as plain text.
QString isoUtc(const QDateTime& when) {
  return when.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QLatin1Char('Z');
}

}  // namespace attach_choice_detail
}  // namespace

QString sizeInKb(qint64 bytes) {
  return attach_choice_detail::ceilDiv(bytes, 1024);
}
QString sizeInMb(qint64 bytes) {
  return attach_choice_detail::ceilDiv(bytes, 1048576);
}

std::optional<QString> uploadRefusal(const AppLocalizations& texts,
                                     const std::optional<UploadTarget>& target,
                                     const QString& fileName, qint64 size) {
  if (!target) return texts.uploadCustomNotConfigured();
  const QString host = target->displayName();
  if (!target->acceptsFile(fileName)) return texts.uploadImagesOnlyHost(host);
  const std::optional<qint64> limit = target->sizeLimit();
  // A file of exactly the limit passes. Rounding up keeps the message sensible just above it:
  // 10485761 bytes against 10485760 reads as 11 against 10.
  if (limit && size > *limit) {
    return texts.uploadTooLargeForHost(sizeInMb(size), host, sizeInMb(*limit));
  }
  return std::nullopt;
}

QList<AttachMethodOption> attachMethodOptions(const AppLocalizations& texts,
                                              const QString& fileName, qint64 size,
                                              const std::optional<UploadTarget>& target,
                                              qint64 uueCap, bool allowFileAttach) {
  QList<AttachMethodOption> options;
  if (allowFileAttach) {
    options.append({AttachMethod::fileAttach, QStringLiteral("attach-method-file"),
                    texts.attachMethodFile(), texts.attachMethodFileHint(), true});
  }
  const bool embeddable = size <= uueCap;
  options.append({AttachMethod::uue, QStringLiteral("attach-method-uue"), texts.attachMethodUue(),
                  embeddable ? texts.attachMethodUueEncoded(
                                   formatUueByteSize(uueAttachmentFrameLength(size, fileName)))
                             : texts.attachMethodUueTooLarge(sizeInKb(uueCap)),
                  embeddable});
  // The refusal serves as the row's subtitle, and its absence enables the row, so a disabled
  // upload row states its reason.
  const std::optional<QString> refusal = uploadRefusal(texts, target, fileName, size);
  options.append(
      {AttachMethod::upload, QStringLiteral("attach-method-upload"),
       texts.attachMethodUpload(target ? target->displayName() : texts.settingsUploadHostCustom()),
       refusal, !refusal});
  return options;
}

QString uploadHistoryLine(const QDateTime& when, const UploadTarget& target,
                          const QString& fileName, const UploadResult& result) {
  using namespace attach_choice_detail;
  // An absent token or expiry is written as "-", which keeps the line at seven fields in a fixed
  // order.
  const QStringList fields{
      QStringLiteral("v1"),
      isoUtc(when),
      cleaned(target.displayName()),
      cleaned(fileName),
      cleaned(result.link.toString()),
      QStringLiteral("token=") +
          (result.deleteToken ? cleaned(*result.deleteToken) : QStringLiteral("-")),
      QStringLiteral("expires=") +
          (result.expiresAt ? isoUtc(*result.expiresAt) : QStringLiteral("-")),
  };
  return fields.join(QLatin1Char('|'));
}

}  // namespace lw
