// The charset registry: every codec under its canonical name and its aliases, the decoding entry
// point that never fails on an unknown name, and the charset parameter of a Content-Type value.
// Each user builds its own registry with CharsetCodecRegistry::standard(); it holds no shared
// state.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "core/charset/charset_codecs.h"
#include "core/charset/encoded_text.h"

namespace lw {

class CharsetCodecRegistry {
 public:
  CharsetCodecRegistry() = default;

  // The twelve codecs of the program: UTF-8, ASCII, CP866, CP1251, CP850, CP1125, KOI8-R, CP437,
  // ISO-8859-1, ISO-8859-2, ISO-8859-15 and WINDOWS-1252, with their aliases.
  static CharsetCodecRegistry standard();

  // Adds a codec under its upper-cased name and aliases (replacing earlier entries of those
  // names); a name not seen before is appended to canonicalNames.
  void registerCodec(CharsetCodecPtr codec);

  // The codec of a name (trimmed, case ignored); failing that, of its first whitespace-separated
  // word, so a CHRS value such as "CP866 2" finds CP866. Null for an unknown or empty name.
  CharsetCodecPtr lookup(QStringView name) const;

  // Decodes with the declared charset, or the fallback when none is declared or it is unknown,
  // collecting the registry's and the codec's warnings. The fallback falls back to CP866, then
  // UTF-8; fails with an ArgumentError only when neither is registered.
  EncodedText decode(const QByteArray& bytes, const std::optional<QString>& declared,
                     const QString& fallback) const;
  // The codec decode chooses for a declared charset and a fallback, adding the warnings of the
  // choice to `warnings` when given; the same ArgumentError when there is none.
  CharsetCodecPtr codecFor(const std::optional<QString>& declared, const QString& fallback,
                           QStringList* warnings = nullptr) const;

  // The canonical names in registration order (a copy).
  QStringList canonicalNames() const { return _canonicalNames; }

 private:
  QHash<QString, CharsetCodecPtr> _byName;
  QStringList _canonicalNames;
};

// The value of the charset parameter of a Content-Type header value, as received (quotes dropped,
// case kept); nothing when absent. The parameter must open the value or follow a ";".
std::optional<QString> mimeCharsetParameter(const std::optional<QString>& contentType);

}  // namespace lw
