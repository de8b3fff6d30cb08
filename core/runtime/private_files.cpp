/*
 * Limits folders and files to their owner, both while creating folders and across an existing
 * tree. makePrivateFolders climbs to the nearest existing folder and then creates the missing ones
 * from the top down; makeTreePrivate walks everything below a root.
 */
#include "core/runtime/private_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace lw {

namespace {
namespace private_files_detail {

constexpr QFileDevice::Permissions kGroupAndOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The owner's bits only; the user bits Qt reports beside them go too.
void keepOwnerBits(const QFileInfo& info) {
  const QFileDevice::Permissions now = info.permissions();
  if ((now & kGroupAndOther) == 0) return;
  // Masks the current mode instead of setting a fixed one: 0550 becomes 0500, not 0700.
  const QFileDevice::Permissions owner =
      now & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile::setPermissions(info.filePath(), owner);
}

}  // namespace private_files_detail
}  // namespace

using namespace private_files_detail;

bool makePrivateFolders(const QString& path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  QStringList missing;
  QString at = clean;
  while (!QFileInfo(at).isDir()) {
    // exists() follows links, so a link whose target is gone shows up only through isSymLink().
    if (QFileInfo(at).exists() || QFileInfo(at).isSymLink()) return false;
    // Prepending puts parents first, since mkdir makes one level at a time.
    missing.prepend(at);
    const QString parent = QFileInfo(at).absolutePath();
    if (parent == at) return false;
    at = parent;
  }
  if (missing.isEmpty()) {
    const QFileInfo info(clean);
    if (!info.isSymLink()) keepOwnerBits(info);
    return true;
  }
  // A failed mkdir still counts when the folder is there by now, perhaps made by another process.
  for (const QString& folder : missing)
    if (!QDir().mkdir(folder, kPrivateFolderMode) && !QFileInfo(folder).isDir()) return false;
  return true;
}

void makeTreePrivate(const QString& root) {
  const QFileInfo top(root);
  if (top.isSymLink() || !top.isDir()) return;
  keepOwnerBits(top);
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    // Setting permissions through a link would change its target, which may lie outside the tree.
    if (info.isSymLink()) continue;
    keepOwnerBits(info);
  }
}

}  // namespace lw
