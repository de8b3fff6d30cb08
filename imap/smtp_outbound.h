// The outbound renderer of IMAP servers: a draft becomes one RFC 5322 message (plain text,
// UTF-8, 8bit) in a spool file "smtp_<hex microseconds>_<serial>.eml", addressed by the server's
// folder layout through the recipient codec, and a local copy for the Sent group. The send phase
// of the IMAP transport submits the file as it stands.
//
// render fails, writing nothing, with a StateError:
//   "Netmail needs a full FTN destination address (with zone)"
//   "\"<group>\" is not an echo folder path (expected <prefix><network><delim><tag> or …)"
//   "\"<group>\" is not a sub-board folder (expected <group><delim><sub>)"
//   "Message is <n> bytes; the gateway accepts at most 524288"
// or with ImapPostingAddressUnknownError for a Synchronet folder whose code is not learned yet.
// A recipient address that holds a control character, a blank, "<" or ">" is refused as no
// address at all (its netmail or echo text): it would end up inside SMTP commands and headers.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/ports/outbound_rendering.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "imap/namespace.h"

namespace lw {

// What rendering needs of a server's synchronisation marks.
struct ImapPostingContext {
  ImapFolderLayout layout = ImapFolderLayout::defaultLayout();
  QMap<QString, QString> subCodes;  // folder path → Synchronet sub-board code
};

// The stored layout (else the default) and the learnt sub-board codes of a server's transport
// data.
ImapPostingContext imapPostingContext(const Json& transportData);

// A Synchronet folder whose sub-board code no sync has learnt yet. Text form
// "ImapPostingAddressUnknown: the posting address of \"<folder>\" is not known yet — sync the
// area once before posting".
class ImapPostingAddressUnknownError : public Error {
 public:
  explicit ImapPostingAddressUnknownError(QString folder);
  const QString& folder() const noexcept { return _folder; }

 private:
  QString _folder;
};

// The folder of an ImapPostingAddressUnknownError; none for any other error.
std::optional<QString> postingAddressUnknownFolder(const std::exception_ptr& error);

class SmtpOutboundRenderer : public OutboundRenderer {
 public:
  static constexpr qint64 kMaxMessageBytes = 524288;

  using LocalClock = std::function<QDateTime()>;
  using Serial = std::function<QString()>;
  using PostingContext = std::function<QCoro::Task<ImapPostingContext>(qint64 serverId)>;

  // `userAgent` is the X-Mailer value; `serial` hands out message serials (the monotonic FTN
  // serial in the program).
  SmtpOutboundRenderer(QString userAgent, LocalClock clock, Serial serial,
                       PostingContext postingContext)
      : _userAgent(std::move(userAgent)),
        _clock(std::move(clock)),
        _serial(std::move(serial)),
        _postingContext(std::move(postingContext)) {}

  QCoro::Task<OutboundRendering> render(ServerConfig config, Group group, Draft draft,
                                        OutboundRenderOptions options) override;

 private:
  QString _userAgent;
  LocalClock _clock;
  Serial _serial;
  PostingContext _postingContext;
};

// The program's renderer: X-Mailer appWireIdent(), the local wall clock, `serial` (the monotonic
// FTN serial), and the posting context of the server's stored sync state (an empty object when
// it never synced). `states` must outlive the renderer.
std::unique_ptr<OutboundRenderer> programSmtpOutboundRenderer(SyncStateStore& states,
                                                              std::function<QString()> serial);

// True for an address fit for an SMTP command and a header line: not empty, and no control
// character, blank, "<" or ">".
bool isWireSafeSmtpAddress(const QString& address);

}  // namespace lw
