/*
 * Predicts the charset and subject size of a message still being typed by rendering it in memory.
 * ComposeProbeInput::of flattens the group, server and template into plain values,
 * composeWireProbe renders them and reduces the result to a verdict, and the two text functions
 * turn that verdict into what the user reads. ComposeWireProbeMemo compares whole inputs, so
 * anything new the probe comes to depend on has to become a field of ComposeProbeInput, or a stale
 * verdict would be returned.
 */
#include "backend/compose/compose_wire_probe.h"

#include <utility>

#include "backend/l10n/app_localizations.h"
#include "core/charset/wire_charset.h"
#include "core/model/wire_identity.h"
#include "core/render/gateway_footers.h"
#include "ftn/wire_text.h"

namespace lw {

// Values derived from the server, such as the sender name, are worked out here, so two inputs
// compare equal when the outcome is the same even if unrelated server settings changed. Without an
// identity the primary address stays empty.
ComposeProbeInput ComposeProbeInput::of(const QString& body, const Group& group, bool omitSignature,
                                        const std::optional<QString>& parentCharset, bool sendUtf8,
                                        const ServerConfig& server, const QString& subject,
                                        const ComposeTemplate& composeTemplate,
                                        const QString& toName) {
  ComposeProbeInput in;
  in.body = body;
  in.netmail = group.kind() == GroupKind::netmail;
  in.groupName = group.name();
  in.groupCharsetOverride = group.charsetOverride();
  in.omitSignature = omitSignature;
  in.parentCharset = parentCharset;
  in.sendUtf8 = sendUtf8;
  in.serverDefaultCharset = server.defaultCharset();
  if (server.identity()) in.primaryAddress = server.identity()->primary();
  in.fromName = composeFromName(server);
  in.subject = subject;
  in.composeTemplate = composeTemplate;
  in.toName = toName;
  return in;
}

QString ComposeProbeInput::configuredCharset() const {
  // The lw:: prefix is required: inside the member the bare name finds the member itself, which
  // takes no arguments.
  return lw::configuredCharset(groupCharsetOverride, serverDefaultCharset);
}

QString chrsIdentifier(const CharsetCodec& codec) {
  return canonicalChrs(codec).section(u' ', 0, 0);
}

ComposeWireVerdict composeWireProbe(const ComposeProbeInput& input) {
  const CharsetRequest request = replyCharsetRequest(input.configuredCharset(), input.netmail,
                                                     input.parentCharset, input.sendUtf8);
  // The message is addressed to its own sender. A server without an identity gets a fixed address,
  // so the probe can answer before the server is fully set up.
  const FtnAddress address = input.primaryAddress.value_or(FtnAddress(2, 0, 0));
  OutgoingMessage::Fields f;
  f.from = address;
  f.to = address;
  f.fromName = input.fromName;
  f.toName = input.toName;
  f.subject = input.subject;
  f.body = withComposeSignature(input.body, input.composeTemplate, input.omitSignature);
  // Fixed values: the probe only measures.
  f.writtenAt = NaiveDateTime(2026, 1, 1);
  f.msgId = FtnMsgId(QStringLiteral("probe"), QStringLiteral("0"));
  if (!input.netmail) f.area = input.groupName;
  f.attrs = 0;
  f.charset = request.charset;
  f.utf8IsPolicy = request.utf8IsPolicy;
  f.preferredCharset = request.preferred;
  f.utf8Fallback = !input.netmail;
  f.origin = input.composeTemplate.composeOrigin();
  f.pid = appWireIdent();
  f.tearline = appWireIdent();
  const WireRender wire = renderWire(OutgoingMessage(std::move(f)));

  ComposeWireVerdict verdict;
  // The verdict takes names out of the codec and keeps no reference to it, so it can outlive this
  // render.
  const CharsetCodec& codec = *wire.codec();
  verdict.charsetName = codec.name();
  verdict.chrsIdentifier = chrsIdentifier(codec);
  // Netmail asks for the answered message's charset outright rather than as a preference.
  const bool askedForParent = input.netmail && input.parentCharset && !request.preferred &&
                              request.charset == *input.parentCharset;
  // Two ways count as following the parent: the renderer took the preferred charset, or netmail
  // requested it directly and the codec finally used bears its name. A render that ended in
  // another codec counts as not followed.
  verdict.tookPreferredCharset = wire.selection().followsPreferred() ||
                                 (askedForParent && codec.name() == *input.parentCharset);
  // Bytes are counted, not characters, and 71 still fits. Forty Cyrillic letters take 40 bytes in
  // CP866 but 80 in UTF-8, so the same subject can fit or overflow depending on the codec chosen
  // above.
  const qsizetype bytes = wireSubjectBytes(wire.subject(), codec);
  if (bytes > kSubjectWireBytes) verdict.overflow = SubjectWireOverflow{bytes, codec.name()};
  return verdict;
}

ComposeWireVerdict composeWireProbe(const QString& body, const Group& group, bool omitSignature,
                                    const std::optional<QString>& parentCharset, bool sendUtf8,
                                    const ServerConfig& server, const QString& subject,
                                    const ComposeTemplate& composeTemplate, const QString& toName) {
  return composeWireProbe(ComposeProbeInput::of(body, group, omitSignature, parentCharset, sendUtf8,
                                                server, subject, composeTemplate, toName));
}

std::optional<QString> composeSubjectOverflowText(const ComposeWireVerdict& verdict,
                                                  const AppLocalizations& texts) {
  if (!verdict.overflow) return std::nullopt;
  return texts.composeSubjectOverflow(verdict.overflow->byteLength, verdict.overflow->charsetName,
                                      kSubjectWireBytes);
}

std::optional<QString> composeCharsetNote(const ComposeWireVerdict& verdict,
                                          const ComposeProbeInput& input,
                                          const AppLocalizations& texts) {
  if (!verdict.tookPreferredCharset || !input.parentCharset) return std::nullopt;
  if (verdict.charsetName != *input.parentCharset) return std::nullopt;
  const QString configured = input.configuredCharset();
  // The lookup maps the configured name to the codec's own name, so another spelling of the same
  // charset doesn't trigger the note. A name the registry doesn't know is compared and shown as
  // written.
  const CharsetCodecPtr codec = standardWireCharsets().lookup(configured);
  const QString configuredName = codec ? codec->name() : configured;
  if (verdict.charsetName == configuredName) return std::nullopt;
  return texts.composeCharsetFromParent(verdict.chrsIdentifier,
                                        codec ? chrsIdentifier(*codec) : configured);
}

const ComposeWireVerdict& ComposeWireProbeMemo::verdictFor(const ComposeProbeInput& input) {
  // The returned reference points into the memo and its content changes with the next render or
  // remember, so a caller that needs the verdict longer has to copy it.
  if (_input && *_input == input) return _verdict;
  // The verdict is computed before the input is stored. If the probe throws, the old input still
  // stands beside its old verdict.
  _verdict = composeWireProbe(input);
  _input = input;
  ++_renders;
  return _verdict;
}

// The caller must pass a verdict that belongs to this very input, as nothing here checks it. The
// next verdictFor with an equal input returns it without rendering.
void ComposeWireProbeMemo::remember(ComposeProbeInput input, ComposeWireVerdict verdict) {
  _input = std::move(input);
  _verdict = std::move(verdict);
  ++_renders;
}

}  // namespace lw
