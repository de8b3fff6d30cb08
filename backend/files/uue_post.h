// Posting a whole file into an FTN echo area or the netmail area as a numbered series of UUE
// messages: the size limits and the predicted count, the checks of the post dialog's fields, and
// the queuing of one draft per section under the server's lease "uuepost", so that no mail
// exchange of that server runs while the series is half queued.
//
// The dialog itself is app/screens/files/uue_post_dialog.h; the flow reaches it through
// UuePostUi::askDetails.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "ftn/outgoing_message.h"
#include "sync/sync_status_db.h"

namespace lw {

class AppLocalizations;
class ComposeService;
class ProviderContainer;
class ServerRepository;

// 256 sections of 200 lines of 45 bytes.
inline constexpr qint64 kUueMaxPostBytes = 2304000;
inline constexpr const char* kUuePostLeaseOwner = "uuepost";
inline constexpr std::chrono::seconds kUuePartialErrorShown{10};

// Kilobytes as shown: bytes / 1024 rounded up ("1" for 1 byte, "2250" for 2,304,000).
QString uueKb(qint64 bytes);
// Messages the file makes: ceil(ceil(bytes / 45) / 200).
int uueSectionCount(qint64 bytes);
// The picked file's base name with every run of white space made one "_".
QString uueProposedName(const QString& picked);
bool uueIsNetmail(const Group& group);

// What the dialog returns.
struct UuePostRequest {
  QString fileName;  // already made safe
  QString subject;   // trimmed
  QString comment;   // trailing white space removed
  MessageAddressee to;
};

// The dialog's checks; each gives the field's error text or nothing.
std::optional<QString> uueValidateName(const AppLocalizations& texts, const QString& text);
std::optional<QString> uueValidateSubject(const AppLocalizations& texts, const QString& text,
                                          int sectionCount, const QString& comment,
                                          const Group& group, const ServerConfig& server);
// "Required" for an empty To field.
std::optional<QString> uueValidateTo(const AppLocalizations& texts, const QString& text);
// The netmail address completed from the server's primary address (a full one without it).
std::optional<FtnAddress> uueParseAddress(const ServerConfig& server, const QString& text);
// The address field's error, or nothing.
std::optional<QString> uueValidateAddress(const AppLocalizations& texts, const ServerConfig& server,
                                          const QString& text);
// "Resolves to <address>" when the parsed address reads otherwise than the typed text.
std::optional<QString> uueAddressHint(const AppLocalizations& texts, const ServerConfig& server,
                                      const QString& text);
// The message the packet writer would build for a section, for measuring its subject.
OutgoingMessage uueProbe(const Group& group, const ServerConfig& server, const QString& subject,
                         const QString& body);
// The request of a confirmed dialog whose fields passed their checks.
UuePostRequest uueRequestOf(const Group& group, const ServerConfig& server, const QString& name,
                            const QString& subject, const QString& comment, const QString& to,
                            const QString& address);

struct UuePostUi {
  // Shows the dialog; nothing when it was cancelled.
  std::function<QCoro::Task<std::optional<UuePostRequest>>(Group, ServerConfig, qint64 size,
                                                           QString proposedName)>
      askDetails;
  // The terms for user content; true when accepted (or accepted before).
  std::function<QCoro::Task<bool>()> acceptTerms;
  // A notice at the bottom of the window, shown for `duration` (zero: the usual time).
  std::function<void(QString text, std::chrono::milliseconds duration)> show;
  // Whether the screen that started the post is still shown.
  std::function<bool()> stillShown;
};

struct UuePostServices {
  std::shared_ptr<ComposeService> compose;
  std::shared_ptr<ServerRepository> servers;
  // No database: the sections are queued without a lease.
  std::optional<SyncStatusDb> status;
};

// Reads the compose service, the server repository and the status database from the scope.
UuePostServices uuePostServicesOf(ProviderContainer& scope);

// Posts `content` into `group` (of an FTN server) as UUE sections. Reports only through
// ui.show; never throws for the cases it handles.
QCoro::Task<> queueUueFile(UuePostServices services, const AppLocalizations& texts, UuePostUi ui,
                           QByteArray content, Group group, QString fileName);

}  // namespace lw
