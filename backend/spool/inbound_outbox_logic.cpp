/*
 * Turns a server's spool records into sorted rows, labels and icons for the inbound and outbox
 * lists, and carries out removals. Loading reads the repository once; plain functions then filter
 * and sort the entries, and the disk is reached through the SpoolFiles passed in, except when a
 * post's headers are read. A removal has two steps: a plan is built from the row or entry, then
 * runRemovalPlan deletes its files before its records. That order matters, because a record whose
 * file could not be deleted stays listed and can be removed again.
 */
#include "backend/spool/inbound_outbox_logic.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/safe_join.h"
#include "ftn/outbound_spool.h"

namespace lw {

namespace inbound_outbox_detail {

// The kind is optional; an entry without one counts as neither, so callers may dereference kind()
// once this holds.
bool isFileOrTic(const SpoolEntry& e) {
  return e.kind() && (*e.kind() == SpoolFileKind::file || *e.kind() == SpoolFileKind::tic);
}

bool isReceivedFile(const SpoolEntry& e) {
  return e.status() == SpoolStatus::received && isFileOrTic(e);
}

// A received file is tossed only by binding it to its netmail, which moves it out of the spool
// into the message's attachments: its absence from the spool is where it belongs.
bool isFileWithNetmail(const SpoolEntry& e) {
  return e.direction() == SpoolDirection::inbound && e.status() == SpoolStatus::tossed &&
         isFileOrTic(e);
}

// Pads on the left, so 7 becomes "07"; a longer number is not cut.
QString twoDigits(int n) {
  return QString::number(n).rightJustified(2, u'0');
}

}  // namespace inbound_outbox_detail

using namespace inbound_outbox_detail;

QString numericRowDate(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  // The year keeps its last two digits: 2005 % 100 is 5, padded to "05".
  return twoDigits(d.day()) + u'.' + twoDigits(d.month()) + u'.' + twoDigits(d.year() % 100) +
         u' ' + twoDigits(t.hour()) + u':' + twoDigits(t.minute());
}

// Both separators are refused on every platform, and the leading dot test also rules out "." and
// "..".
bool isPlainSpoolName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\');
}

std::optional<QString> spoolRowFile(const QString& spoolRoot, qint64 serverId,
                                    const QString& filename) {
  if (!isPlainSpoolName(filename)) return std::nullopt;
  // The name is joined only after it passed as plain, so the server's directory is its direct
  // parent.
  return trySafeJoin(spoolRoot, spoolServerDirName(serverId) + u'/' + filename);
}

SpoolFiles SpoolFiles::disk() {
  SpoolFiles files;
  files.exists = [](const QString& path) {
    // QFileInfo::exists() follows links and is false for a dangling one; isSymLink() makes such a
    // link count, so a removal still deletes it.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
  };
  files.remove = [](const QString& path) {
    QFile file(path);
    // QFile reports failure by returning false; the throw is what lets runRemovalPlan stop before
    // it touches a record.
    if (!file.remove()) {
      throw StateError(QStringLiteral("Cannot delete ") + path + QStringLiteral(": ") +
                       file.errorString());
    }
  };
  return files;
}

// ---- Inbound ------------------------------------------------------------------------------------

int inboundRank(const SpoolEntry& entry) {
  // Must come before the plain received test below, which would otherwise give these files rank 2.
  if (isReceivedFile(entry)) return 0;
  if (entry.status() == SpoolStatus::quarantined) return 1;
  if (entry.status() == SpoolStatus::received) return 2;
  return 3;
}

QString spoolRowTitle(const SpoolEntry& entry) {
  return entry.wireName().value_or(entry.filename());
}

