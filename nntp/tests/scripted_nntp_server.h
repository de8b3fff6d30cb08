// A scripted NNTP server in process: an NntpConnection whose replies come from a script keyed
// by the command line, for framing faults, stray lines, huge groups and the negotiation table
// without a socket. The test keeps the shared state; the client owns the connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "nntp/connection.h"

namespace lw::testing {

struct ScriptedNntpState {
  // Replies by command line; a line without one gets `otherwise`; an empty reply never answers.
  QHash<QString, QByteArray> replies;
  QByteArray otherwise = QByteArrayLiteral("500 unknown command\r\n");
  // Asked first about every line: a reply made on the spot (sequences, generated articles);
  // none falls back to `replies`.
  std::function<std::optional<QByteArray>(const QString&)> answer;
  QStringList sent;  // every line written, without CR LF
  int startTlsCalls = 0;
  std::optional<QString> tlsHost;
  std::optional<QString> tlsPin;
  std::exception_ptr tlsFailure;  // thrown by the upgrade when set
  bool closed = false;
  bool listening = false;
  NntpIncoming incoming;

  QByteArray early;  // fed before anyone listened; handed over by listen()

  void feed(const QByteArray& bytes) {
    if (!listening) {
      early += bytes;
      return;
    }
    if (incoming.onData) incoming.onData(bytes);
  }
  void end() {
    if (listening && incoming.onDone) incoming.onDone();
  }
  void error(const QString& text) {
    if (listening && incoming.onError) incoming.onError(text);
  }
};

class ScriptedNntpConnection final : public NntpConnection {
 public:
  explicit ScriptedNntpConnection(std::shared_ptr<ScriptedNntpState> state)
      : _state(std::move(state)) {}

  void listen(NntpIncoming incoming) override {
    _state->incoming = std::move(incoming);
    _state->listening = true;
    if (!_state->early.isEmpty()) _state->feed(std::exchange(_state->early, {}));
  }
  void cancelListen() override {
    _state->listening = false;
    _state->incoming = {};
  }
  void send(const QByteArray& bytes) override {
    _pending += bytes;
    qsizetype end;
    while ((end = _pending.indexOf("\r\n")) >= 0) {
      const QString line = QString::fromUtf8(_pending.left(end));
      _pending.remove(0, end + 2);
      _state->sent.append(line);
      std::optional<QByteArray> made;
      if (_state->answer) made = _state->answer(line);
      const QByteArray reply = made ? *made : _state->replies.value(line, _state->otherwise);
      if (!reply.isEmpty()) _state->feed(reply);
    }
  }
  QCoro::Task<> startTls(QString host, std::optional<QString> pin) override {
    ++_state->startTlsCalls;
    _state->tlsHost = host;
    _state->tlsPin = pin;
    if (_state->tlsFailure) std::rethrow_exception(_state->tlsFailure);
    co_return;
  }
  QCoro::Task<> close() override {
    _state->closed = true;
    cancelListen();
    co_return;
  }

 private:
  std::shared_ptr<ScriptedNntpState> _state;
  QByteArray _pending;
};

}  // namespace lw::testing
