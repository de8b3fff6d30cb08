// Reception: the uplink's offers and data, resumes, the commit before M_GOT and the ND hold.
#include <QRegularExpression>

#include "ftn/binkp/sanitize.h"
#include "ftn/binkp/session.h"
#include "ftn/inbound_sink.h"

namespace lw {

namespace {
namespace session_frames_detail {

QStringList offerFields(const QString& argument) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return argument.trimmed().split(blanks, Qt::SkipEmptyParts);
}

QString num(qint64 n) {
  return QString::number(n);
}

}  // namespace session_frames_detail
}  // namespace

using namespace session_frames_detail;

std::optional<BinkpSession::FileOffer> BinkpSession::parseOffer(const QString& argument,
                                                                const QStringList& fields) {
  if (fields.size() < 3) {
    log(BinkpLogLevel::warning, QStringLiteral("malformed M_FILE: ") + argument);
    return std::nullopt;
  }
  FileOffer offer;
  offer.argument = argument;
  offer.wireName = fields[0];
  offer.name = unescapeBinkpName(fields[0]);
  bool ok = false;
  offer.size = fields[1].toLongLong(&ok);
  if (!ok) offer.size = -1;
  offer.time = fields[2].toLongLong(&ok);
  if (!ok) offer.time = 0;
  offer.offset = fields.size() > 3 ? fields[3].toLongLong(&ok) : 0;
  if (fields.size() > 3 && !ok) offer.offset = 0;
  auto refuse = [&](const QString& why) {
    log(BinkpLogLevel::warning, why);
    send(CommandFrame(BinkpCommand::skip, argument));
  };
  if (offer.size < 0) {
    refuse(QStringLiteral("M_FILE with bad size: ") + argument);
    return std::nullopt;
  }
  if (offer.offset < -1 || offer.offset > offer.size) {
    refuse(QStringLiteral("M_FILE with bad offset: ") + argument);
    return std::nullopt;
  }
  const std::optional<QString> local = sanitizeSpoolFilename(offer.name);
  if (!local) {
    refuse(QStringLiteral("unsafe filename \"") + offer.name + QStringLiteral("\" — skipped"));
    return std::nullopt;
  }
  offer.localName = *local;
  return offer;
}

QCoro::Task<void> BinkpSession::onMFile(Batch& b, const QString& argument) {
  const QStringList fields = offerFields(argument);
  if (fields.size() >= 3) b.hadTraffic = true;
  co_await commitHeld();  // the sender's next M_FILE proves our M_GOT arrived
  const std::optional<FileOffer> parsed = parseOffer(argument, fields);
  if (!parsed) co_return;
  const FileOffer& offer = *parsed;
  if (b.inbound && b.inbound->wireName == offer.wireName && b.inbound->size == offer.size &&
      b.inbound->time == offer.time) {
    IncomingTransfer& t = *b.inbound;
    if (offer.offset < 0 || offer.offset > t.held) {
      log(BinkpLogLevel::warning, QStringLiteral("reposition of ") + t.localName +
                                      QStringLiteral(" to unusable offset ") + num(offer.offset) +
                                      QStringLiteral(" — M_SKIP, partial kept"));
      send(CommandFrame(BinkpCommand::skip, offer.argument));
      co_await abortCurrent(b);
      co_return;
    }
    t.file->seekTo(offer.offset);
    t.position = offer.offset;
    t.awaitingGrant = false;
    log(BinkpLogLevel::info, QStringLiteral("sender repositioned ") + t.localName +
                                 QStringLiteral(" to ") + num(offer.offset));
    if (t.position >= t.size) co_await finishCurrent(b);
    co_return;
  }
  if (b.inbound) {
    log(BinkpLogLevel::warning, QStringLiteral("new M_FILE before ") + b.inbound->localName +
                                    QStringLiteral(" completed — keeping partial for resume"));
    co_await abortCurrent(b);
  }
  const QString key = offerKey(offer.wireName, offer.size, offer.time);
  const QString got = fileArgument(offer.wireName, offer.size, offer.time);
  if (sealedHas(offer.wireName, offer.size, offer.time)) {
    // The same offer again: the first one goes in first.
    auto draining = drainCommits();
    co_await draining;
  }
  if (_receivedKeys.contains(key)) {
    // A second file under one name, size and time: nothing tells it from the first, so it is
    // left with the sender for the next session, which receives it (its key is forgotten) rather
    // than acknowledging it unseen.
    log(BinkpLogLevel::info,
        offer.localName + QStringLiteral(" offered again this session — M_SKIP, the "
                                         "sender keeps it for the next session"));
    _sink.forgetCommitted(offer.localName, offer.size, offer.time, offer.name);
    send(CommandFrame(BinkpCommand::skip, offer.argument));
    co_return;
  }
  if (_sink.wasCommitted(offer.localName, offer.size, offer.time, offer.name)) {
    log(BinkpLogLevel::info,
        offer.localName +
            QStringLiteral(" already received in an earlier session — acking without transfer"));
    _receivedKeys.insert(key);
    _ackedWithoutTransfer = offer.localName;
    send(CommandFrame(BinkpCommand::got, got));
    co_return;
  }
  co_await beginFile(b, offer);
  if (b.inbound && !b.inbound->awaitingGrant && b.inbound->position >= b.inbound->size)
    co_await finishCurrent(b);
}

