// What the IMAP transport remembers of a server between sessions, kept in the transport data of
// its SyncState: per folder where the last session stopped and what it delivered
// ("imapFolderState"), and per server the folder layout ("imapNamespace"), the charset verdicts
// of gated messages ("imapCharsetMemory") and the Synchronet sub-board codes ("imapSubCodes").
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/runtime/json.h"
#include "imap/namespace.h"

namespace lw {

// Compared by value.
class FolderMarks {
 public:
  // The mark of one folder.
  struct Mark {
    std::optional<qint64> validity;     // UIDVALIDITY when the mark was written
    qint64 lastUid = 0;                 // the highest UID dealt with
    QStringList seen;                   // identities delivered from the folder, oldest first
    std::optional<QString> anchor;      // identity of the message at lastUid (synchronet)
    QMap<qint64, QString> recent;       // identities of the newest UIDs (synchronet), at most 64
    std::optional<qint64> reconcileTo;  // after a renumbering, the top of the renumbered range
    bool operator==(const Mark&) const = default;
  };

  static constexpr qsizetype kMaxRecent = 64;

  QMap<QString, QString> subCodes;       // folder path → sub-board code
  QMap<QString, QString> charsetMemory;  // header combination → charset
  QList<QPair<QString, Mark>> folders;   // folder path → mark, in insertion order
  ImapFolderLayout layout = ImapFolderLayout::defaultLayout();

  // Reads the marks of a transport map. Missing keys and values of the wrong kind are dropped or
  // defaulted, except a lastUid, validity or reconcileTo that is present and no number (nor
  // null): that fails with a TypeError.
  static FolderMarks parse(const Json& transportData);
  // The four keys in order: "imapFolderState" and "imapNamespace" always, "imapCharsetMemory"
  // and "imapSubCodes" only when not empty.
  Json toJson() const;
  // The same as the text writeJsonUtf8(toJson()) writes, without building the tree. `seenTextOf`
  // may give a folder's seen list as the text of its elements (see appendSeenText), which then
  // stands for the mark's list: a session keeps that text and appends to it, so the marks'
  // text costs a copy of it instead of a JSON value for every identity.
  using SeenTextOf = std::function<std::optional<QByteArrayView>(const QString& path)>;
  QByteArray toJsonText(const SeenTextOf& seenTextOf = {}) const;
  // Appends an identity to the text of a seen list's elements: the JSON strings, separated by
  // commas, without the brackets.
  static void appendSeenText(QByteArray& elements, const QString& id);
  static QByteArray seenText(const QStringList& seen);

  // The folder's mark, or none.
  std::optional<Mark> operator[](const QString& path) const;
  // Puts the folder's mark in its place, or appends it for a new folder.
  void setMark(const QString& path, Mark mark);

  // The old identities with the new ones over them; of more than 64 only the highest UIDs stay.
  static QMap<qint64, QString> recentWith(const std::optional<QMap<qint64, QString>>& old,
                                          const QMap<qint64, QString>& added);

  bool operator==(const FolderMarks&) const = default;
};

// The transport-data keys that hold per-folder entries.
QStringList imapGroupStateKeys();
// The transport data without the entries of the group (its folder path, letter case counting)
// under "imapFolderState" and "imapSubCodes"; everything else as it was. The IMAP transport's
// forgetGroup.
Json forgetImapGroup(const Json& transportData, const QString& groupName);

}  // namespace lw
