// The CRC-16 a nodelist header declares for the rest of its file.
#pragma once

#include <QByteArrayView>
#include <optional>
#include <span>

namespace lw {

// Plain CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
int crc16Xmodem(QByteArrayView bytes);

// CRC-16/XMODEM of the bytes after the first LF, trailing Ctrl-Z and NUL bytes ignored, every line
// end fed as CR LF (a missing last line end included). Nothing when no byte follows the first LF.
std::optional<int> nodelistCrc16(QByteArrayView bytes);

// The same when the caller has found the line ends already (the parse): `bareLineFeeds` are the
// positions, in order, of the LFs that follow no CR (or at least all of them after the first
// line; any in the first line or the ignored tail change nothing).
std::optional<int> nodelistCrc16(QByteArrayView bytes, std::span<const qsizetype> bareLineFeeds);

}  // namespace lw
