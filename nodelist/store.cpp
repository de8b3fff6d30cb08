/*
 * Turns a domain and a file name into a path below one root directory and reads, writes, sets
 * aside and deletes files there. Calls for a single file go through fileFor(), which builds on
 * dirFor(), so a refused domain or name throws before the file is touched. A list may have an
 * index beside it that fits only that content; write(), quarantine() and deleteOthers() therefore
 * remove the index along with the name's old use. The object holds nothing but the root path: all
 * state is on the disk, and each call looks at it afresh.
 */
#include "nodelist/store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/model/nodelist_network.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace store_detail {

// Checks digits only, so day 000 or 999 passes here; isOurName() adds the range. The sequence is
// the optional third group.
const QRegularExpression& fileShape() {
  static const QRegularExpression shape(QStringLiteral("^(\\d{4})\\.(\\d{3})(?:\\.(\\d+))?\\.nl$"));
  return shape;
}

// Works on the text alone: "." and ".." are resolved, symbolic links are not.
QString normalised(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path itself, checked to lie at or below `parent`.
QString assertInside(const QString& path, const QString& parent) {
  const QString p = normalised(path);
  const QString base = normalised(parent);
  // The slash is added so that "/data/lists2" does not pass as lying below "/data/lists". A base
  // that already ends in one, such as "/", is used as it is.
  if (p != base && !p.startsWith(base.endsWith(u'/') ? base : base + u'/'))
    throw ArgumentError(QStringLiteral("escapes ") + parent);
  return p;
}

// The regular files (and links, which are removed as links) of a directory that must be listable.
QFileInfoList filesOf(const QString& dir) {
  QDir d(dir);
  if (!d.exists()) return {};
  // An unreadable directory would otherwise list as empty and be taken for one without files.
  if (!d.isReadable()) throw StateError(QStringLiteral("cannot list ") + dir);
  // System also brings in links whose target is gone, and Hidden the names that start with a dot.
  return d.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDir::Name);
}

const QString kIndexSuffix = QStringLiteral(".index");

bool digestsEqual(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw StateError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                     file.errorString());
  return file.readAll();
}

// Removes a directory's content and the directory; links are unlinked, never followed.
void removeTree(const QString& path) {
  const QFileInfo info(path);
  // The link test has to come first, because isDir() follows links: a link to a directory would
  // otherwise be descended into and the target emptied.
  if (info.isSymLink() || !info.isDir()) {
    QFile::remove(path);
    return;
  }
  const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::System |
                                                         QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) removeTree(entry.filePath());
  // rmdir takes only an empty directory, so an entry that could not be deleted keeps its parent in
  // place, without an error.
  QDir().rmdir(path);
}

}  // namespace store_detail
}  // namespace

using namespace store_detail;

NodelistStore::NodelistStore(QString root) : _root(std::move(root)) {}

QString NodelistStore::dirFor(const QString& domain) const {
  // A domain in another spelling is refused, not corrected, so two spellings cannot lead to one
  // directory.
  if (NodelistNetwork::normalizeDomain(domain) != domain)
    throw ArgumentError(QStringLiteral("not a nodelist domain"));
  return assertInside(_root + u'/' + domain, _root);
}

QString NodelistStore::fileFor(const QString& domain, const QString& name) const {
  const QString dir = dirFor(domain);
  if (!isOurName(name)) throw ArgumentError(QStringLiteral("not a nodelist file name"));
  return assertInside(dir + u'/' + name, dir);
}

// "2024.005.1.nl" gives (2024, 5, 1) and "2024.005.nl" gives (2024, 5, 0), so the plain name sorts
// as the oldest of its issue. Digits too many for an int count as 0.
std::optional<NodelistStore::SortKey> NodelistStore::sortKeyOf(const QString& name) {
  const QRegularExpressionMatch m = fileShape().match(name);
  if (!m.hasMatch()) return std::nullopt;
  const int sequence = m.capturedLength(3) > 0 ? m.captured(3).toInt() : 0;
  return SortKey{m.captured(1).toInt(), m.captured(2).toInt(), sequence};
}

bool NodelistStore::isOurName(const QString& name) {
  const auto key = sortKeyOf(name);
  return key && std::get<1>(*key) >= 1 && std::get<1>(*key) <= 366;
}

std::optional<NodelistIssue> NodelistStore::issueOf(const QString& name) {
  if (!isOurName(name)) return std::nullopt;
  const SortKey key = *sortKeyOf(name);
  return NodelistIssue(std::get<0>(key), std::get<1>(key));
}

bool NodelistStore::exists(const QString& domain, const QString& name) const {
  QString path;
  try {
    path = fileFor(domain, name);
  } catch (const ArgumentError&) {
    return false;
  }
  const QFileInfo info(path);
  return info.isFile() && info.size() > 0;
}

QByteArray NodelistStore::read(const QString& domain, const QString& name) const {
  return readWhole(fileFor(domain, name));
}

NodelistBytes NodelistStore::readForEntries(const QString& domain, const QString& name) const {
  return NodelistBytes::readFile(fileFor(domain, name));
}

