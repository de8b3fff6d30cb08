// Shared content from other applications, without a window: the share channel to the native
// host, the drain that takes the waiting pieces one at a time, the cleaning of shared text, its
// subject, the order of the echo areas to post into and the subject fitted to the wire.
//
// The channel "net.kesrel.larkwing/share" carries two calls: "shared" (host to program: content
// is waiting) and "consumeShare" (program to host: one waiting piece as a map of "text",
// "imagePath" and "subject", each a string or null; nothing when none waits).
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"

namespace lw {

inline constexpr const char* kShareChannelName = "net.kesrel.larkwing/share";

// The program's side of the share channel.
class ShareChannel {
 public:
  virtual ~ShareChannel() = default;
  // The handler of the host's calls (by method name; each is answered with nothing); an empty
  // handler removes it.
  virtual void setCallHandler(std::function<void(const QString& method)> handler) = 0;
  // "consumeShare": one waiting piece, removed from the host; none when nothing waits. Fails
  // with an Error when the host lacks the call or reports a platform error.
  virtual QCoro::Task<std::optional<QVariantMap>> consumeShare() = 0;
};

// This desktop has no native host on the channel: no call ever arrives and nothing ever waits.
class DesktopShareChannel : public ShareChannel {
 public:
  void setCallHandler(std::function<void(const QString& method)> handler) override;
  QCoro::Task<std::optional<QVariantMap>> consumeShare() override;

 private:
  std::function<void(const QString&)> _handler;
};

// One piece of shared content; a key that is null or not a string is absent.
struct SharedContent {
  std::optional<QString> text;
  std::optional<QString> imagePath;
  std::optional<QString> subject;

  static SharedContent of(const std::optional<QVariantMap>& answer);
  // Whether there is anything to open: a non-empty image path or text.
  bool usable() const;
};

// Drains the channel: at most one drain at a time; a "shared" call during a drain makes it take
// one more pass instead of starting another.
//
// States: idle → consuming (again clear ⇄ again set) → idle.
//   drain() while idle enters consuming; while consuming it sets again and returns at once.
//   Each pass clears again, takes one piece (and after a piece waits for the end of the frame);
//   the drain ends after a pass that took nothing while again stayed clear, or when the owner
//   is no longer shown; consuming is cleared also when a step fails.
// Invariants (assertInvariants() checks them):
//   1. again is only set while consuming.
class ShareDrain : public std::enable_shared_from_this<ShareDrain> {
 public:
  struct Steps {
    std::function<bool()> shown;
    // Takes one piece; true when one was taken (and opened).
    std::function<QCoro::Task<bool>()> takeOne;
    std::function<QCoro::Task<>()> endOfFrame;
  };
  explicit ShareDrain(Steps steps) : _steps(std::move(steps)) {}

  QCoro::Task<> drain();
  bool consuming() const { return _consuming; }
  bool again() const { return _again; }

 private:
  void assertInvariants() const;

  Steps _steps;
  bool _consuming = false;
  bool _again = false;
};

// The text as it goes into the body: line ends as "\n", leading decoration removed from every
// line, trimmed.
QString cleanSharedText(const QString& text);
// The subject of shared text: the offered subject (cleaned, not trimmed) when it has any
// character other than white space, else the cleaned text, through deriveSubject.
QString sharedTextSubject(const std::optional<QString>& offered, const QString& cleanedText);
// The subject of a shared image: as for text, but an empty cleaned text gives the image file's
// name.
QString sharedImageSubject(const std::optional<QString>& offered, const QString& cleanedText,
                           const QString& imagePath);

// The rows of the echo dialog: only echo areas, the preselected one first, then by
// compareGroups.
QList<Group> shareGroupRows(QList<Group> groups, std::optional<qint64> preselected);

// The subject fitted to the 71 bytes of an FTN subject: unchanged without a server or for a
// server that is not FTN; otherwise folded and cut in the group's wire charset when the subject
// and body encode cleanly in it, else measured in UTF-8.
QString fitSubjectToWire(const std::optional<ServerConfig>& server, const Group& group,
                         const QString& subject, const QString& body);

}  // namespace lw
