// The diagnostics log: the newest 100 failures of start-up, the window and uploads, kept in
// memory only, and the report the log screen copies to the clipboard.
//
//   DiagnosticsLog::install()   once per process: Qt's critical and fatal messages and every
//                               uncaught error are recorded too (and still reported as before)
//   DiagnosticsLog::record()    appends "HH:mm:ss <text>" (local time), keeping the newest 100
//   DiagnosticsLog::lines()     a copy, oldest first
//   diagnosticsReport()         version, platform, time, the recorded lines and the sync log
//
// Recording is safe from any thread (Qt's message handler and the uncaught-error handler can be
// called on worker threads); the program records from the user-interface thread.
#pragma once

#include <QString>
#include <QStringList>

namespace lw {

class Clock;

class DiagnosticsLog {
 public:
  DiagnosticsLog() = delete;

  static constexpr int maxLines = 100;
  // The word that marks messages of the Qt toolkit: "qt: <message>".
  static constexpr const char* toolkitPrefix = "qt";

  static void install();
  static bool isInstalled();
  static void record(const QString& text);
  static QStringList lines();

  // For tests: the clock the time stamps come from (the system clock when null), and emptying.
  static void setClockForTesting(const Clock* clock);
  static void clearForTesting();
};

// The text for the clipboard, each line ended by "\n":
//   LarkwingZireze 0.1.20+102
//   <os name> <os version>
//   generated <local time, ISO 8601 extended with milliseconds, no zone>
//
//   --- errors (<n>) ---
//   <each diagnostics line>
//
//   --- sync log (<m>) ---
//   <each given line>
QString diagnosticsReport(const QStringList& syncLogLines);

}  // namespace lw
