// The texts and names the compose service builds without storage: the header block of a forward,
// the provenance a stored message carries, a body put into a prepared draft, the staging folder
// of a draft's files, unique wire names and the spool names of an attach group.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/compose/forward_provenance.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

// The block that heads a forwarded text:
//   === Forwarded message ===
//   From: <name> (<address>)      the name or the address alone when only one is known
//   To:   <name>
//   Date: 05 Mar 2024 14:07:09 +0300
//   Area: <area>
//   Subj: <subject>
//   =========================
//   (empty line)
// Values lose their C0 control characters and are trimmed; a line whose value is empty is left
// out, as is the Date line without a date. The offset is shown only for a time-zone value of
// four digits with an optional sign ("0300" shows as "+0300").
QString forwardHeaderBlock(const QString& area, const MessageAddressee& from,
                           const QString& subject, const MessageAddressee& to,
                           const std::optional<QString>& tzutc,
                           const std::optional<NaiveDateTime>& date);

// The provenance a stored message carries in its FWD* kludges, or none (also without a body).
// Name, subject and area values stored byte for byte (no character above U+00FF) are decoded
// again with the body's charset, when that charset is known.
std::optional<ForwardProvenance> forwardProvenanceOf(const MessageBody* body);

// A copy of a freshly prepared draft with the subject and, when `body` is not empty, the body
// after the draft's own text (separated by an empty line) and ended by a newline.
Draft prefillDraftBody(const Draft& draft, const QString& body, const QString& subject);

// "server_<serverId>/drafts/<stagingId>": where a draft's files are staged under the
// attachments folder.
QString draftStagingDir(qint64 serverId, const QString& stagingId);

// The draft's files with wire names that no name in `taken` (lower case) and no earlier file
// of the list has, compared ignoring case: "notes.txt" becomes "notes-1.txt", "readme"
// "readme-1" and ".profile" ".profile-1".
QList<DraftFile> uniqueWireNames(const QList<DraftFile>& files, QSet<QString> taken);

// The artefact's name without its extension (the whole name when its only "." is the first
// character): the attach group of a message and its files.
QString attachGroupStem(const QString& artifactName);
// "att-<stem>-<n>-<wire name>": the spool name of a message's n-th file (from 1).
QString attachSpoolName(const QString& stem, int n, const QString& wireName);

}  // namespace lw
