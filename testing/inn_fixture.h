// INN as the news server of a test: nnrpd run standalone in the foreground on two free loopback
// ports, one plain with STARTTLS and one with implicit TLS, over a configuration, database and
// spool tree of its own in a temporary directory named by INNCONF (never the system's), with
// ckpasswd users and a few groups, and stopped by pid. Runs as root (nnrpd then works as the
// news user, who is given the tree), as CI does.
#pragma once

#include <QString>
#include <QStringList>

#include "testing/peer_process.h"

namespace lw::testing {

class InnFixture {
 public:
  static constexpr const char* kUser = "reader";
  static constexpr const char* kPassword = "r3ader-Pass";
  // The groups of LIST ACTIVE, in the active file's order, and their descriptions.
  static QStringList groups();

  InnFixture();
  ~InnFixture() { stop(); }

  // nnrpd from the inn2 package (/usr/lib/news/bin), else from PATH; empty when missing.
  static QString findNnrpd();

  // Writes the tree, builds its empty overview and starts both nnrpd; false with errorText().
  // `withInnd`: innd runs too (on innPort(), the groups control, control.cancel and junk added
  // to the active file), so that POST through nnrpd files articles.
  bool start(const QString& nnrpd, bool withInnd = false);
  void stop();

  quint16 port() const { return _port; }        // plain; offers STARTTLS
  quint16 tlsPort() const { return _tlsPort; }  // implicit TLS
  quint16 innPort() const { return _innPort; }  // innd's own (feeds), with withInnd
  QString innConf() const { return _plain.path(QStringLiteral("etc/inn.conf")); }
  QString errorText() const { return _error; }

 private:
  bool writeTree(bool withInnd);
  PeerProcess _plain;
  PeerProcess _tls;
  PeerProcess _innd;
  quint16 _innPort = 0;
  quint16 _port = 0;
  quint16 _tlsPort = 0;
  QString _error;
};

}  // namespace lw::testing

// Fails under CI=true and skips otherwise when nnrpd is missing; sets `var` to its path.
#define LW_REQUIRE_NNRPD(var)                                                  \
  const QString var = ::lw::testing::InnFixture::findNnrpd();                  \
  if (var.isEmpty()) {                                                         \
    if (::lw::testing::requirePeers()) FAIL() << "nnrpd is missing (CI=true)"; \
    GTEST_SKIP() << "nnrpd is missing";                                        \
  }
