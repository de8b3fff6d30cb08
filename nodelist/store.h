// The nodelist files on disk: one directory per network under the nodelists directory, one
// file per stored issue ("2024.005.nl", "2024.005.1.nl" for further content of the same issue),
// ".part" files while writing and ".bad" files set aside as unusable. A file is never changed
// in place: it is written under another name and renamed, or deleted, so that a list whose
// entries still read a map of the old file keeps seeing its bytes. Every domain and file name
// is checked for its exact shape and every path must stay inside the root, so names from rows,
// manifests or directory listings cannot steer a path elsewhere.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

#include "nodelist/nodelist_bytes.h"
#include "nodelist/nodelist_issue.h"

namespace lw {

struct WriteOutcome {
  QString fileName;        // the name the bytes are stored under
  bool unchanged = false;  // an existing file already held exactly these bytes

  bool operator==(const WriteOutcome& other) const = default;
};

// The operations are synchronous; the service runs them where blocking on the disk is fine.
// Bad domains, names and escaping paths fail with ArgumentError; disk failures with the error of
// the file layer (FileWriteError for writes, StateError for reads and listings).
class NodelistStore {
 public:
  using SortKey = std::tuple<int, int, int>;  // year, day, sequence (0 when absent)

  explicit NodelistStore(QString root);
  const QString& root() const { return _root; }

  // The domain's directory; the domain must be exactly its normalised form ("not a nodelist
  // domain").
  QString dirFor(const QString& domain) const;
  // The file `name` in the domain's directory; the name must be one of ours ("not a nodelist
  // file name").
  QString fileFor(const QString& domain, const QString& name) const;

  // "<4-digit year>.<3-digit day>[.<sequence>].nl" with a day from 1 to 366.
  static bool isOurName(const QString& name);
  static std::optional<NodelistIssue> issueOf(const QString& name);
  static std::optional<SortKey> sortKeyOf(const QString& name);

  // The file exists and is not empty; a refused domain or name gives false.
  bool exists(const QString& domain, const QString& name) const;
  QByteArray read(const QString& domain, const QString& name) const;
  // The same bytes as entries keep them: a read-only map of the file where it can be one (see
  // NodelistBytes; every writer below replaces a file by rename, never in place).
  NodelistBytes readForEntries(const QString& domain, const QString& name) const;
  // Stores the bytes under the first free name of the issue, or answers the name that already
  // holds exactly these bytes (then nothing is written). An index left beside a free name by
  // an earlier file of that name is deleted first.
  WriteOutcome write(const QString& domain, const NodelistIssue& issue,
                     const QByteArray& bytes) const;
  // The index kept beside the file `name` ("<name>.index"): its bytes, or nothing when there is
  // none or it cannot be read.
  std::optional<NodelistBytes> readIndex(const QString& domain, const QString& name) const;
  // Keeps an index beside the file `name`, replacing any; it is not synced to the disk (a torn
  // one is refused when read). Fails like write().
  void writeIndex(const QString& domain, const QString& name, const QByteArray& bytes) const;

  // The subdirectories of the root whose names are domains in normalised form.
  QStringList listDomains() const;
  // The domain's files of our own names, newest first; empty (and nothing created) when the
  // directory does not exist.
  QStringList listFiles(const QString& domain) const;
  // Renames the file to "<name>.bad" (or ".bad.1", ".bad.2", ...) and deletes the index kept
  // beside it; false when it does not exist.
  bool quarantine(const QString& domain, const QString& name) const;
  // Deletes the domain's issue-shaped and ".part" files except `keep`, and the indexes kept
  // beside them; other names (".bad" files, foreign files) stay. Files that cannot be deleted
  // are skipped.
  void deleteOthers(const QString& domain, const std::optional<QString>& keep) const;
  void deleteParts(const QString& domain) const;
  // Deletes the domain's directory and everything in it. Symbolic links are removed as links:
  // nothing they point to is touched.
  void deleteDomain(const QString& domain) const;

 private:
  QString _root;
};

}  // namespace lw
