// Small helpers shared by the test binaries.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace lw::testing {

// The checkout's top folder (set by CTest; falls back to the compiled-in path).
QString sourceDir();

// True when a test must fail rather than skip for a missing peer program.
bool requirePeers();

// Full path of a peer program on PATH or in the usual system folders; empty when missing.
QString findProgram(const QString& name);

}  // namespace lw::testing
