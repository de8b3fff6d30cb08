// Folders and files that only their owner may read: the spool holds packets with their
// passwords and the mail of the user, like the rest of the data directory.
#pragma once

#include <QFileDevice>
#include <QString>

namespace lw {

constexpr QFileDevice::Permissions kPrivateFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFileMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the folder `path` with every missing folder above it, each created private (0700), and
// takes the group and other permissions from `path` itself when it existed already. False when
// a folder cannot be made.
bool makePrivateFolders(const QString& path);

// Takes the group and other permissions from `root` and from every folder and file under it, at
// any depth; links are neither followed nor changed, and a permission its owner took away is not
// given back. An entry that cannot be changed is passed over. Nothing when `root` is missing.
void makeTreePrivate(const QString& root);

}  // namespace lw
