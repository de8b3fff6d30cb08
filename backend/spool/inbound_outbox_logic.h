// What the inbound and outbox screens show of a server's spool, without a window: reading and
// sorting the entries, the texts and icons of a row, the confirmation questions, and the plan of
// a removal (which files go, then which records) with its execution.
//
// Paths: a stored file name comes from the network or the database, so it is resolved only when
// it is a plain file name (not empty, no leading ".", no directory part) and then through
// safeJoin below "<spool root>/server_<id>". A name that fails either check has no file: its
// removal deletes the record only, never anything on disk.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/sync_types.h"
#include "core/ports/repositories.h"

namespace lw {

class AppLocalizations;

// The date text of a list row.
using RowDateText = std::function<QString(const QDateTime&)>;

// "dd.MM.yy HH:mm" in local time, independent of any locale: the row form until the user's date
// style is at hand.
QString numericRowDate(const QDateTime& time);

// True only for a non-empty name that does not begin with "." and is its own last path component
// (no "/" and no "\\").
bool isPlainSpoolName(const QString& name);

// "<spoolRoot>/server_<id>/<filename>", or none when the name is not plain or safeJoin refuses it.
std::optional<QString> spoolRowFile(const QString& spoolRoot, qint64 serverId,
                                    const QString& filename);

// The file operations a removal and a load need; `disk()` works on the real file system.
struct SpoolFiles {
  // Whether something is at the path; a symbolic link counts itself, not its target.
  std::function<bool(const QString&)> exists;
  // Deletes the file (a link itself, never its target); fails with a StateError
  // "Cannot delete <path>: <reason>".
  std::function<void(const QString&)> remove;

