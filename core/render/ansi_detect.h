// Telling ANSI art from plain text, and cleaning it down to the sequences the screen interprets.
#pragma once

#include <QString>

namespace lw {

// The cleaned text of `normalizeAnsi` and what it holds.
struct AnsiScan {
  QString text;
  bool hasSgr = false;      // a colour sequence was kept
  bool positioned = false;  // the cursor moves in a way that rules out rejoining broken rows
};

// Whether an ESC "[" with at most 64 digits or ";" and then "m" occurs before the first Ctrl-Z.
bool looksAnsi(const QString& text);
// Keeps only ESC "[" sequences of digits and ";" (at most 64) with the finals m A-H J K f s u;
// drops every other escape, ends at Ctrl-Z, turns CR and CR LF into LF and other control
// characters (tab and LF aside) into U+FFFD.
AnsiScan normalizeAnsi(const QString& text);

}  // namespace lw
