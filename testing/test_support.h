// Small helpers shared by the test binaries.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace lw::testing {

// The checkout's top folder (set by CTest; falls back to the compiled-in path).
QString sourceDir();

// True when a test must fail rather than skip for a missing peer program.
bool requirePeers();

// Full path of a peer program on PATH or in the usual system folders; empty when missing.
QString findProgram(const QString& name);

// The file's bytes, or "<missing>" when it cannot be read (so a comparison names the case).
QByteArray fileBytesOrMissing(const QString& path);

// `n` bytes of a fixed pseudo-random pattern: the same for the same seed, different between seeds.
QByteArray patternBytes(int n, int seed);

}  // namespace lw::testing
