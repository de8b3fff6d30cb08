// Regular expressions with ECMAScript meaning over QRegularExpression (PCRE2).
//
// The pattern is rewritten so PCRE2 means what ECMAScript means: `$` only at the very end (or at
// a line terminator in multi-line mode), `^` after any line terminator in multi-line mode, `.`
// stopping at LF, CR, U+2028 and U+2029, `\s`/`\S` as ECMAScript white space (including U+00A0
// and U+FEFF), `\uXXXX` and `\u{...}` escapes, `[^]` and `[]`. `\d`, `\w` and `\b` stay ASCII.
// Subjects are matched through a copy in which each lone surrogate is U+FFFD (same length, so
// offsets hold); captured texts are cut from the original subject.
//
// Compile fixed patterns once: `static const EcmaRegex re(u"..."_s);` inside the function.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace lw {

struct RegexOptions {
  bool caseInsensitive = false;
  bool multiline = false;
  bool dotAll = false;
};

class EcmaMatch {
 public:
  EcmaMatch() = default;
  EcmaMatch(QRegularExpressionMatch match, QString subject)
      : _m(std::move(match)), _subject(std::move(subject)) {}

  bool hasMatch() const { return _m.hasMatch(); }
  explicit operator bool() const { return hasMatch(); }
  // Whether group n took part in the match.
  bool hasCaptured(int n) const { return _m.hasMatch() && _m.capturedStart(n) >= 0; }
  bool hasCaptured(QStringView name) const { return _m.hasMatch() && _m.capturedStart(name) >= 0; }
  // The text of group n; a null QString when the group did not take part.
  QString captured(int n = 0) const;
  QString captured(QStringView name) const;
  qsizetype start(int n = 0) const { return _m.capturedStart(n); }
  qsizetype end(int n = 0) const { return _m.capturedEnd(n); }
  qsizetype length(int n = 0) const { return _m.capturedLength(n); }
  int lastGroup() const { return _m.lastCapturedIndex(); }
  const QString& subject() const { return _subject; }

 private:
  QRegularExpressionMatch _m;
  QString _subject;
};

class EcmaRegex {
 public:
  // Fails with a FormatError naming the pattern when it does not compile.
  explicit EcmaRegex(const QString& pattern, RegexOptions options = {});

  const QString& pattern() const;
  // The first match at or after `from` (UTF-16 index).
  EcmaMatch match(const QString& subject, qsizetype from = 0) const;
  // A match that starts exactly at `from` (ECMAScript's sticky flag).
  EcmaMatch matchAt(const QString& subject, qsizetype from) const;
  // Whether the pattern matches somewhere in the subject (ECMAScript `test`).
  bool test(const QString& subject) const { return match(subject).hasMatch(); }
  // Whether the whole subject matches (as `^(?:pattern)$`).
  bool matchesWhole(const QString& subject) const;
  // Every match, left to right; an empty match moves on by one unit.
  std::vector<EcmaMatch> matchAll(const QString& subject) const;
  // ECMAScript `String.prototype.split(regex)` without captured groups in the result.
  QStringList split(const QString& subject) const;
  // Replaces every match (`replaceAll` with the g flag) by the callback's text.
  QString replaceAll(const QString& subject,
                     const std::function<QString(const EcmaMatch&)>& f) const;
  // Replaces every match by a replacement string with ECMAScript's $1, $<name>, $&, $`, $', $$.
  QString replaceAll(const QString& subject, const QString& replacement) const;
  // Replaces the first match only.
  QString replaceFirst(const QString& subject, const QString& replacement) const;

  // The PCRE2 form of an ECMAScript pattern (exposed for tests).
  static QString translate(const QString& pattern, RegexOptions options);

 private:
  struct Impl;
  std::shared_ptr<Impl> _d;
};

// The subject with every lone surrogate replaced by U+FFFD; the same text when it has none.
QString withoutLoneSurrogates(const QString& text);

// ECMAScript GetSubstitution for one match.
QString expandReplacement(const EcmaMatch& m, const QString& replacement);

}  // namespace lw