QList<InboundRow> inboundRowsOf(const QList<SpoolEntry>& entries,
                                const std::optional<QString>& spoolRoot, qint64 serverId,
                                const std::optional<InboundPick>& pick, const SpoolFiles& files) {
  QList<InboundRow> rows;
  for (const SpoolEntry& e : entries) {
    if (e.direction() != SpoolDirection::inbound) continue;
    if (pick && !isReceivedFile(e)) continue;
    std::optional<QString> file;
    if (spoolRoot) file = spoolRowFile(*spoolRoot, serverId, e.filename());
    // With no root or a refused name there is no path, so the disk is not asked and the row counts
    // as not on disk.
    const bool onDisk = file && files.exists(*file);
    rows.append(InboundRow{e, file, onDisk});
  }
  // Without a wanted name every row gets 1 from wantedFirst, so the first comparison ties and rank
  // decides.
  const std::optional<QString> wanted =
      pick && pick->wantedFileName ? std::optional(pick->wantedFileName->toLower()) : std::nullopt;
  auto wantedFirst = [&](const InboundRow& r) {
    return wanted && spoolRowTitle(r.entry).toLower() == *wanted ? 0 : 1;
  };
  // Three keys in turn. With "A.ZIP" wanted, a received "a.zip" precedes a newer received "b.zip"
  // (0 against 1); after them a quarantined entry (rank 1) precedes a received packet (rank 2),
  // whatever their dates.
  std::stable_sort(rows.begin(), rows.end(), [&](const InboundRow& a, const InboundRow& b) {
    const int wa = wantedFirst(a), wb = wantedFirst(b);
    if (wa != wb) return wa < wb;
    const int ra = inboundRank(a.entry), rb = inboundRank(b.entry);
    if (ra != rb) return ra < rb;
    // Strictly greater, as the sort requires: equal times compare false both ways, and the stable
    // sort then leaves them in the given order.
    return a.entry.receivedAt() > b.entry.receivedAt();
  });
  return rows;
}

// Every row kept here has rank 0, and the browse rows already run newest first within a rank, so
// moving the wanted names forward gives the full sort's result without reading the spool or the
// disk again.
QList<InboundRow> pickerRowsOf(const QList<InboundRow>& browseRows, const InboundPick& pick) {
  QList<InboundRow> rows;
  for (const InboundRow& r : browseRows) {
    if (isReceivedFile(r.entry)) rows.append(r);
  }
  if (pick.wantedFileName) {
    const QString wanted = pick.wantedFileName->toLower();
    std::stable_partition(rows.begin(), rows.end(), [&](const InboundRow& r) {
      return spoolRowTitle(r.entry).toLower() == wanted;
    });
  }
  return rows;
}

// The repository is held by reference across the suspension, so it must outlive the task; the
// other arguments are copies in the coroutine.
QCoro::Task<QList<InboundRow>> loadInbound(SpoolRepository& spool, qint64 serverId,
                                           std::optional<QString> spoolRoot,
                                           std::optional<InboundPick> pick, SpoolFiles files) {
  const QList<SpoolEntry> entries = co_await spool.getByServer(serverId);
  co_return inboundRowsOf(entries, spoolRoot, serverId, pick, files);
}

QString spoolStatusLabel(const AppLocalizations& l10n, SpoolStatus status) {
  switch (status) {
    case SpoolStatus::received:
      return l10n.outboxStatusReceived();
    case SpoolStatus::tossed:
      return l10n.outboxStatusTossed();
    case SpoolStatus::quarantined:
      return l10n.outboxStatusQuarantined();
  }
  // Reached only by a value outside the three enumerators, which then reads as received.
  return l10n.outboxStatusReceived();
}

QString inboundKindOrStatus(const AppLocalizations& l10n, const SpoolEntry& entry) {
  if (isReceivedFile(entry)) {
    // isReceivedFile has established that there is a kind and that it is file or tic, so two
    // labels cover the choice.
    return *entry.kind() == SpoolFileKind::file ? l10n.filesReceivedLabel() : l10n.filesTicLabel();
  }
  if (isFileWithNetmail(entry)) return l10n.inboundFileWithNetmail();
  return spoolStatusLabel(l10n, entry.status());
}

QStringList inboundBrowseSubtitle(const AppLocalizations& l10n, const InboundRow& row,
                                  const RowDateText& date) {
  const SpoolEntry& e = row.entry;
  QStringList parts{inboundKindOrStatus(l10n, e)};
  // With a wire name the row's title shows that name, so the local one is added here; without it
  // the title is already the local name.
  if (e.wireName()) parts.append(e.filename());
  parts.append(l10n.outboxSizeBytes(e.sizeBytes()));
  parts.append(l10n.inboundReceivedAt(date(e.receivedAt())));
  if (!row.onDisk && !isFileWithNetmail(e)) parts.append(l10n.inboundFileMissing());
  if (e.diagnostics()) parts.append(*e.diagnostics());
  return parts;
}

