// The CRC-16 a nodelist header declares for the rest of its file.
#pragma once

#include <QByteArrayView>
#include <optional>

namespace lw {

// Plain CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
int crc16Xmodem(QByteArrayView bytes);

// CRC-16/XMODEM of the bytes after the first LF, trailing Ctrl-Z and NUL bytes ignored, every line
// end fed as CR LF (a missing last line end included). Nothing when no byte follows the first LF.
// `lineFeeds`, when given, receives the number of LF bytes among those not ignored (the walk
// over the line ends finds them all).
std::optional<int> nodelistCrc16(QByteArrayView bytes, qsizetype* lineFeeds = nullptr);

}  // namespace lw
