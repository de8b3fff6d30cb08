#include "nodelist/nodelist_bytes.h"

#include <QFile>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <sys/stat.h>
#endif

#include "core/runtime/errors.h"

namespace lw {

// Owns what the bytes lie in: a buffer, or a map that it unmaps when the last copy goes.
class NodelistBytes::Held {
 public:
  explicit Held(QByteArray buffer) : _buffer(std::move(buffer)) {}
  Held(void* map, size_t length) : _map(map), _length(length) {}
  ~Held() {
#ifdef Q_OS_UNIX
    if (_map) ::munmap(_map, _length);
#endif
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const char* data() const {
    return _map ? static_cast<const char*>(_map) : _buffer.constData();
  }
  qsizetype size() const {
    return _map ? qsizetype(_length) : _buffer.size();
  }
  bool isMapped() const {
    return _map != nullptr;
  }

 private:
  QByteArray _buffer;
  void* _map = nullptr;
  size_t _length = 0;
};

namespace {
namespace nodelist_bytes_detail {

// A read-only map of the whole open file, its pages read in at once; null when it is not a
// regular file with bytes in it or the system refuses the map.
void* mapWhole(QFile& file, size_t* length) {
#ifdef Q_OS_UNIX
  struct stat info {};
  if (::fstat(file.handle(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      quint64(info.st_size) > quint64(std::numeric_limits<qint32>::max()))
    return nullptr;
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  // The pages are entered in one call rather than a fault each.
  flags |= MAP_POPULATE;
#endif
  void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, flags, file.handle(), 0);
  if (map == MAP_FAILED) return nullptr;
  *length = size_t(info.st_size);
  return map;
#else
  Q_UNUSED(file);
  Q_UNUSED(length);
  return nullptr;
#endif
}

}  // namespace nodelist_bytes_detail
}  // namespace

NodelistBytes::NodelistBytes(QByteArray buffer)
    : NodelistBytes(std::make_shared<const Held>(std::move(buffer))) {}

NodelistBytes::NodelistBytes(std::shared_ptr<const Held> held)
    : _held(std::move(held)), _data(_held->data()), _size(_held->size()) {}

NodelistBytes NodelistBytes::readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    throw StateError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                     file.errorString());
  size_t length = 0;
  if (void* map = nodelist_bytes_detail::mapWhole(file, &length))
    return NodelistBytes(std::make_shared<const Held>(map, length));
  QByteArray buffer = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw StateError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                     file.errorString());
  return NodelistBytes(std::move(buffer));
}

bool NodelistBytes::isMapped() const {
  return _held && _held->isMapped();
}

}  // namespace lw