QStringList inboundPickerSubtitle(const AppLocalizations& l10n, const InboundRow& row,
                                  const RowDateText& date) {
  const SpoolEntry& e = row.entry;
  QStringList parts{inboundKindOrStatus(l10n, e), l10n.outboxSizeBytes(e.sizeBytes()),
                    l10n.inboundReceivedAt(date(e.receivedAt()))};
  // Picker rows are received files, so the exception for files stored with their netmail cannot
  // arise here.
  if (!row.onDisk) parts.append(l10n.inboundFileMissing());
  return parts;
}

QStringList inboundDetailLines(const AppLocalizations& l10n, const InboundRow& row,
                               const RowDateText& date) {
  const SpoolEntry& e = row.entry;
  QStringList lines{inboundKindOrStatus(l10n, e)};
  if (e.wireName()) lines.append(e.filename());
  if (e.sessionId()) lines.append(l10n.filesSessionLabel(*e.sessionId()));
  lines.append(l10n.outboxSizeBytes(e.sizeBytes()));
  lines.append(l10n.inboundReceivedAt(date(e.receivedAt())));
  if (e.tossedAt()) lines.append(l10n.inboundTossedAt(date(*e.tossedAt())));
  if (!row.onDisk && !isFileWithNetmail(e)) lines.append(l10n.inboundFileMissing());
  if (e.diagnostics()) {
    lines.append(QString());
    lines.append(*e.diagnostics());
  }
  return lines;
}

// ---- Outbox -------------------------------------------------------------------------------------

QList<SpoolEntry> outboxRowsOf(const QList<SpoolEntry>& entries) {
  QList<SpoolEntry> rows;
  for (const SpoolEntry& e : entries) {
    if (e.direction() == SpoolDirection::outbound) rows.append(e);
  }
  // For an outbound entry receivedAt() is the time it was queued; outboxSubtitle shows it as such.
  std::stable_sort(rows.begin(), rows.end(), [](const SpoolEntry& a, const SpoolEntry& b) {
    return a.receivedAt() > b.receivedAt();
  });
  return rows;
}

QCoro::Task<QList<SpoolEntry>> loadOutbox(SpoolRepository& spool, qint64 serverId) {
  const QList<SpoolEntry> entries = co_await spool.getByServer(serverId);
  co_return outboxRowsOf(entries);
}

QStringList outboxSubtitle(const AppLocalizations& l10n, const SpoolEntry& e,
                           const RowDateText& date) {
  QStringList parts{outboxStatusLabel(l10n, e)};
  // An empty optional never equals a plain value, so an entry without a kind gets no file label.
  if (e.kind() == SpoolFileKind::file) parts.append(l10n.outboxKindFile());
  if (e.groupId()) parts.append(l10n.outboxGroupNote());
  parts.append(l10n.outboxSizeBytes(e.sizeBytes()));
  parts.append(l10n.outboxQueuedAt(date(e.receivedAt())));
  if (e.ackedAt()) parts.append(l10n.outboxAckedAt(date(*e.ackedAt())));
  return parts;
}