QCoro::Task<void> BinkpSession::beginFile(Batch& b, const FileOffer& offer) {
  std::unique_ptr<InboundFile> file =
      co_await _sink.begin(offer.localName, offer.size, offer.time, offer.name);
  if (!file) {
    log(BinkpLogLevel::info, QStringLiteral("sink declined ") + offer.localName +
                                 QStringLiteral(" (") + num(offer.size) +
                                 QStringLiteral(" bytes) — M_SKIP"));
    send(CommandFrame(BinkpCommand::skip, offer.argument));
    co_return;
  }
  const qint64 held = file->resumeOffset();
  auto t = std::make_unique<IncomingTransfer>();
  t->localName = offer.localName;
  t->wireName = offer.wireName;
  t->size = offer.size;
  t->time = offer.time;
  t->held = held;
  const QString get = fileArgument(offer.wireName, offer.size, offer.time) + u' ' + num(held);
  if (offer.offset == -1) {
    t->position = held;
    if (held >= offer.size) {
      log(BinkpLogLevel::info,
          offer.localName + QStringLiteral(" offered NR — already complete at ") + num(held));
    } else {
      send(CommandFrame(BinkpCommand::get, get));
      log(BinkpLogLevel::info,
          offer.localName + QStringLiteral(" offered NR — requesting from ") + num(held));
      t->awaitingGrant = true;
    }
    t->file = std::move(file);
    b.inbound = std::move(t);
    co_return;
  }
  if (offer.offset > held) {
    log(BinkpLogLevel::warning, offer.localName + QStringLiteral(" offered at ") +
                                    num(offer.offset) + QStringLiteral(" but we hold only ") +
                                    num(held) + QStringLiteral(" — M_SKIP, partial kept"));
    send(CommandFrame(BinkpCommand::skip, offer.argument));
    co_await file->abort();
    co_return;
  }
  file->seekTo(offer.offset);
  if (offer.offset < held && !_resumeRequested.contains(offer.wireName)) {
    _resumeRequested.insert(offer.wireName);
    send(CommandFrame(BinkpCommand::get, get));
    log(BinkpLogLevel::info, QStringLiteral("resuming ") + offer.localName +
                                 QStringLiteral(": hold ") + num(held) + QStringLiteral(" of ") +
                                 num(offer.size) + QStringLiteral(", offered at ") +
                                 num(offer.offset) + QStringLiteral(" — M_GET ") + num(held));
  }
  log(BinkpLogLevel::info, QStringLiteral("receiving ") + offer.localName + QStringLiteral(" (") +
                               num(offer.size) + QStringLiteral(" bytes from ") +
                               num(offer.offset) + u')');
  t->position = offer.offset;
  t->file = std::move(file);
  b.inbound = std::move(t);
}

