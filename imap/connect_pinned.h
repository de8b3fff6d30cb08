// Opening a mail server's connection: dial, then TLS with the endpoint's optional certificate
// pin, both inside the endpoint's one time budget.
#pragma once

#include <QSslSocket>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "imap/session.h"
#include "net/dialler.h"

namespace lw {

// Fails with ImapConnectError:
//   - "connect to <host>:<port> timed out" (no prefix) when dialling or TLS runs out of time;
//   - "<prefix><pin error's message>" for a certificate that is not the pinned one;
//   - "<prefix>TLS handshake failed: <handshake error>" without a pin.
// Other dialling failures (name resolution, every attempt refused) propagate unchanged. The TLS
// handshake gets what is left of the budget after dialling.
QCoro::Task<std::unique_ptr<QSslSocket>> connectPinned(ImapEndpoint endpoint, QString prefix = {},
                                                       DialServices services = {});

}  // namespace lw