std::optional<OutboxPost> readOutboxPost(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // Prefix and suffix must belong together: "smtp_1.eml" is mail, "smtp_1.article" is neither.
  const bool mail =
      name.startsWith(QStringLiteral("smtp_")) && name.endsWith(QStringLiteral(".eml"));
  const bool news =
      name.startsWith(QStringLiteral("nntp_")) && name.endsWith(QStringLiteral(".article"));
  if (!mail && !news) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Header values are ASCII (non-ASCII ones as encoded words); Latin-1 keeps every byte.
  const QString head = QString::fromLatin1(file.read(64 * 1024));
  // Built on the first call that gets this far and reused by later ones.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  QString subject, to, groups;
  bool any = false;
  for (const QString& line : head.split(u'\n')) {
    // Trimming also removes the carriage return left by splitting CRLF lines, so the blank line
    // that ends the headers is recognised in either form and a "Subject:" in the body is not
    // picked up.
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) break;
    const qsizetype colon = line.indexOf(u':');
    // A line without a colon, or with nothing before it, names no field. One that starts with
    // white space continues a folded header and is passed over even if it holds a colon. The first
    // test also guarantees that at(0) exists.
    if (colon <= 0 || line.at(0).isSpace()) continue;
    // Only the first colon splits the line: "Subject: Re: lunch" gives the key "subject" and the
    // value "Re: lunch".
    const QString key = line.left(colon).trimmed().toLower();
    const QString value = line.mid(colon + 1).trimmed();
    if (key == u"subject") {
      subject = decodeWireHeaderField(value, registry, QStringLiteral("UTF-8"), std::nullopt);
      any = true;
    } else if (key == u"to" && mail) {
      to = decodeWireHeaderField(value, registry, QStringLiteral("UTF-8"), std::nullopt);
      any = true;
    } else if (key == u"newsgroups" && news) {
      // Group names are taken as they stand, without encoded word decoding.
      groups = value;
      any = true;
    }
  }
  // Presence counts, not content: a lone empty Subject line still gives a post, with both texts
  // empty.
  if (!any) return std::nullopt;
  return OutboxPost{subject, mail ? to : groups};
}

bool isOutcomeUnknown(const SpoolEntry& entry) {
  if (entry.status() != SpoolStatus::quarantined || !entry.diagnostics()) return false;
  // The outcome is recognised by its text alone, so these prefixes must stay equal, case included,
  // to what is stored in the diagnostics.
  return entry.diagnostics()->startsWith(QStringLiteral("SMTP outcome unknown")) ||
         entry.diagnostics()->startsWith(QStringLiteral("POST outcome unknown"));
}

QStringList outboxQuarantinedPostSubtitle(const AppLocalizations& l10n, const SpoolEntry& entry,
                                          const OutboxPost& post, const RowDateText& date) {
  QStringList parts{spoolStatusLabel(l10n, entry.status())};
  if (!post.recipient.isEmpty()) parts.append(l10n.outboxPostTo(post.recipient));
  // What to do before the technical reason, which may be long.
  if (isOutcomeUnknown(entry)) parts.append(l10n.outboxOutcomeUnknownAdvice());
  if (entry.diagnostics()) parts.append(*entry.diagnostics());
  parts.append(l10n.outboxSizeBytes(entry.sizeBytes()));
  parts.append(l10n.outboxQueuedAt(date(entry.receivedAt())));
  return parts;
}

bool countsAsDelivered(const SpoolEntry& entry) {
  return entry.status() == SpoolStatus::tossed || entry.ackedAt().has_value();
}

QString outboxStatusLabel(const AppLocalizations& l10n, const SpoolEntry& entry) {
  // Tested first because an acknowledged entry counts as delivered whatever its status; a
  // quarantined one with an acknowledgement date must still read as quarantined.
  if (entry.status() == SpoolStatus::quarantined) return l10n.outboxStatusQuarantined();
  return countsAsDelivered(entry) ? l10n.outboxStatusSent() : l10n.outboxStatusWaiting();
}

// ---- Row icons and questions ----------------------------------------------------------------------

SpoolRowIcon inboundIcon(const SpoolEntry& entry) {
  // A req is left out here, so a quarantined one reaches the last line and shows the warning.
  if (entry.kind() && entry.kind() != SpoolFileKind::req &&
      entry.status() == SpoolStatus::quarantined) {
    return SpoolRowIcon::quarantine;
  }
  // A missing kind is treated as req; both leave the switch and get the warning when quarantined,
  // otherwise the mail icon.
  switch (entry.kind().value_or(SpoolFileKind::req)) {
    case SpoolFileKind::file:
      return SpoolRowIcon::file;
    case SpoolFileKind::tic:
      return SpoolRowIcon::document;
    case SpoolFileKind::packet:
    case SpoolFileKind::bundle:
      return SpoolRowIcon::mail;
    case SpoolFileKind::req:
      break;
  }
  return entry.status() == SpoolStatus::quarantined ? SpoolRowIcon::warning : SpoolRowIcon::mail;
}