QCoro::Task<BinkpSession::HandlerResult> BinkpSession::onData(Batch& b, const DataFrame& frame) {
  const qint64 n = frame.data().size();
  if (!b.inbound) {
    if (!_ackedWithoutTransfer && n > 0)
      log(BinkpLogLevel::warning, QStringLiteral("data frame with no file in progress"));
    else
      log(BinkpLogLevel::debug, QStringLiteral("dropping ") + num(n) +
                                    QStringLiteral("-byte data frame (no file in progress)"));
    co_return std::nullopt;
  }
  IncomingTransfer& t = *b.inbound;
  if (t.awaitingGrant) {
    log(BinkpLogLevel::warning, QStringLiteral("data for ") + t.localName +
                                    QStringLiteral(" before its offset grant — dropped"));
    co_return std::nullopt;
  }
  if (t.position + n > t.size) {
    // More than the sender declared: nothing of it is written, and what is held stays.
    const QString name = t.localName;
    const qint64 size = t.size;
    send(CommandFrame(BinkpCommand::err, QStringLiteral("data beyond the file size")));
    co_await endEarly(b);
    co_return result(BinkpOutcome::failed,
                     QStringLiteral("data beyond the declared size of ") + name +
                         QStringLiteral(" (") + num(size) +
                         QStringLiteral(" bytes) — transfer aborted, partial kept"),
                     BinkpFailureKind::protocolViolation);
  }
  t.file->write(frame.data());
  t.position += n;
  t.held = std::max(t.held, t.position);
  if (t.position >= t.size) co_await finishCurrent(b);
  co_return std::nullopt;
}

QCoro::Task<void> BinkpSession::finishCurrent(Batch& b) {
  std::unique_ptr<IncomingTransfer> t = std::move(b.inbound);
  const QString got = fileArgument(t->wireName, t->size, t->time);
  if (_remoteNd) {
    // The sender may drop its copy on our M_GOT: before it goes out, the file is durable as held
    // (synced, renamed to ".held", its folder synced), so that a crash from here on leaves it for
    // the next exchange to commit.
    auto securing = t->file->secureHeld();
    co_await securing;
    const QString name = t->localName;
    _heldInbound = std::move(t);
    send(CommandFrame(BinkpCommand::got, got));
    log(BinkpLogLevel::info, QStringLiteral("received ") + name +
                                 QStringLiteral(" — acked, held until the sender's proof (ND)"));
    co_return;
  }
  // Durable before M_GOT, together with the files that complete while the disk is busy: the
  // committer sends the M_GOT once the file's group is durable. It takes the file up once the
  // frames read with its last data are handled (next()), so that the uplink's next offer, which
  // mostly comes in the same read, is answered first.
  _sealed.push_back(std::move(t));
}

bool BinkpSession::sealedHas(const QString& wireName, qint64 size, qint64 time) const {
  for (const auto* list : {&_sealed, &_committing})
    for (const auto& t : *list)
      if (t->wireName == wireName && t->size == size && t->time == time) return true;
  return false;
}

void BinkpSession::startCommitter() {
  if (_committerBusy || _sealed.empty() || _commitError) return;
  _committerBusy = true;
  detach(runCommitter(), QStringLiteral("binkp group commit"));
}

