// The 16-bit attribute word of a packed FTN message, the FLAGS kludge and the file list that a
// file-attach netmail carries in its subject.
#pragma once

#include <QString>
#include <QStringList>

namespace lw {

namespace AttrWord {
constexpr int kPrivate = 1;
constexpr int kCrash = 2;
constexpr int kReceived = 4;
constexpr int kSent = 8;
constexpr int kFileAttached = 16;
constexpr int kInTransit = 32;
constexpr int kOrphan = 64;
constexpr int kKillSent = 128;
constexpr int kLocal = 256;
constexpr int kHold = 512;
constexpr int kFileRequest = 2048;
constexpr int kReturnReceiptRequest = 4096;
constexpr int kIsReturnReceipt = 8192;
constexpr int kAuditRequest = 16384;
constexpr int kFileUpdateRequest = 32768;
// The bits an outgoing packed message may carry.
constexpr int kWireMask = 0xFA13;

// The names of the set bits in ascending order, joined by " ".
QString describe(int word);
// describe plus extra flag names (capitalised), after " · " when both are present.
QString describeWith(int word, const QStringList& extraFlags);
int forWire(int word);
int withFlag(int word, int bit, bool on);
bool fileAttached(int word);
}  // namespace AttrWord

// The flag list of a FLAGS kludge: upper-case names, each once, in first-seen order.
class FtnFlags {
 public:
  FtnFlags() = default;
  static FtnFlags parse(const QString& text);
  static const FtnFlags& empty();

  const QStringList& flags() const { return _flags; }
  bool has(const QString& name) const;
  // The attribute bits the listed flags stand for.
  int bits() const;
  // The listed flags that stand for no attribute bit.
  QStringList kludgeOnly() const;
  // The flags an outgoing FLAGS kludge carries: DIR, IMM, CFM first, no bit flags except RRC.
  static QStringList forWire(const QStringList& names);
  // The attribute bit a FLAGS name stands for, or 0.
  static int bitOf(const QString& upperName);

  bool operator==(const FtnFlags& other) const { return _flags == other._flags; }

 private:
  explicit FtnFlags(QStringList flags) : _flags(std::move(flags)) {}
  QStringList _flags;
};

namespace SubjectFileList {
constexpr int kMaxNames = 16;
QStringList parse(const QString& subject);
bool isUsableName(const QString& name);
QString render(const QStringList& names);
}  // namespace SubjectFileList

}  // namespace lw