WriteOutcome NodelistStore::write(const QString& domain, const NodelistIssue& issue,
                                  const QByteArray& bytes) const {
  const QString dir = dirFor(domain);
  // The day is padded to three digits, as the name's shape demands: day 5 of 2024 becomes
  // "2024.005".
  const QString base =
      QString::number(issue.year) + u'.' + QStringLiteral("%1").arg(issue.day, 3, 10, QChar(u'0'));
  // Refuses an issue whose name is not ours (a year without four digits) before anything.
  fileFor(domain, base + QStringLiteral(".nl"));
  if (!QDir().mkpath(dir)) throw FileWriteError(QStringLiteral("cannot create ") + dir);
  QByteArray digest;
  // Ends at the first free name or at one that holds the same bytes. If "2024.005.nl" has other
  // content and "2024.005.1.nl" is free, the bytes go to the latter.
  for (int sequence = 0;; ++sequence) {
    const QString name = sequence == 0
                             ? base + QStringLiteral(".nl")
                             : base + u'.' + QString::number(sequence) + QStringLiteral(".nl");
    const QString path = fileFor(domain, name);
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone; the second test makes such
    // a name count as taken.
    if (info.exists() || info.isSymLink()) {
      // Differing sizes settle it without reading the file. The digest of the new bytes is
      // computed at the first equal size and kept for the later rounds.
      if (info.size() != bytes.size()) continue;
      if (digest.isEmpty()) digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
      const QByteArray held = QCryptographicHash::hash(readWhole(path), QCryptographicHash::Sha256);
      if (digestsEqual(held, digest)) return {name, true};
      continue;
    }
    // Removed before the list appears, so that a stop between the two steps cannot leave the new
    // list beside an index of other content.
    QFile::remove(path + kIndexSuffix);
    AtomicWriteOptions options;
    options.replaceExisting = false;
    writeFileAtomically(path, bytes, options);
    return {name, false};
  }
}

std::optional<NodelistBytes> NodelistStore::readIndex(const QString& domain,
                                                      const QString& name) const {
  QString path;
  try {
    path = fileFor(domain, name) + kIndexSuffix;
  } catch (const ArgumentError&) {
    return std::nullopt;
  }
  // The list read from it keeps its search keys in these bytes: mapped like the list itself.
  try {
    return NodelistBytes::readFile(path);
  } catch (const StateError&) {
    return std::nullopt;
  }
}

void NodelistStore::writeIndex(const QString& domain, const QString& name,
                               const QByteArray& bytes) const {
  const QString path = fileFor(domain, name) + kIndexSuffix;
  // Built under a name of its own, so a reader does not find a half-written index under the final
  // one. A leftover ends in ".part" and is cleared by deleteParts().
  const QString part = path + QStringLiteral(".part");
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    file.close();
    QFile::remove(part);
    throw FileWriteError(QStringLiteral("cannot write ") + part);
  }
  file.close();
  // QFile::rename does not overwrite, so the old index must go first. A reader that comes in
  // between finds none, which readIndex() answers with nothing.
  QFile::remove(path);
  if (!QFile::rename(part, path)) {
    QFile::remove(part);
    throw FileWriteError(QStringLiteral("cannot write ") + path);
  }
}

QStringList NodelistStore::listDomains() const {
  QDir root(_root);
  if (!root.exists()) return {};
  QStringList domains;
  for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (NodelistNetwork::normalizeDomain(name) == name) domains.append(name);
  return domains;
}

QStringList NodelistStore::listFiles(const QString& domain) const {
  QStringList names;
  for (const QFileInfo& info : filesOf(dirFor(domain)))
    if (info.isFile() && isOurName(info.fileName())) names.append(info.fileName());
  // Compares the parsed keys and not the text, so sequence 10 ranks as newer than 9. The
  // dereference relies on the filter above, which lets in only names that have a key.
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return *sortKeyOf(a) > *sortKeyOf(b); });
  return names;
}

bool NodelistStore::quarantine(const QString& domain, const QString& name) const {
  const QString path = fileFor(domain, name);
  if (!QFileInfo::exists(path)) return false;
  QString target = path + QStringLiteral(".bad");
  // Earlier ".bad" files are kept: the number rises until a name is free, and a dangling link
  // counts as taken.
  for (int n = 1; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
    target = path + QStringLiteral(".bad.") + QString::number(n);
  moveFileDurably(path, target);
  QFile::remove(path + kIndexSuffix);
  return true;
}

void NodelistStore::deleteOthers(const QString& domain, const std::optional<QString>& keep) const {
  for (const QFileInfo& info : filesOf(dirFor(domain))) {
    const QString name = info.fileName();
    // The kept list keeps its index too. With no `keep`, all lists, indexes and parts go.
    if (keep && (name == *keep || name == *keep + kIndexSuffix)) continue;
    const bool index = name.endsWith(kIndexSuffix) &&
                       fileShape().match(name.chopped(kIndexSuffix.size())).hasMatch();
    // Tests the bare shape and not isOurName(), so a file such as "2024.000.nl", which listFiles()
    // leaves out, is deleted as well.
    if (index || fileShape().match(name).hasMatch() || name.endsWith(QStringLiteral(".part")))
      QFile::remove(info.filePath());
  }
}

void NodelistStore::deleteParts(const QString& domain) const {
  for (const QFileInfo& info : filesOf(dirFor(domain)))
    if (info.fileName().endsWith(QStringLiteral(".part"))) QFile::remove(info.filePath());
}

void NodelistStore::deleteDomain(const QString& domain) const {
  const QString dir = dirFor(domain);
  const QFileInfo info(dir);
  // A dangling link in the directory's place does not exist for exists(), yet it still has to be
  // removed.
  if (!info.exists() && !info.isSymLink()) return;
  removeTree(dir);
}

}  // namespace lw
