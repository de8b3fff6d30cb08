// Merging the single-packet bundles that wait in the outbound spool into a few larger bundles
// before a binkp session. Files that cannot be merged pass through unchanged.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>

namespace lw {

// The level of a coalescing log line; the caller maps it onto its own log.
enum class CoalesceLogLevel { debug, info, warning, error };
QString name(CoalesceLogLevel level);                            // "CoalesceLogLevel.info"
CoalesceLogLevel coalesceLogLevelFromName(const QString& name);  // ArgumentError when unknown

using CoalesceLog = std::function<void(CoalesceLogLevel, const QString&)>;

// One waiting outbound file: its name in the server's spool folder and its content.
struct OutboundSpoolFile {
  QString filename;
  QByteArray bytes;

  friend bool operator==(const OutboundSpoolFile&, const OutboundSpoolFile&) = default;
};

// One file to offer, held in memory, with the waiting files it stands for.
struct CoalescedOutboundFile {
  QString name;  // offered under this name: the (first) source's file name
  QByteArray bytes;
  qint64 timestamp = 0;      // file time offered, Unix seconds: 0 for a file passed on unchanged
  QList<qsizetype> sources;  // indexes into the input list, in queue order

  friend bool operator==(const CoalescedOutboundFile&, const CoalescedOutboundFile&) = default;
};

namespace outbound_coalescing {
inline constexpr qint64 kMaxMembers = 8192;
inline constexpr qint64 kMaxBundleBytes = 8 * 1024 * 1024;
inline constexpr qint64 kCallBudget = 64 * 1024 * 1024;
inline constexpr qint64 kFileBudget = 32 * 1024 * 1024;
}  // namespace outbound_coalescing

// Runs of single-packet bundles merged into bundles of at most 8,192 members and 8 MiB (a first
// member alone may be larger), members with equal base names never in one bundle; everything
// else passed on as it is, in queue order. Never fails on a bad file. The same input gives the
// same output, byte for byte.
QList<CoalescedOutboundFile> coalesceOutbound(const QList<OutboundSpoolFile>& files,
                                              const CoalesceLog& log);

// The file time offered for a merged bundle: CRC-32 of its bytes masked to 31 bits, 1 instead of 0.
qint64 bundleResumeTimestamp(QByteArrayView archive);

}  // namespace lw
