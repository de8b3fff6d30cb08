// The subject wire probe of the composer: renders the FTN wire form of the message being written
// (without writing anything), measures the encoded subject against the 71 bytes of a packed
// message's subject field and names the charset the message will travel in. The memo renders
// again only when one of the inputs changed, since the screen asks at every keystroke.
#pragma once

#include <QString>
#include <optional>

#include "core/compose/compose_template.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class CharsetCodec;

// The field size of a packed message's subject.
inline constexpr int kSubjectWireBytes = 71;

struct SubjectWireOverflow {
  // Bytes of the encoded subject.
  qsizetype byteLength = 0;
  QString charsetName;
  friend bool operator==(const SubjectWireOverflow&, const SubjectWireOverflow&) = default;
};

struct ComposeWireVerdict {
  // None when the subject fits.
  std::optional<SubjectWireOverflow> overflow;
  // The codec the message will be written in, and its CHRS identifier ("CP866", "UTF-8").
  QString charsetName;
  QString chrsIdentifier;
  // The charset asked for by the answered message was used.
  bool tookPreferredCharset = false;
  friend bool operator==(const ComposeWireVerdict&, const ComposeWireVerdict&) = default;
};

// What the probe depends on, taken from its nine inputs: the body as typed (without UUE parts),
// the group (netmail or not, name, charset override), omitSignature, the parent charset to follow
// (none when not followed), sendUtf8, the server (default charset, primary address, sender name),
// the trimmed subject, the template and the trimmed To name.
struct ComposeProbeInput {
  QString body;
  bool netmail = false;
  QString groupName;
  std::optional<QString> groupCharsetOverride;
  bool omitSignature = false;
  std::optional<QString> parentCharset;
  bool sendUtf8 = false;
  QString serverDefaultCharset;
  std::optional<FtnAddress> primaryAddress;
  QString fromName;
  QString subject;
  ComposeTemplate composeTemplate;
  QString toName;

  static ComposeProbeInput of(const QString& body, const Group& group, bool omitSignature,
                              const std::optional<QString>& parentCharset, bool sendUtf8,
                              const ServerConfig& server, const QString& subject,
                              const ComposeTemplate& composeTemplate, const QString& toName);
  // The group's charset override unless it is blank, else the server's default charset, as the
  // sender chooses it.
  QString configuredCharset() const;
  friend bool operator==(const ComposeProbeInput&, const ComposeProbeInput&) = default;
};

// The first word of the codec's CHRS value: "CP866", "UTF-8".
QString chrsIdentifier(const CharsetCodec& codec);

ComposeWireVerdict composeWireProbe(const ComposeProbeInput& input);
ComposeWireVerdict composeWireProbe(const QString& body, const Group& group, bool omitSignature,
                                    const std::optional<QString>& parentCharset, bool sendUtf8,
                                    const ServerConfig& server, const QString& subject,
                                    const ComposeTemplate& composeTemplate, const QString& toName);

// The subject's error text for an overflow: "Subject too long to send: <n> bytes in <charset> —
// the FTN field holds 71"; none when the subject fits.
std::optional<QString> composeSubjectOverflowText(const ComposeWireVerdict& verdict,
                                                  const AppLocalizations& texts);

// "Will be sent as <CHRS id>, the charset of the message you are replying to (the group's is
// <id>)": only when the verdict took the preferred charset, a parent charset is followed, the
// verdict's charset is that charset and it differs from the configured one (the group's override,
// else the server's default, by canonical name).
std::optional<QString> composeCharsetNote(const ComposeWireVerdict& verdict,
                                          const ComposeProbeInput& input,
                                          const AppLocalizations& texts);

// The screen's memo: the input last used and its verdict.
class ComposeWireProbeMemo {
 public:
  const ComposeWireVerdict& verdictFor(const ComposeProbeInput& input);
  // Keeps `verdict`, rendered elsewhere for `input`, as if verdictFor had rendered it.
  void remember(ComposeProbeInput input, ComposeWireVerdict verdict);
  // How many times the probe rendered.
  int renders() const { return _renders; }

 private:
  std::optional<ComposeProbeInput> _input;
  ComposeWireVerdict _verdict;
  int _renders = 0;
};

}  // namespace lw