  static SpoolFiles disk();
};

// ---- Inbound ------------------------------------------------------------------------------------

// The picker form of the inbound screen: the subject of the message the file is wanted for, and
// the file name the message announces.
struct InboundPick {
  QString subject;
  std::optional<QString> wantedFileName;
};

struct InboundRow {
  SpoolEntry entry;
  // None when the spool root is not known or the name is unsafe.
  std::optional<QString> file;
  bool onDisk = false;
};

// Lower first: 0 a received file or file-echo control file (waiting to be linked or saved),
// 1 quarantined, 2 any other received entry (waiting to be tossed), 3 tossed.
int inboundRank(const SpoolEntry& entry);

// The wire name, or the file name when there is none.
QString spoolRowTitle(const SpoolEntry& entry);

// The server's inbound entries (only received files and control files for a picker), each with
// its file, sorted: for a picker with a wanted name the entries whose title equals it ignoring
// case first, then by rank, then newest first. Ties keep the given order.
QList<InboundRow> inboundRowsOf(const QList<SpoolEntry>& entries,
                                const std::optional<QString>& spoolRoot, qint64 serverId,
                                const std::optional<InboundPick>& pick, const SpoolFiles& files);

// The picker's rows from the browse rows (inboundRowsOf without a pick): only the received files
// and control files, those whose title equals the wanted name ignoring case first, otherwise in
// the given order. The same as inboundRowsOf with the pick.
QList<InboundRow> pickerRowsOf(const QList<InboundRow>& browseRows, const InboundPick& pick);

// Reads the server's entries and gives inboundRowsOf of them.
QCoro::Task<QList<InboundRow>> loadInbound(SpoolRepository& spool, qint64 serverId,
                                           std::optional<QString> spoolRoot,
                                           std::optional<InboundPick> pick, SpoolFiles files);

// The kind label where one applies (a received file or control file, or one already stored with
// its netmail), else the status label.
QString inboundKindOrStatus(const AppLocalizations& l10n, const SpoolEntry& entry);
QString spoolStatusLabel(const AppLocalizations& l10n, SpoolStatus status);

// The second line of a browse row: kind or status, the local name (when there is a wire name),
// size, received date, the missing-file label (never for a file stored with its netmail), the
// diagnostics.
QStringList inboundBrowseSubtitle(const AppLocalizations& l10n, const InboundRow& row,
                                  const RowDateText& date);
// The second line of a picker row: kind or status, size, received date, the missing-file label.
QStringList inboundPickerSubtitle(const AppLocalizations& l10n, const InboundRow& row,
                                  const RowDateText& date);
// The lines of the details dialog; the diagnostics follow an empty line.
QStringList inboundDetailLines(const AppLocalizations& l10n, const InboundRow& row,
                               const RowDateText& date);

// ---- Outbox -------------------------------------------------------------------------------------

// The server's outbound entries, newest queued first (ties keep the given order).
QList<SpoolEntry> outboxRowsOf(const QList<SpoolEntry>& entries);
QCoro::Task<QList<SpoolEntry>> loadOutbox(SpoolRepository& spool, qint64 serverId);

// Status (outboxStatusLabel), attached file, netmail group note, size, queued date, acknowledged
// date.
QStringList outboxSubtitle(const AppLocalizations& l10n, const SpoolEntry& entry,
                           const RowDateText& date);

// A post of a mail or news server as its spool file reads: the decoded subject and where it
// goes (the To address of a mail, the newsgroups of an article).
struct OutboxPost {
  QString subject;
  QString recipient;
  bool operator==(const OutboxPost&) const = default;
};
// The post in the header block of a spool file ("smtp_…eml", "nntp_…article"); none for any
// other name, an unreadable file or a header block without Subject, To and Newsgroups.
std::optional<OutboxPost> readOutboxPost(const QString& path);
// Quarantined without the server's verdict: the server may hold it.
bool isOutcomeUnknown(const SpoolEntry& entry);
// The second line of a quarantined post: status, recipient, what to do when the outcome is
// unknown, the server's reason, size, queued date.
QStringList outboxQuarantinedPostSubtitle(const AppLocalizations& l10n, const SpoolEntry& entry,
                                          const OutboxPost& post, const RowDateText& date);

// Sent: tossed, or acknowledged by the uplink whatever the status says.
bool countsAsDelivered(const SpoolEntry& entry);
// "waiting to be sent", "sent" (delivered) or "quarantined".
QString outboxStatusLabel(const AppLocalizations& l10n, const SpoolEntry& entry);

// ---- Row icons and questions ----------------------------------------------------------------------

enum class SpoolRowIcon { none, file, document, mail, warning, quarantine, paperclip, download };

// A quarantined entry of a known kind shows the quarantine icon, one of no known kind the warning.
SpoolRowIcon inboundIcon(const SpoolEntry& entry);
SpoolRowIcon outboxIcon(const SpoolEntry& entry);

struct RemovalQuestion {
  QString confirmLabel;
  QString title;
  QString body;
};

RemovalQuestion inboundRemovalQuestion(const AppLocalizations& l10n, const SpoolEntry& entry);
RemovalQuestion outboxRemovalQuestion(const AppLocalizations& l10n, const SpoolEntry& entry);

// ---- Removal --------------------------------------------------------------------------------------

// What a removal deletes: the files first (each only when it is there), then the records, in
// order. `removedName` is the file name the done notice names.
struct SpoolRemovalPlan {
  QStringList files;
  QList<qint64> entryIds;
  QString removedName;
};

// The row's file (when it has one) and its record.
SpoolRemovalPlan inboundRemovalPlan(const InboundRow& row);

// For an entry of a netmail with attachments (a group id), every outbound entry of the server in
// that group (the entry itself included); otherwise the entry alone. Files only when the spool
// root is known, and only for plain names.
SpoolRemovalPlan outboxRemovalPlan(const SpoolEntry& entry, const QList<SpoolEntry>& serverEntries,
                                   const std::optional<QString>& spoolRoot);
// The same with the server's entries read anew.
QCoro::Task<SpoolRemovalPlan> planOutboxRemoval(SpoolRepository& spool, SpoolEntry entry,
                                                std::optional<QString> spoolRoot);

// Deletes the plan's files that are there, then its records. Stops at the first failure and
// gives its text: a file that cannot be deleted leaves every record in place. None when all went.
QCoro::Task<std::optional<QString>> runRemovalPlan(SpoolRepository& spool, SpoolRemovalPlan plan,
                                                   SpoolFiles files);

}  // namespace lw
