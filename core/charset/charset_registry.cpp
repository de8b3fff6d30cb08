/*
 * Chooses a codec by charset name and decodes bytes with it. Registration fills one hash with
 * upper-cased names and aliases, and lookup brings the requested name into the same form before
 * searching. codecFor adds the chain of fallbacks on top of lookup, and decode runs the chosen
 * codec, gathering the warnings of both steps into the returned text. The lookups are const and
 * see just what was registered before them.
 */
#include "core/charset/charset_registry.h"

#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace charset_registry_detail {

CharsetCodecPtr singleByte(const char* name, std::initializer_list<const char*> aliases,
                           const CharsetHigh& high) {
  QStringList list;
  for (const char* a : aliases) list.append(QString::fromLatin1(a));
  return std::make_shared<SingleByteCharsetCodec>(QString::fromLatin1(name), std::move(list), high);
}

}  // namespace charset_registry_detail
}  // namespace

// The order of these calls is the order in which canonicalNames lists the codecs.
CharsetCodecRegistry CharsetCodecRegistry::standard() {
  using charset_registry_detail::singleByte;
  CharsetCodecRegistry r;
  r.registerCodec(std::make_shared<Utf8Codec>());
  r.registerCodec(std::make_shared<AsciiCodec>());
  r.registerCodec(singleByte("CP866", {"+7_FIDO", "+7", "IBM866", "866"}, cp866High()));
  r.registerCodec(singleByte("CP1251", {"WINDOWS-1251", "1251"}, cp1251High()));
  r.registerCodec(singleByte("CP850", {"IBM850", "850"}, cp850High()));
  r.registerCodec(singleByte("CP1125", {"RUSCII", "1125"}, cp1125High()));
  r.registerCodec(singleByte("KOI8-R", {"KOI8R", "KOI8"}, koi8rHigh()));
  r.registerCodec(singleByte("CP437", {"IBM437", "IBMPC", "PC8", "PC-8", "437"}, cp437High()));
  r.registerCodec(singleByte(
      "ISO-8859-1", {"ISO8859-1", "LATIN1", "LATIN-1", "8859-1", "L1", "CP819"}, latin1High()));
  r.registerCodec(
      singleByte("ISO-8859-2", {"ISO8859-2", "LATIN2", "LATIN-2", "8859-2", "L2"}, iso88592High()));
  r.registerCodec(singleByte("ISO-8859-15", {"ISO8859-15", "LATIN9", "LATIN-9", "8859-15", "L9"},
                             iso885915High()));
  r.registerCodec(singleByte("WINDOWS-1252", {"CP1252", "1252"}, cp1252High()));
  return r;
}

void CharsetCodecRegistry::registerCodec(CharsetCodecPtr codec) {
  if (!codec) throw ArgumentError(QStringLiteral("codec: must not be null"));
  const QString key = upperCase(codec->name());
  // Has to be tested before the insert below, which would make the name look known.
  if (!_byName.contains(key)) _canonicalNames.append(codec->name());
  _byName.insert(key, codec);
  for (const QString& alias : codec->aliases()) _byName.insert(upperCase(alias), codec);
}

CharsetCodecPtr CharsetCodecRegistry::lookup(QStringView name) const {
  const QString key = trimView(name).toString().toUpper();
  if (key.isEmpty()) return nullptr;
  // The full name goes first, so a registered name containing a space would win over its first
  // word.
  if (auto it = _byName.constFind(key); it != _byName.constEnd()) return *it;
  qsizetype end = 0;
  while (end < key.size() && !isEcmaWhiteSpace(key[end].unicode())) ++end;
  // Without white space the first word is the whole key, which has just failed.
  if (end == key.size()) return nullptr;
  return _byName.value(key.left(end));
}

CharsetCodecPtr CharsetCodecRegistry::codecFor(const std::optional<QString>& declared,
                                               const QString& fallback,
                                               QStringList* warnings) const {
  CharsetCodecPtr codec;
  if (declared) codec = lookup(*declared);
  if (codec) return codec;
  // This names the fallback as requested, before it is looked up. With the standard codecs,
  // declared "X" and fallback "Y" give "Unknown charset "X", used Y" and then "Unknown fallback
  // charset "Y", used CP866". An empty declared name also warns, while an absent one does not.
  if (declared && warnings)
    warnings->append(QStringLiteral("Unknown charset \"%1\", used %2").arg(*declared, fallback));
  codec = lookup(fallback);
  if (codec) return codec;
  codec = lookup(u"CP866");
  if (!codec) codec = lookup(u"UTF-8");
  if (!codec) throw ArgumentError(QStringLiteral("fallback \"%1\": not registered").arg(fallback));
  if (warnings)
    warnings->append(
        QStringLiteral("Unknown fallback charset \"%1\", used %2").arg(fallback, codec->name()));
  return codec;
}

EncodedText CharsetCodecRegistry::decode(const QByteArray& bytes,
                                         const std::optional<QString>& declared,
                                         const QString& fallback) const {
  QStringList warnings;
  // Runs before the decoding, so remarks on the choice of charset precede the codec's own.
  const CharsetCodecPtr codec = codecFor(declared, fallback, &warnings);
  QString text = codec->decode(bytes, [&warnings](const QString& w) { warnings.append(w); });
  // The stored name is the codec's canonical one, not the declared one: "866" is recorded as
  // "CP866".
  return EncodedText(std::move(text), bytes, codec->name(), std::move(warnings));
}

std::optional<QString> mimeCharsetParameter(const std::optional<QString>& contentType) {
  if (!contentType) return std::nullopt;
  // The value ends at a quote, semicolon or white space, so "text/plain; charset="koi8-r";
  // format=flowed" gives koi8-r. At least one character is required, so charset="" counts as
  // absent. The pattern is compiled once, on first use.
  static const EcmaRegex re(QStringLiteral(R"RE((?:^|;)\s*charset\s*=\s*"?([^";\s]+)"?)RE"),
                            RegexOptions{.caseInsensitive = true});
  const EcmaMatch m = re.match(*contentType);
  if (!m) return std::nullopt;
  return m.captured(1);
}

}  // namespace lw
