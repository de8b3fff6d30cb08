/*
 * Builds SMTP recipients from folder paths and names by plain string work, keeping no state
 * between calls. Both netmail forms share one builder for the domain labels but differ in the
 * local part and in how the domain ends. The echo form instead takes its prefix and delimiter from
 * the folder's namespace. An absent result means that no address can be formed, so a caller has to
 * test for it before sending.
 */
#include "imap/recipient_codec.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/render/gateway_footers.h"

namespace lw {

namespace {
namespace recipient_codec_detail {

constexpr qsizetype kMaxLocalPart = 64;

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// The dot is in the set, so dots pass this filter and localPart has to tidy them afterwards.
bool allowedInLocalPart(QChar c) {
  return isAsciiAlnum(c) || QStringView(u"!#$%&'*+-/=?^_`{|}~.").contains(c);
}

bool hasControlCharacter(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

// The domain labels of a netmail address: [p<point>] f<node> n<net> z<zone>.
QStringList addressLabels(const FtnAddress& address) {
  // The zone must be present here; both callers return before this when it is missing. Point 4,
  // node 3, net 2, zone 1 gives p4, f3, n2, z1.
  QStringList labels;
  if (address.hasPoint()) labels.append(u'p' + QString::number(*address.point()));
  labels.append(u'f' + QString::number(address.node()));
  labels.append(u'n' + QString::number(address.net()));
  labels.append(u'z' + QString::number(*address.zone()));
  return labels;
}

}  // namespace recipient_codec_detail
}  // namespace

bool isEchoFolder(const QString& folderPath, const ImapFolderLayout& layout) {
  if (layout.dialect() == ImapDialect::larkwing)
    return echoRecipient(folderPath, layout).has_value();
  if (folderPath.trimmed().isEmpty()) return false;
  if (folderPath.toUpper() == QStringLiteral("INBOX")) return false;
  if (recipient_codec_detail::hasControlCharacter(folderPath)) return false;
  // The split keeps empty parts, so a leading, trailing or doubled delimiter refuses the folder:
  // with "/" as delimiter, "a//b" gives "a", "" and "b".
  for (const QString& part : folderPath.split(*layout.delim())) {
    if (part.isEmpty()) return false;
  }
  return true;
}

std::optional<QString> echoRecipient(const QString& folderPath, const ImapFolderLayout& layout) {
  const std::optional<ImapNamespace> ns = layout.namespaceOf(folderPath);
  if (!ns) return std::nullopt;
  // With prefix "Echo/" and delimiter "/", "Echo/fido/a/b" gives fido, a and b. The first is the
  // network; the rest are joined again, so a tag may itself hold the delimiter.
  QStringList segments = folderPath.mid(ns->prefix().size()).split(*ns->delim());
  if (segments.size() < 2) return std::nullopt;
  const QString network = segments.takeFirst();
  const QString tag = fidogateUnescape(segments.join(*ns->delim()));
  // A delimiter straight after the prefix gives two segments with an empty network, which the size
  // test above lets through.
  if (network.isEmpty() || tag.isEmpty()) return std::nullopt;
  return network + u'.' + tag + QStringLiteral("@echo.ftn");
}

std::optional<QString> netmailRecipient(const std::optional<FtnAddress>& address,
                                        const QString& name) {
  if (!address || !address->zone()) return std::nullopt;
  QStringList labels = recipient_codec_detail::addressLabels(*address);
  labels.append(address->domain().value_or(QStringLiteral("fidonet")));
  labels.append(QStringLiteral("ftn"));
  return localPart(name) + u'@' + labels.join(u'.');
}

std::optional<QString> synchronetEchoRecipient(const QString& code, const QString& host) {
  if (!isImapSubCode(code)) return std::nullopt;
  return QStringLiteral("sub:") + code + u'@' + host;
}

std::optional<QString> synchronetNetmailRecipient(const std::optional<FtnAddress>& address,
                                                  const QString& name) {
  if (!address || !address->zone()) return std::nullopt;
  QStringList labels = recipient_codec_detail::addressLabels(*address);
  // The address's own domain is ignored here and no "ftn" label follows, unlike in
  // netmailRecipient.
  labels.append(QStringLiteral("fidonet"));
  return synchronetLocalPart(name) + u'@' + labels.join(u'.');
}

QMap<QString, QString> imapSubCodes(const Json& transportData) {
  QMap<QString, QString> codes;
  if (!transportData.is_object()) return codes;
  const auto stored = transportData.find("imapSubCodes");
  if (stored == transportData.end() || !stored->is_object()) return codes;
  for (const auto& [key, value] : stored->items()) {
    // A bad entry is skipped by itself, so it costs one folder its code and leaves the others
    // usable.
    if (!value.is_string()) continue;
    const QString code = jsonToString(value);
    if (isImapSubCode(code)) codes.insert(QString::fromStdString(key), code);
  }
  return codes;
}

bool isImapSubCode(const QString& code) {
  if (code.isEmpty() || code.size() > 64) return false;
  for (QChar c : code) {
    if (!recipient_codec_detail::isAsciiAlnum(c) && c != u'.' && c != u'_' && c != u'-')
      return false;
  }
  return true;
}

QString localPart(const QString& name) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  static const QRegularExpression dots(QStringLiteral("\\.\\.+"));
  QString text = name.trimmed();
  // White space must become dots before the filter runs, since the filter would drop it and glue
  // the words together.
  text.replace(blanks, QStringLiteral("."));
  QString kept;
  kept.reserve(text.size());
  for (QChar c : text) {
    if (recipient_codec_detail::allowedInLocalPart(c)) kept.append(c);
  }
  // Dots are merged after the filter because dropping a character can bring two together: "A ( B"
  // becomes "A.(.B", then "A..B", then "A.B". After the merge, one removal at each end is enough.
  kept.replace(dots, QStringLiteral("."));
  if (kept.startsWith(u'.')) kept.remove(0, 1);
  if (kept.endsWith(u'.')) kept.chop(1);
  if (kept.isEmpty()) return QStringLiteral("user");
  return kept.left(recipient_codec_detail::kMaxLocalPart);
}

// Every other character ends a run and empty runs are not stored, so "a-b  c" becomes "a.b.c".
QString synchronetLocalPart(const QString& name) {
  QStringList runs;
  QString run;
  for (QChar c : name) {
    if (recipient_codec_detail::isAsciiAlnum(c)) {
      run.append(c);
    } else if (!run.isEmpty()) {
      runs.append(run);
      run.clear();
    }
  }
  // The last run has no separator after it to store it in the loop.
  if (!run.isEmpty()) runs.append(run);
  const QString joined = runs.join(u'.');
  if (joined.isEmpty()) return QStringLiteral("_");
  return joined.left(recipient_codec_detail::kMaxLocalPart);
}

}  // namespace lw