QCoro::Task<void> BinkpSession::runCommitter() {
  while (!_sealed.empty() && !_commitError) {
    // The files completed while the last group was on its way to disk form the next one.
    const auto n = std::ptrdiff_t(std::min(_sealed.size(), kGroupFiles));
    _committing.assign(std::make_move_iterator(_sealed.begin()),
                       std::make_move_iterator(_sealed.begin() + n));
    _sealed.erase(_sealed.begin(), _sealed.begin() + n);
    QList<InboundFile*> files;
    for (const auto& t : _committing) files.append(t->file.get());
    try {
      // Data, folders, keys and rows on disk before any M_GOT.
      auto committing = _sink.commitGroup(files);
      co_await committing;
    } catch (...) {
      _commitError = std::current_exception();
    }
    if (_commitError) break;
    for (const auto& t : _committing) {
      _receivedKeys.insert(offerKey(t->wireName, t->size, t->time));
      if (t->acked) {
        log(BinkpLogLevel::info,
            QStringLiteral("committed ") + t->localName + QStringLiteral(" (ND proof)"));
        continue;
      }
      send(CommandFrame(BinkpCommand::got, fileArgument(t->wireName, t->size, t->time)));
      log(BinkpLogLevel::info, QStringLiteral("received and acked ") + t->localName);
    }
    _committing.clear();
  }
  // A failed group stays unacknowledged: its files are complete in ".partial" (or journalled),
  // and the sender offers them again.
  _committing.clear();
  _committerBusy = false;
  if (_commitError) wake();  // the frame reader reports it
  // Last: whoever waits for the committer to go idle may end the session, and this with it.
  if (_committerIdle) {
    Completer<> idle = *_committerIdle;
    _committerIdle.reset();
    idle.complete();
  }
}

QCoro::Task<void> BinkpSession::drainCommits() {
  while (commitsOutstanding() && !_commitError) {
    startCommitter();
    if (!_committerBusy) continue;
    Completer<> idle;
    _committerIdle = idle;
    auto waiting = idle.task();
    co_await waiting;
  }
  if (_commitError) {
    _commitErrorRaised = true;
    std::rethrow_exception(_commitError);
  }
}

QCoro::Task<void> BinkpSession::settleCommits() {
  while (_committerBusy) {
    Completer<> idle;
    _committerIdle = idle;
    auto waiting = idle.task();
    co_await waiting;
  }
  // Files of the sender's that it proved (ND) go in; the others wait in ".partial" for their
  // re-offer, unacknowledged.
  std::vector<std::unique_ptr<IncomingTransfer>> proven;
  for (auto& t : _sealed) {
    if (t->acked) {
      proven.push_back(std::move(t));
      continue;
    }
    try {
      t->file->seal();  // its data is synced as it is dropped
    } catch (...) {
      log(BinkpLogLevel::warning, QStringLiteral("cannot close ") + t->localName +
                                      QStringLiteral(": ") +
                                      exceptionText(std::current_exception()));
    }
  }
  _sealed.clear();
  if (proven.empty()) co_return;
  QList<InboundFile*> files;
  for (const auto& t : proven) files.append(t->file.get());
  try {
    auto committing = _sink.commitGroup(files);
    co_await committing;
    for (const auto& t : proven)
      log(BinkpLogLevel::info,
          QStringLiteral("committed ") + t->localName + QStringLiteral(" (ND proof)"));
  } catch (...) {
    log(BinkpLogLevel::warning,
        QStringLiteral("held files not committed: ") + exceptionText(std::current_exception()));
  }
}

QCoro::Task<void> BinkpSession::commitHeld() {
  if (!_heldInbound) co_return;
  // Proven: the file goes in with the next group, off the path of the sender's next file (the
  // committer takes it up in next(), once the frames already read are handled).
  std::unique_ptr<IncomingTransfer> t = std::move(_heldInbound);
  t->acked = true;
  _sealed.push_back(std::move(t));
}

QCoro::Task<void> BinkpSession::abortHeld() {
  if (!_heldInbound) co_return;
  std::unique_ptr<IncomingTransfer> t = std::move(_heldInbound);
  log(BinkpLogLevel::warning,
      t->localName +
          QStringLiteral(" was acknowledged but its commit was not proven (ND hold) — kept "
                         "for the sender's re-offer"));
  co_await t->file->hold();
}

QCoro::Task<void> BinkpSession::abortCurrent(Batch& b) {
  if (!b.inbound) co_return;
  std::unique_ptr<IncomingTransfer> t = std::move(b.inbound);
  co_await t->file->abort();
}

}  // namespace lw
