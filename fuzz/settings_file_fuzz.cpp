// Any bytes as the settings file "settings.json": opening never fails but for a file it cannot
// move aside; a file it cannot use is kept whole under the name it reports and the settings start
// empty; a file it uses reads back with the same keys after the settings are written again.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "backend/settings/prefs_backend.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "fuzz/fuzz_input.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) std::abort();
  return f.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  static QTemporaryDir dir(lw::fuzz::scratchPattern());
  const QString path = QDir(dir.path()).filePath(QStringLiteral("settings.json"));
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) QDir(dir.path()).remove(name);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(input.bytes());
  }
  lw::JsonFilePrefsBackend::Opened opened = lw::JsonFilePrefsBackend::open(path);
  if (opened.problem) {
    // The damaged file whole under its new name; nothing under the old one; no settings.
    if (!opened.keptAs || QFile::exists(path) || readAll(*opened.keptAs) != input.bytes() ||
        !opened.backend->keys().isEmpty())
      std::abort();
    return 0;
  }
  if (opened.keptAs) std::abort();
  QStringList keys = opened.backend->keys();
  keys.sort();
  // What was read, written as the file and read again: the same keys.
  QFile::remove(path);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    lw::Json object = lw::Json::object();
    for (const QString& key : keys) object[key.toStdString()] = *opened.backend->find(key);
    f.write(lw::writeJsonUtf8(object));
  }
  lw::JsonFilePrefsBackend::Opened again = lw::JsonFilePrefsBackend::open(path);
  QStringList keysAgain = again.backend->keys();
  keysAgain.sort();
  if (again.problem || keysAgain != keys) std::abort();
  return 0;
}
