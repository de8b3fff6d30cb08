// dovecot as the IMAP server of a test: a self-contained instance in the peer's temporary
// directory (its own dovecot.conf, run and state folders, log file), imaps only with
// "ssl = required" and the test certificate of net/tests/data on a free 127.0.0.1 port, one
// passwd-file user whose mail is "maildir:~/Maildir:LAYOUT=fs" under the temporary directory,
// and a public namespace "Echoes/" with the separator "/". Run in the foreground (-F) and
// stopped by its pid; no system service is touched.
//
// The whole instance runs as one unprivileged user: the current one, or under root (CI)
// "nobody", started through util-linux's setpriv (dovecot refuses mail processes of uid 0 and
// login processes as root).
#pragma once

#include <QByteArray>
#include <QString>

#include "testing/peer_process.h"

namespace lw::testing {

class DovecotFixture {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Wonder-Land-9 pw";

  DovecotFixture() : _peer(QStringLiteral("dovecot")) {}

  // Writes the configuration and starts dovecot; false with errorText() on failure.
  bool start(const QString& program);
  void stop() { _peer.stop(); }

  quint16 port() const { return _port; }
  // The SHA-256 pin of the test certificate the server presents.
  static QString certificatePin();

  // Puts a message into a folder as a new, unseen message: "INBOX", a folder of the user's
  // ("Drafts"), or a public one ("Echoes/FIDO.TEST"). `flags` are maildir flag letters ("S").
  bool deliver(const QString& folder, const QByteArray& message, const QString& flags = {});
  // Creates a folder (empty) in the user's or the public tree.
  bool createFolder(const QString& folder);

  // dovecot's log file so far.
  QString log() const;
  QString errorText() const { return _error.isEmpty() ? _peer.errorText() : _error; }
  PeerProcess& peer() { return _peer; }

 private:
  QString folderPath(const QString& folder) const;
  bool ownForMail(const QString& path) const;

  PeerProcess _peer;
  QString _error;  // a failure before dovecot was started
  quint16 _port = 0;
  uint _mailUid = 0;
  uint _mailGid = 0;
  int _serial = 0;
};

}  // namespace lw::testing