SpoolRowIcon outboxIcon(const SpoolEntry& entry) {
  if (entry.kind() == SpoolFileKind::file) return SpoolRowIcon::paperclip;
  if (entry.kind() == SpoolFileKind::req) return SpoolRowIcon::download;
  return SpoolRowIcon::none;
}

RemovalQuestion inboundRemovalQuestion(const AppLocalizations& l10n, const SpoolEntry& entry) {
  return {l10n.commonRemove(), l10n.inboundRemoveDialogTitle(),
          entry.status() == SpoolStatus::received ? l10n.inboundRemovePendingBody()
                                                  : l10n.inboundRemoveKeptBody()};
}

RemovalQuestion outboxRemovalQuestion(const AppLocalizations& l10n, const SpoolEntry& entry) {
  // The body follows delivery, not the status label: an entry that is quarantined but acknowledged
  // gets the delivered text.
  return {
      l10n.commonRemove(), l10n.outboxRemoveDialogTitle(),
      countsAsDelivered(entry) ? l10n.outboxRemoveDeliveredBody() : l10n.outboxRemoveUnsentBody()};
}

// ---- Removal --------------------------------------------------------------------------------------

SpoolRemovalPlan inboundRemovalPlan(const InboundRow& row) {
  SpoolRemovalPlan plan;
  // row.onDisk is not consulted, since it dates from the load; runRemovalPlan looks at the disk
  // again just before deleting.
  if (row.file) plan.files.append(*row.file);
  plan.entryIds.append(row.entry.id());
  plan.removedName = row.entry.filename();
  return plan;
}

SpoolRemovalPlan outboxRemovalPlan(const SpoolEntry& entry, const QList<SpoolEntry>& serverEntries,
                                   const std::optional<QString>& spoolRoot) {
  QList<SpoolEntry> targets;
  // Without a group id the list stays empty and the check below adds the entry alone.
  if (entry.groupId()) {
    for (const SpoolEntry& e : serverEntries) {
      if (e.direction() == SpoolDirection::outbound && e.serverId() == entry.serverId() &&
          e.groupId() == entry.groupId()) {
        targets.append(e);
      }
    }
  }
  // The entry itself also when the group read anew no longer lists it.
  if (std::none_of(targets.begin(), targets.end(),
                   [&](const SpoolEntry& e) { return e.id() == entry.id(); })) {
    targets.append(entry);
  }
  SpoolRemovalPlan plan;
  plan.removedName = entry.filename();
  // A refused name adds no file but keeps its record: three grouped entries, one with a name such
  // as "../x", give two files and three ids.
  for (const SpoolEntry& t : targets) {
    if (spoolRoot) {
      if (auto file = spoolRowFile(*spoolRoot, t.serverId(), t.filename()))
        plan.files.append(*file);
    }
    plan.entryIds.append(t.id());
  }
  return plan;
}

QCoro::Task<SpoolRemovalPlan> planOutboxRemoval(SpoolRepository& spool, SpoolEntry entry,
                                                std::optional<QString> spoolRoot) {
  QList<SpoolEntry> serverEntries;
  // Only a group needs the other entries; for a single one the repository is not read.
  if (entry.groupId()) serverEntries = co_await spool.getByServer(entry.serverId());
  co_return outboxRemovalPlan(entry, serverEntries, spoolRoot);
}

QCoro::Task<std::optional<QString>> runRemovalPlan(SpoolRepository& spool, SpoolRemovalPlan plan,
                                                   SpoolFiles files) {
  try {
    // Files deleted before a failure stay deleted. If the second of two fails, the first is gone
    // and all records remain; running the plan again skips the first because it no longer exists.
    for (const QString& path : plan.files) {
      if (files.exists(path)) files.remove(path);
    }
  } catch (...) {
    co_return exceptionText(std::current_exception());
  }
  for (qint64 id : plan.entryIds) {
    std::exception_ptr failure;
    try {
      co_await spool.remove(id);
    } catch (...) {
      failure = std::current_exception();
    }
    // Records removed so far are not restored: with ids 4, 5 and 6 and a failure at 5, 4 is gone
    // and 6 is not tried.
    if (failure) co_return exceptionText(failure);
  }
  co_return std::nullopt;
}

}  // namespace lw
