// The charset an outgoing reply asks for.
#pragma once

#include <QString>
#include <optional>

namespace lw {

class CharsetRequest {
 public:
  CharsetRequest(QString charset, bool utf8IsPolicy, std::optional<QString> preferred = {})
      : _charset(std::move(charset)), _utf8IsPolicy(utf8IsPolicy),
        _preferred(std::move(preferred)) {}

  // The charset to configure for the outgoing message.
  const QString& charset() const { return _charset; }
  // A UTF-8 request stays UTF-8 even for seven-bit text.
  bool utf8IsPolicy() const { return _utf8IsPolicy; }
  // A charset to prefer when it carries the text.
  const std::optional<QString>& preferred() const { return _preferred; }

  bool operator==(const CharsetRequest& other) const {
    return _charset == other._charset && _utf8IsPolicy == other._utf8IsPolicy &&
           _preferred == other._preferred;
  }

 private:
  QString _charset;
  bool _utf8IsPolicy;
  std::optional<QString> _preferred;
};

// `followOriginal` is set for netmail replies, `evidence` is the answered message's charset.
// Following with sendUtf8: UTF-8 as policy. Following with evidence: the evidence (the configured
// charset instead of UTF-8 or ASCII), not as policy. Not following, with evidence other than
// ASCII: the configured charset, preferring the evidence. Otherwise the configured charset.
CharsetRequest replyCharsetRequest(const QString& configured, bool followOriginal,
                                   const std::optional<QString>& evidence, bool sendUtf8);

}  // namespace lw
