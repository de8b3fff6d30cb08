/*
 * Maps each setting to a key of a PrefsBackend and gives it a type, a default and in some cases a
 * range. The getters go through typed readers that yield nothing for a missing value or one of
 * another JSON type, and then apply the default. The setters return the task of their writes.
 * Upload credentials take another path: after useSecretStore() they live in _secretValues and the
 * secret store instead of the settings file. exportAll() and importAll() work on raw keys, so a
 * getter can meet values that its setter would not have written.
 */
#include "backend/settings/prefs_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ports/secret_store.h"
#include "core/runtime/async.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace prefs_store_detail {

const QString kPostimagesApiKey = QStringLiteral("pichosting_postimages_api_key");
const QString kImagebanClientId = QStringLiteral("pichosting_imageban_client_id");
const QString kImagebanSecretKey = QStringLiteral("pichosting_imageban_secret_key");
const QString kUploadHistory = QStringLiteral("upload_history");
const QString kLaunchTarget = QStringLiteral("launch_target");
// Holds a bare group id; launchTarget() reads it only when kLaunchTarget gives no target, and
// setLaunchTarget() removes it.
const QString kLaunchGroup = QStringLiteral("launch_group");

// Both text sizes share these bounds but treat a value outside them differently: textSize() clamps
// it, bodyTextSize() drops it.
constexpr int kMinTextSize = 12;
constexpr int kMaxTextSize = 28;
constexpr int kDatePatternLimit = 64;
constexpr qsizetype kUploadHistoryLimit = 100;
constexpr qsizetype kBlockedSendersLimit = 500;

// The position in this table is the numeric value of ReplyReMode, so the order must stay in step
// with that enum. The texts are what the settings hold; changing one makes stored choices read as
// off.
constexpr std::array<const char*, 4> kReplyReNames = {"off", "plain", "numeric", "strip"};

// perId("lastread_", 5) gives "lastread_5". clearReadingPositions() finds these keys again by
// their prefix, so a new prefix for a reading position has to be added there as well.
QString perId(const char* prefix, qint64 id) {
  return QLatin1StringView(prefix) + QString::number(id);
}

// Waits for every task, in order; each was started (and its value made visible) by the caller.
QCoro::Task<> all(std::vector<QCoro::Task<>> tasks) {
  // If a task fails, its exception leaves the loop and the later tasks are no longer waited for,
  // although their writes were already started. An empty list gives a task that finishes without
  // writing, which callers use for "nothing to do".
  for (auto& task : tasks) co_await std::move(task);
}

// An empty array counts as a string list; a single item of another type makes the whole array
// fail.
bool isStringList(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& item : value)
    if (!item.is_string()) return false;
  return true;
}

// A number outside the range of int gives the fallback and is not cut down: 4294967297 would
// otherwise turn into 1.
int toIntOr(std::optional<qint64> value, int fallback) {
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    return fallback;
  return int(*value);
}

}  // namespace prefs_store_detail
}  // namespace

// Without a backend the settings live in memory and are gone with the store.
PrefsStore::PrefsStore() : PrefsStore(std::make_shared<MemoryPrefsBackend>()) {}
PrefsStore::PrefsStore(std::shared_ptr<PrefsBackend> backend) : _backend(std::move(backend)) {}
PrefsStore::~PrefsStore() = default;

// useSecretStore() moves exactly these keys, exportAll() leaves them out unless asked, and
// importAll() sends their texts through setCredential(). A new credential must be listed here to
// get the same treatment.
const QStringList& PrefsStore::credentialKeys() {
  static const QStringList keys = {prefs_store_detail::kPostimagesApiKey,
                                   prefs_store_detail::kImagebanClientId,
                                   prefs_store_detail::kImagebanSecretKey};
  return keys;
}

// ---- Typed reads -------------------------------------------------------------------------------

std::optional<bool> PrefsStore::getBool(const QString& key) const {
  const Json* v = _backend->find(key);
  // A value of another type reads like a missing one, so the caller's default applies: neither the
  // number 1 nor the text "true" is a boolean here.
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<qint64> PrefsStore::getInt(const QString& key) const {
  const Json* v = _backend->find(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // The JSON library parses non-negative integers as unsigned, and both kinds pass the test above.
  // A value beyond the signed range would turn negative in the conversion below, so it reads as
  // missing.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<double> PrefsStore::getDouble(const QString& key) const {
  const Json* v = _backend->find(key);
  // Integers are refused: a hand-written 1 gives nothing, while the 1.0 that setDouble() stores is
  // accepted.
  if (!v || !v->is_number_float()) return std::nullopt;
  return v->get<double>();
}

std::optional<QString> PrefsStore::getString(const QString& key) const {
  const Json* v = _backend->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return jsonToString(*v);
}

QStringList PrefsStore::getStringList(const QString& key) const {
  QStringList out;
  const Json* v = _backend->find(key);
  if (!v || !v->is_array()) return out;
  // Items that are not strings are skipped one by one, so ["a", 5, "b"] gives "a" and "b". An
  // empty result does not tell a missing key from an empty list; spellCheckLanguages() therefore
  // checks for the key itself.
  for (const Json& item : *v)
    if (item.is_string()) out << jsonToString(item);
  return out;
}

// Choices are stored by enumerator name, not by number, so reordering an enum is harmless while
// renaming an enumerator loses the stored choice. A name that is not known gives the fallback.
template <typename E>
E PrefsStore::enumValue(const QString& key, E fallback) const {
  const auto text = getString(key);
  if (!text) return fallback;
  return tryEnumFromName<E>(*text).value_or(fallback);
}

// ---- Look --------------------------------------------------------------------------------------

AppLanguageChoice PrefsStore::language() const {
  return enumValue(QStringLiteral("language"), AppLanguageChoice::system);
}
QCoro::Task<> PrefsStore::setLanguage(AppLanguageChoice value) {
  return _backend->setString(QStringLiteral("language"), enumName(value));
}
WendrickThemeKind PrefsStore::theme() const {
  return enumValue(QStringLiteral("theme"), WendrickThemeKind::white);
}
QCoro::Task<> PrefsStore::setTheme(WendrickThemeKind value) {
  return _backend->setString(QStringLiteral("theme"), enumName(value));
}
std::optional<QString> PrefsStore::customTheme() const {
  return getString(QStringLiteral("custom_theme"));
}
QCoro::Task<> PrefsStore::setCustomTheme(std::optional<QString> json) {
  return setOptionalString(QStringLiteral("custom_theme"), std::move(json));
}
int PrefsStore::textSize() const {
  // Unset gives 18, 5 gives 12 and 40 gives 28. The setter stores its argument unchecked, so this
  // clamp is what keeps the range.
  const int size = prefs_store_detail::toIntOr(getInt(QStringLiteral("textsize")), 18);
  return std::clamp(size, prefs_store_detail::kMinTextSize, prefs_store_detail::kMaxTextSize);
}
QCoro::Task<> PrefsStore::setTextSize(int value) {
  return _backend->setInt(QStringLiteral("textsize"), value);
}
std::optional<int> PrefsStore::bodyTextSize() const {
  const auto size = getInt(QStringLiteral("body_textsize"));
  // Out of range counts as unset instead of being clamped: 40 gives nothing. The comparison is
  // made on the 64-bit value, before it is narrowed to int.
  if (!size || *size < prefs_store_detail::kMinTextSize || *size > prefs_store_detail::kMaxTextSize)
    return std::nullopt;
  return int(*size);
}
QCoro::Task<> PrefsStore::setBodyTextSize(std::optional<int> value) {
  // Removing the key is how "no size of its own" is stored; bodyTextSize() then returns nothing.
  if (!value) return _backend->remove(QStringLiteral("body_textsize"));
  return _backend->setInt(QStringLiteral("body_textsize"), *value);
}
BodyFont PrefsStore::bodyFont() const {
  return enumValue(QStringLiteral("body_font"), BodyFont::bundledMono);
}
QCoro::Task<> PrefsStore::setBodyFont(BodyFont value) {
  return _backend->setString(QStringLiteral("body_font"), enumName(value));
}
QString PrefsStore::bodyFontFamily() const {
  return getString(QStringLiteral("body_font_family")).value_or(QString());
}
QCoro::Task<> PrefsStore::setBodyFontFamily(const QString& value) {
  return _backend->setString(QStringLiteral("body_font_family"), value);
}
HeaderLabelStyle PrefsStore::headerLabelStyle() const {
  return enumValue(QStringLiteral("header_label_style"), HeaderLabelStyle::regular);
}
QCoro::Task<> PrefsStore::setHeaderLabelStyle(HeaderLabelStyle value) {
  return _backend->setString(QStringLiteral("header_label_style"), enumName(value));
}
bool PrefsStore::groupListCompact() const {
  return getBool(QStringLiteral("group_list_compact")).value_or(false);
}
QCoro::Task<> PrefsStore::setGroupListCompact(bool value) {
  return _backend->setBool(QStringLiteral("group_list_compact"), value);
}
bool PrefsStore::groupCountersShowRead() const {
  return getBool(QStringLiteral("group_counters_read")).value_or(false);
}
QCoro::Task<> PrefsStore::setGroupCountersShowRead(bool value) {
  return _backend->setBool(QStringLiteral("group_counters_read"), value);
}
DateStyle PrefsStore::dateStyle() const {
  return enumValue(QStringLiteral("date_style"), DateStyle::dayMonth);
}
QCoro::Task<> PrefsStore::setDateStyle(DateStyle value) {
  return _backend->setString(QStringLiteral("date_style"), enumName(value));
}

QString PrefsStore::datePattern(const QString& key, const QString& fallback) const {
  const auto stored = getString(key);
  if (!stored) return fallback;
  // Trimming and cutting are repeated on reading because importAll() and a hand-edited file can
  // supply a pattern that never went through setDatePattern().
  const QString pattern = trimText(*stored);
  if (pattern.isEmpty()) return fallback;
  return pattern.left(prefs_store_detail::kDatePatternLimit);
}
QCoro::Task<> PrefsStore::setDatePattern(const QString& key, const QString& value) {
  const QString pattern = trimText(value);
  // A blank pattern removes the key, so the next read gives the built-in pattern. A longer text
  // keeps its first 64 characters.
  if (pattern.isEmpty()) return _backend->remove(key);
  return _backend->setString(key, pattern.left(prefs_store_detail::kDatePatternLimit));
}
QString PrefsStore::listDatePattern() const {
  return datePattern(QStringLiteral("list_date_pattern"), QStringLiteral("dd/MM/yy HH:mm"));
}
QCoro::Task<> PrefsStore::setListDatePattern(const QString& value) {
  return setDatePattern(QStringLiteral("list_date_pattern"), value);
}
QString PrefsStore::headerDatePattern() const {
  return datePattern(QStringLiteral("header_date_pattern"), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}
QCoro::Task<> PrefsStore::setHeaderDatePattern(const QString& value) {
  return setDatePattern(QStringLiteral("header_date_pattern"), value);
}
std::optional<double> PrefsStore::splitListFraction() const {
  return getDouble(QStringLiteral("split_list_fraction"));
}
QCoro::Task<> PrefsStore::setSplitListFraction(std::optional<double> value) {
  if (!value) return _backend->remove(QStringLiteral("split_list_fraction"));
  return _backend->setDouble(QStringLiteral("split_list_fraction"), *value);
}
std::optional<double> PrefsStore::splitListFractionVertical() const {
  return getDouble(QStringLiteral("split_list_fraction_v"));
}
QCoro::Task<> PrefsStore::setSplitListFractionVertical(std::optional<double> value) {
  if (!value) return _backend->remove(QStringLiteral("split_list_fraction_v"));
  return _backend->setDouble(QStringLiteral("split_list_fraction_v"), *value);
}

// ---- Start-up ----------------------------------------------------------------------------------

bool PrefsStore::onboardingDone() const {
  return getBool(QStringLiteral("onboarding_done")).value_or(false);
}
QCoro::Task<> PrefsStore::setOnboardingDone(bool) {
  return _backend->setBool(QStringLiteral("onboarding_done"), true);
}
bool PrefsStore::ugcTermsAccepted() const {
  return getBool(QStringLiteral("ugc_terms_accepted")).value_or(false);
}
QCoro::Task<> PrefsStore::setUgcTermsAccepted(bool) {
  return _backend->setBool(QStringLiteral("ugc_terms_accepted"), true);
}
std::optional<LaunchTarget> PrefsStore::launchTarget() const {
  if (auto target = LaunchTarget::tryParse(getString(prefs_store_detail::kLaunchTarget)))
    return target;
  // Reached when the newer key is missing or does not parse: a stored group id of 7 then reads as
  // group 7, while 0 and negative ids are ignored.
  const auto legacy = getInt(prefs_store_detail::kLaunchGroup);
  if (legacy && *legacy >= 1) return LaunchTarget::group(*legacy);
  return std::nullopt;
}
QCoro::Task<> PrefsStore::setLaunchTarget(std::optional<LaunchTarget> value) {
  std::vector<QCoro::Task<>> writes;
  writes.push_back(value ? _backend->setString(prefs_store_detail::kLaunchTarget, value->encode())
                         : _backend->remove(prefs_store_detail::kLaunchTarget));
  // The older key goes in both cases. If it stayed after the target was cleared, launchTarget()
  // would fall back to it and bring back a group the user no longer chose.
  writes.push_back(_backend->remove(prefs_store_detail::kLaunchGroup));
  return prefs_store_detail::all(std::move(writes));
}

// ---- Exchanges ---------------------------------------------------------------------------------

bool PrefsStore::sendImmediately() const {
  return getBool(QStringLiteral("send_immediately")).value_or(true);
}
QCoro::Task<> PrefsStore::setSendImmediately(bool value) {
  return _backend->setBool(QStringLiteral("send_immediately"), value);
}
bool PrefsStore::confirmLinks() const {
  return getBool(QStringLiteral("confirm_links")).value_or(true);
}
QCoro::Task<> PrefsStore::setConfirmLinks(bool value) {
  return _backend->setBool(QStringLiteral("confirm_links"), value);
}
bool PrefsStore::scheduleEnabled() const {
  return getBool(QStringLiteral("schedule_enabled")).value_or(false);
}
QCoro::Task<> PrefsStore::setScheduleEnabled(bool value) {
  return _backend->setBool(QStringLiteral("schedule_enabled"), value);
}
int PrefsStore::syncIntervalMinutes() const {
  // A damaged or restored value outside the settings screen's range reads as its nearest bound:
  // an interval of 0 or below must never reach the scheduler.
  return std::clamp(
      prefs_store_detail::toIntOr(getInt(QStringLiteral("sync_interval_minutes")), 30), 1, 1440);
}
QCoro::Task<> PrefsStore::setSyncIntervalMinutes(int value) {
  return _backend->setInt(QStringLiteral("sync_interval_minutes"), value);
}
int PrefsStore::retryIntervalMinutes() const {
  // Unlike the sync interval, this is returned without clamping; an unset value or one too large
  // for int reads as 0.
  return prefs_store_detail::toIntOr(getInt(QStringLiteral("retry_interval_minutes")), 0);
}
QCoro::Task<> PrefsStore::setRetryIntervalMinutes(int value) {
  return _backend->setInt(QStringLiteral("retry_interval_minutes"), value);
}
bool PrefsStore::backgroundSyncEnabled() const {
  return getBool(QStringLiteral("background_sync_enabled")).value_or(false);
}
QCoro::Task<> PrefsStore::setBackgroundSyncEnabled(bool value) {
  return _backend->setBool(QStringLiteral("background_sync_enabled"), value);
}
bool PrefsStore::notificationsEnabled() const {
  return notificationsEnabledExplicit().value_or(false);
}
std::optional<bool> PrefsStore::notificationsEnabledExplicit() const {
  // Keeps "never set" apart from "switched off"; notificationsEnabled() folds both into false.
  return getBool(QStringLiteral("notifications_enabled"));
}
QCoro::Task<> PrefsStore::setNotificationsEnabled(bool value) {
  return _backend->setBool(QStringLiteral("notifications_enabled"), value);
}
int PrefsStore::purgePeriodHours() const {
  return prefs_store_detail::toIntOr(getInt(QStringLiteral("purge_period")), 12);
}
QCoro::Task<> PrefsStore::setPurgePeriodHours(int value) {
  return _backend->setInt(QStringLiteral("purge_period"), value);
}
std::optional<std::chrono::hours> PrefsStore::purgePeriod() const {
  const int hours = purgePeriodHours();
  // Negative hours mean no period at all, while 0 is a real period of zero hours. Unset gives 12
  // hours through purgePeriodHours().
  if (hours < 0) return std::nullopt;
  return std::chrono::hours(hours);
}
bool PrefsStore::logShowDebug() const {
  return getBool(QStringLiteral("log_show_debug")).value_or(false);
}
QCoro::Task<> PrefsStore::setLogShowDebug(bool value) {
  return _backend->setBool(QStringLiteral("log_show_debug"), value);
}

// ---- Reading -----------------------------------------------------------------------------------

MessageSortMode PrefsStore::sortMode() const {
  return enumValue(QStringLiteral("sortby"), MessageSortMode::thread);
}
QCoro::Task<> PrefsStore::setSortMode(MessageSortMode value) {
  return _backend->setString(QStringLiteral("sortby"), enumName(value));
}
bool PrefsStore::sortDescending() const {
  return getBool(QStringLiteral("sortorder")).value_or(false);
}
QCoro::Task<> PrefsStore::setSortDescending(bool value) {
  return _backend->setBool(QStringLiteral("sortorder"), value);
}
bool PrefsStore::showRead() const {
  return getBool(QStringLiteral("showread")).value_or(true);
}
QCoro::Task<> PrefsStore::setShowRead(bool value) {
  return _backend->setBool(QStringLiteral("showread"), value);
}
GroupEntryAnchor PrefsStore::entryAnchor() const {
  return enumValue(QStringLiteral("entry_anchor"), GroupEntryAnchor::firstNew);
}
QCoro::Task<> PrefsStore::setEntryAnchor(GroupEntryAnchor value) {
  return _backend->setString(QStringLiteral("entry_anchor"), enumName(value));
}
MessagesLayout PrefsStore::layout() const {
  return enumValue(QStringLiteral("layouttype"), MessagesLayout::automatic);
}
QCoro::Task<> PrefsStore::setLayout(MessagesLayout value) {
  return _backend->setString(QStringLiteral("layouttype"), enumName(value));
}
MessageCounterPlacement PrefsStore::messageCounterPlacement() const {
  // Any text under the newer key settles the matter, even an unknown name, which reads as bottom.
  // The older switch is looked at only when no such text exists.
  if (getString(QStringLiteral("message_counter_placement")))
    return enumValue(QStringLiteral("message_counter_placement"), MessageCounterPlacement::bottom);
  const auto legacy = getBool(QStringLiteral("message_counter"));
  // Comparing the optional with false is true only for a stored false; an unset switch therefore
  // gives bottom, the same as a stored true.
  return legacy == false ? MessageCounterPlacement::off : MessageCounterPlacement::bottom;
}
QCoro::Task<> PrefsStore::setMessageCounterPlacement(MessageCounterPlacement value) {
  return _backend->setString(QStringLiteral("message_counter_placement"), enumName(value));
}
bool PrefsStore::replyToSelf() const {
  return getBool(QStringLiteral("reply_to_self")).value_or(false);
}
QCoro::Task<> PrefsStore::setReplyToSelf(bool value) {
  return _backend->setBool(QStringLiteral("reply_to_self"), value);
}
bool PrefsStore::repairMojibake() const {
  return getBool(QStringLiteral("repair_mojibake")).value_or(false);
}
QCoro::Task<> PrefsStore::setRepairMojibake(bool value) {
  return _backend->setBool(QStringLiteral("repair_mojibake"), value);
}
bool PrefsStore::expandedHeader() const {
  return getBool(QStringLiteral("expanded_header")).value_or(false);
}
QCoro::Task<> PrefsStore::setExpandedHeader(bool value) {
  return _backend->setBool(QStringLiteral("expanded_header"), value);
}
bool PrefsStore::pinHeader() const {
  return getBool(QStringLiteral("pin_header")).value_or(false);
}
QCoro::Task<> PrefsStore::setPinHeader(bool value) {
  return _backend->setBool(QStringLiteral("pin_header"), value);
}
bool PrefsStore::ansiArt() const {
  return getBool(QStringLiteral("ansi_art")).value_or(true);
}
QCoro::Task<> PrefsStore::setAnsiArt(bool value) {
  return _backend->setBool(QStringLiteral("ansi_art"), value);
}
bool PrefsStore::reflowBody() const {
  return getBool(QStringLiteral("reflow_body")).value_or(false);
}
QCoro::Task<> PrefsStore::setReflowBody(bool value) {
  return _backend->setBool(QStringLiteral("reflow_body"), value);
}
bool PrefsStore::messageFooterBand() const {
  return getBool(QStringLiteral("message_footer_band")).value_or(true);
}
QCoro::Task<> PrefsStore::setMessageFooterBand(bool value) {
  return _backend->setBool(QStringLiteral("message_footer_band"), value);
}
bool PrefsStore::processUue() const {
  return getBool(QStringLiteral("process_uue")).value_or(true);
}
QCoro::Task<> PrefsStore::setProcessUue(bool value) {
  return _backend->setBool(QStringLiteral("process_uue"), value);
}
bool PrefsStore::showInlineImages() const {
  return getBool(QStringLiteral("show_images_inline")).value_or(false);
}
QCoro::Task<> PrefsStore::setShowInlineImages(bool value) {
  return _backend->setBool(QStringLiteral("show_images_inline"), value);
}

// ---- Composing ---------------------------------------------------------------------------------

ReplyReMode PrefsStore::replyRe() const {
  const auto text = getString(QStringLiteral("reply_re"));
  if (!text) return ReplyReMode::off;
  // The index of the matching name is the mode: "numeric" stands at index 2 and gives
  // ReplyReMode(2). Unknown text falls through to off.
  for (size_t i = 0; i < prefs_store_detail::kReplyReNames.size(); ++i)
    if (*text == QLatin1StringView(prefs_store_detail::kReplyReNames[i])) return ReplyReMode(i);
  return ReplyReMode::off;
}
QCoro::Task<> PrefsStore::setReplyRe(ReplyReMode value) {
  // The mode is used as an index without a check, so each ReplyReMode value needs its entry in the
  // table.
  return _backend->setString(QStringLiteral("reply_re"),
                             QLatin1StringView(prefs_store_detail::kReplyReNames[size_t(value)]));
}
bool PrefsStore::replyInParentCharset() const {
  return getBool(QStringLiteral("reply_in_parent_charset")).value_or(true);
}
QCoro::Task<> PrefsStore::setReplyInParentCharset(bool value) {
  return _backend->setBool(QStringLiteral("reply_in_parent_charset"), value);
}
bool PrefsStore::quoteUnwrap() const {
  return getBool(QStringLiteral("quote_unwrap")).value_or(true);
}
QCoro::Task<> PrefsStore::setQuoteUnwrap(bool value) {
  return _backend->setBool(QStringLiteral("quote_unwrap"), value);
}
int PrefsStore::wrapLineSize() const {
  return prefs_store_detail::toIntOr(getInt(QStringLiteral("wrap_line_size")), 72);
}
QCoro::Task<> PrefsStore::setWrapLineSize(int value) {
  return _backend->setInt(QStringLiteral("wrap_line_size"), value);
}
int PrefsStore::overquotingThreshold() const {
  const int value =
      prefs_store_detail::toIntOr(getInt(QStringLiteral("overquoting_level_threshold")), 4);
  // Zero and negative levels read as the default 4 and not as the nearest bound; a stored 1 is
  // kept.
  return value <= 0 ? 4 : value;
}
QCoro::Task<> PrefsStore::setOverquotingThreshold(int value) {
  return _backend->setInt(QStringLiteral("overquoting_level_threshold"), value);
}
OverquotingAction PrefsStore::overquotingAction() const {
  return enumValue(QStringLiteral("overquoting_action"), OverquotingAction::ask);
}
QCoro::Task<> PrefsStore::setOverquotingAction(OverquotingAction value) {
  return _backend->setString(QStringLiteral("overquoting_action"), enumName(value));
}
bool PrefsStore::composeSwipeAnimation() const {
  return getBool(QStringLiteral("compose_swipe_animation")).value_or(true);
}
QCoro::Task<> PrefsStore::setComposeSwipeAnimation(bool value) {
  return _backend->setBool(QStringLiteral("compose_swipe_animation"), value);
}
bool PrefsStore::composeFooterExpanded() const {
  return getBool(QStringLiteral("compose_footer_expanded")).value_or(false);
}
QCoro::Task<> PrefsStore::setComposeFooterExpanded(bool value) {
  return _backend->setBool(QStringLiteral("compose_footer_expanded"), value);
}
QCoro::Task<> PrefsStore::setComposeFreeEdit(bool value) {
  return _backend->setBool(QStringLiteral("compose_free_edit"), value);
}
bool PrefsStore::spellCheck() const {
  return getBool(QStringLiteral("spell_check")).value_or(true);
}
QCoro::Task<> PrefsStore::setSpellCheck(bool value) {
  return _backend->setBool(QStringLiteral("spell_check"), value);
}
std::optional<QStringList> PrefsStore::spellCheckLanguages() const {
  // The key is tested first so that "never chosen" gives nothing, while a deliberately empty
  // choice gives an empty list.
  if (!_backend->get(QStringLiteral("spell_check_languages"))) return std::nullopt;
  return getStringList(QStringLiteral("spell_check_languages"));
}
QCoro::Task<> PrefsStore::setSpellCheckLanguages(std::optional<QStringList> value) {
  if (!value) return _backend->remove(QStringLiteral("spell_check_languages"));
  return _backend->setStringList(QStringLiteral("spell_check_languages"), *value);
}
QStringList PrefsStore::spellLearnedWords() const {
  return getStringList(QStringLiteral("spell_learned_words"));
}
QCoro::Task<> PrefsStore::learnSpellWord(const QString& word) {
  const QString trimmed = trimText(word);
  QStringList words = spellLearnedWords();
  // Words are compared in lower case but stored as typed: with "Qt" already learned, "qt" is not
  // added again.
  const QString folded = lowerCase(trimmed);
  const bool known = std::any_of(words.begin(), words.end(),
                                 [&](const QString& w) { return lowerCase(w) == folded; });
  // A blank or known word gives a finished task and leaves the settings untouched, so no save is
  // started.
  if (trimmed.isEmpty() || known) return prefs_store_detail::all({});
  words << trimmed;
  return _backend->setStringList(QStringLiteral("spell_learned_words"), words);
}
QCoro::Task<> PrefsStore::forgetSpellWord(const QString& word) {
  QStringList words = spellLearnedWords();
  // Removal is exact, unlike the comparison in learnSpellWord(): "qt" does not remove "Qt", so the
  // word must be passed as spellLearnedWords() lists it. The list is written back even when
  // nothing matched.
  words.removeAll(word);
  return _backend->setStringList(QStringLiteral("spell_learned_words"), words);
}

// ---- Uploads -----------------------------------------------------------------------------------

UploadHostKind PrefsStore::uploadHost() const {
  return enumValue(QStringLiteral("pichosting"), UploadHostKind::catbox);
}
QCoro::Task<> PrefsStore::setUploadHost(UploadHostKind value) {
  return _backend->setString(QStringLiteral("pichosting"), enumName(value));
}
QString PrefsStore::uploadCustomUrl() const {
  return getString(QStringLiteral("pichosting_custom_url")).value_or(QString());
}
QCoro::Task<> PrefsStore::setUploadCustomUrl(const QString& value) {
  return _backend->setString(QStringLiteral("pichosting_custom_url"), value);
}

QString PrefsStore::credential(const QString& key) const {
  if (_secrets) {
    auto it = _secretValues.constFind(key);
    // An empty cached text also counts as an answer. After a credential is cleared, the empty
    // value is returned here without looking into the settings file.
    if (it != _secretValues.constEnd()) return *it;
  }
  // Reached without a secret store, or when the store gave no value for this key; with nothing in
  // the file either, the result is empty.
  return getString(key).value_or(QString());
}

// The arguments are taken by value because this coroutine still uses them after its first
// suspension, when a caller's references could be gone.
QCoro::Task<> PrefsStore::setCredential(QString key, QString value) {
  if (!_secrets) {
    co_await _backend->setString(key, value);
    co_return;
  }
  // A local copy of the pointer keeps the secret store alive until the awaited calls are done.
  auto secrets = _secrets;
  // The cache changes before the first wait, so credential() returns the new value as soon as the
  // call has been made.
  _secretValues.insert(key, value);
  // The file is touched only if it still holds the key; otherwise each change of a credential
  // would cost a needless save of the settings.
  auto removal = _backend->get(key) ? _backend->remove(key) : prefs_store_detail::all({});
  try {
    // Clearing a credential deletes its entry in the secret store instead of writing an empty one.
    if (value.isEmpty()) {
      co_await secrets->remove(key);
    } else {
      co_await secrets->write(key, value);
    }
  } catch (...) {
    // Like a failed settings-file save: reported here, since most callers do not wait.
    reportUncaught(QStringLiteral("upload credential ") + key, std::current_exception());
    // Rethrown after the report, so a caller that does wait for the task sees the failure as well.
    throw;
  }
  co_await std::move(removal);
}

QString PrefsStore::uploadPostimagesApiKey() const {
  return credential(prefs_store_detail::kPostimagesApiKey);
}
QCoro::Task<> PrefsStore::setUploadPostimagesApiKey(const QString& value) {
  return setCredential(prefs_store_detail::kPostimagesApiKey, value);
}
QString PrefsStore::uploadImagebanClientId() const {
  return credential(prefs_store_detail::kImagebanClientId);
}
QCoro::Task<> PrefsStore::setUploadImagebanClientId(const QString& value) {
  return setCredential(prefs_store_detail::kImagebanClientId, value);
}
QString PrefsStore::uploadImagebanSecretKey() const {
  return credential(prefs_store_detail::kImagebanSecretKey);
}
QCoro::Task<> PrefsStore::setUploadImagebanSecretKey(const QString& value) {
  return setCredential(prefs_store_detail::kImagebanSecretKey, value);
}

// Must finish before the secret store is in use: until _secrets is set below, credential() and
// setCredential() go on working with the settings file.
QCoro::Task<> PrefsStore::useSecretStore(std::shared_ptr<SecretStore> secrets) {
  QHash<QString, QString> values;
  for (const QString& key : credentialKeys()) {
    const auto inFile = getString(key);
    auto stored = co_await secrets->read(key);
    if (inFile && !inFile->isEmpty()) {
      // The settings file still has it (written while no secure store was usable): move it.
      co_await secrets->write(key, *inFile);
      stored = *inFile;
    }
    // A key found in neither place gets no cache entry, so credential() gives an empty text for
    // it.
    if (stored) values.insert(key, *stored);
  }
  // The switch comes after all reads and writes have succeeded. If one of them throws, the store
  // keeps using the settings file, from which nothing has been removed yet.
  _secrets = std::move(secrets);
  _secretValues = std::move(values);
  // Removed only after the secret store has the values. If the program stops in between, a
  // credential is in both places and the next call moves it again. An empty text in the file was
  // not copied but is removed here too.
  for (const QString& key : credentialKeys())
    if (_backend->get(key)) co_await _backend->remove(key);
}

QStringList PrefsStore::uploadHistory() const {
  return getStringList(prefs_store_detail::kUploadHistory);
}
QCoro::Task<> PrefsStore::addUploadHistory(const QString& entry) {
  QStringList history = uploadHistory();
  // New entries go to the end, so the list runs from oldest to newest and the loop below drops the
  // oldest: adding to 100 entries removes the first one. Equal entries are not merged.
  history << entry;
  while (history.size() > prefs_store_detail::kUploadHistoryLimit) history.removeFirst();
  return _backend->setStringList(prefs_store_detail::kUploadHistory, history);
}

// ---- Nodelists, scoring, blocked senders -------------------------------------------------------

int PrefsStore::nodelistCheckHours() const {
  return prefs_store_detail::toIntOr(getInt(QStringLiteral("nodelist_check_hours")), 0);
}
QCoro::Task<> PrefsStore::setNodelistCheckHours(int value) {
  return _backend->setInt(QStringLiteral("nodelist_check_hours"), value);
}
NodelistHistorySite PrefsStore::nodelistHistorySite() const {
  return enumValue(QStringLiteral("nodelist_history_site"), NodelistHistorySite::communitySite);
}
QCoro::Task<> PrefsStore::setNodelistHistorySite(NodelistHistorySite value) {
  return _backend->setString(QStringLiteral("nodelist_history_site"), enumName(value));
}
QString PrefsStore::nodelistHistoryCustomUrl() const {
  return getString(QStringLiteral("nodelist_history_custom_url")).value_or(QString());
}
QCoro::Task<> PrefsStore::setNodelistHistoryCustomUrl(const QString& value) {
  return _backend->setString(QStringLiteral("nodelist_history_custom_url"), value);
}
bool PrefsStore::scoringEnabled() const {
  return getBool(QStringLiteral("scoring_enabled")).value_or(true);
}
QCoro::Task<> PrefsStore::setScoringEnabled(bool value) {
  return _backend->setBool(QStringLiteral("scoring_enabled"), value);
}
bool PrefsStore::scoringSkipNegative() const {
  return getBool(QStringLiteral("scoring_skip_negative")).value_or(true);
}
QCoro::Task<> PrefsStore::setScoringSkipNegative(bool value) {
  return _backend->setBool(QStringLiteral("scoring_skip_negative"), value);
}
ScoreUnreadAction PrefsStore::scoringUnreadAction() const {
  return enumValue(QStringLiteral("scoring_unread_action"), ScoreUnreadAction::ask);
}
QCoro::Task<> PrefsStore::setScoringUnreadAction(ScoreUnreadAction value) {
  return _backend->setString(QStringLiteral("scoring_unread_action"), enumName(value));
}
QStringList PrefsStore::blockedSenders() const {
  return getStringList(QStringLiteral("blocked_senders"));
}
QCoro::Task<> PrefsStore::setBlockedSenders(const QStringList& lines) {
  // When there are too many lines the last 500 stay: of 503 lines the first three are dropped. The
  // lines are stored as given, without being decoded.
  QStringList kept = lines;
  while (kept.size() > prefs_store_detail::kBlockedSendersLimit) kept.removeFirst();
  return _backend->setStringList(QStringLiteral("blocked_senders"), kept);
}

// ---- Volume keys -------------------------------------------------------------------------------

bool PrefsStore::volumeNav() const {
  return getBool(QStringLiteral("volume_nav")).value_or(true);
}
QCoro::Task<> PrefsStore::setVolumeNav(bool value) {
  return _backend->setBool(QStringLiteral("volume_nav"), value);
}
bool PrefsStore::volumePageScroll() const {
  return getBool(QStringLiteral("volume_page_scroll")).value_or(true);
}
QCoro::Task<> PrefsStore::setVolumePageScroll(bool value) {
  return _backend->setBool(QStringLiteral("volume_page_scroll"), value);
}
VolumeNavAction PrefsStore::volumeShortUp() const {
  return enumValue(QStringLiteral("volume_short_up"), VolumeNavAction::prevArticle);
}
QCoro::Task<> PrefsStore::setVolumeShortUp(VolumeNavAction value) {
  return _backend->setString(QStringLiteral("volume_short_up"), enumName(value));
}
VolumeNavAction PrefsStore::volumeShortDown() const {
  return enumValue(QStringLiteral("volume_short_down"), VolumeNavAction::nextUnread);
}
QCoro::Task<> PrefsStore::setVolumeShortDown(VolumeNavAction value) {
  return _backend->setString(QStringLiteral("volume_short_down"), enumName(value));
}
VolumeNavAction PrefsStore::volumeLongUp() const {
  return enumValue(QStringLiteral("volume_long_up"), VolumeNavAction::firstArticle);
}
VolumeNavAction PrefsStore::volumeLongDown() const {
  return enumValue(QStringLiteral("volume_long_down"), VolumeNavAction::lastArticle);
}

// ---- Desktop shell and sharing -----------------------------------------------------------------

QCoro::Task<> PrefsStore::setOptionalString(const QString& key, std::optional<QString> value) {
  // Nothing and an empty text are stored differently: the first removes the key, the second is
  // written and reads back as an empty text.
  if (!value) return _backend->remove(key);
  return _backend->setString(key, *value);
}
std::optional<QString> PrefsStore::desktopShell() const {
  return getString(QStringLiteral("desktop_shell"));
}
QCoro::Task<> PrefsStore::setDesktopShell(std::optional<QString> json) {
  return setOptionalString(QStringLiteral("desktop_shell"), std::move(json));
}
std::optional<QString> PrefsStore::desktopShellSelection() const {
  return getString(QStringLiteral("desktop_shell_selection"));
}
QCoro::Task<> PrefsStore::setDesktopShellSelection(std::optional<QString> json) {
  return setOptionalString(QStringLiteral("desktop_shell_selection"), std::move(json));
}
std::optional<QString> PrefsStore::desktopWindow() const {
  return getString(QStringLiteral("desktop_window"));
}
QCoro::Task<> PrefsStore::setDesktopWindow(std::optional<QString> json) {
  return setOptionalString(QStringLiteral("desktop_window"), std::move(json));
}
std::optional<qint64> PrefsStore::shareTargetServer() const {
  return getInt(QStringLiteral("share_target_server"));
}
QCoro::Task<> PrefsStore::setShareTargetServer(std::optional<qint64> serverId) {
  if (!serverId) return _backend->remove(QStringLiteral("share_target_server"));
  return _backend->setInt(QStringLiteral("share_target_server"), *serverId);
}
std::optional<qint64> PrefsStore::shareTargetGroup() const {
  return getInt(QStringLiteral("share_target_group"));
}
QCoro::Task<> PrefsStore::setShareTargetGroup(std::optional<qint64> groupId) {
  if (!groupId) return _backend->remove(QStringLiteral("share_target_group"));
  return _backend->setInt(QStringLiteral("share_target_group"), *groupId);
}

// ---- Per group and per server ------------------------------------------------------------------

std::optional<qint64> PrefsStore::lastReadMessage(qint64 groupId) const {
  return getInt(prefs_store_detail::perId("lastread_", groupId));
}
std::optional<qint64> PrefsStore::lastReadPosition(qint64 groupId) const {
  return getInt(prefs_store_detail::perId("lastread_at_", groupId));
}
std::optional<qint64> PrefsStore::lastReadTop(qint64 groupId) const {
  return getInt(prefs_store_detail::perId("lastread_top_", groupId));
}
QCoro::Task<> PrefsStore::setLastReadMessage(qint64 groupId, qint64 messageId,
                                             std::optional<qint64> position,
                                             std::optional<qint64> top) {
  std::vector<QCoro::Task<>> writes;
  // The writes are all started here, in one go, so readers see the message, position and top
  // change together; only the waiting is left to all().
  writes.push_back(_backend->setInt(prefs_store_detail::perId("lastread_", groupId), messageId));
  // Without a position the stored position and top are removed, because they would otherwise go on
  // describing an earlier message.
  if (!position) {
    writes.push_back(_backend->remove(prefs_store_detail::perId("lastread_at_", groupId)));
    writes.push_back(_backend->remove(prefs_store_detail::perId("lastread_top_", groupId)));
    return prefs_store_detail::all(std::move(writes));
  }
  writes.push_back(_backend->setInt(prefs_store_detail::perId("lastread_at_", groupId), *position));
  if (top) {
    // The top only ever rises: with 40 stored, a top of 35 changes nothing and 52 is written. A
    // call without a top leaves the stored one alone, and only a call without a position resets
    // it.
    const auto stored = lastReadTop(groupId);
    if (!stored || *stored < *top)
      writes.push_back(_backend->setInt(prefs_store_detail::perId("lastread_top_", groupId), *top));
  }
  return prefs_store_detail::all(std::move(writes));
}
bool PrefsStore::showInvisibleGroups(qint64 serverId) const {
  return getBool(prefs_store_detail::perId("show_invisible_", serverId)).value_or(false);
}
QCoro::Task<> PrefsStore::setShowInvisibleGroups(qint64 serverId, bool value) {
  return _backend->setBool(prefs_store_detail::perId("show_invisible_", serverId), value);
}
bool PrefsStore::unreadGroupsOnly(qint64 serverId) const {
  return getBool(prefs_store_detail::perId("unread_groups_only_", serverId)).value_or(false);
}
QCoro::Task<> PrefsStore::setUnreadGroupsOnly(qint64 serverId, bool value) {
  return _backend->setBool(prefs_store_detail::perId("unread_groups_only_", serverId), value);
}
QCoro::Task<> PrefsStore::clearGroupListFilters(qint64 serverId) {
  std::vector<QCoro::Task<>> writes;
  // Removing the keys has the effect of storing false, since both getters read a missing value as
  // false, but it leaves no entries behind for the server.
  writes.push_back(_backend->remove(prefs_store_detail::perId("show_invisible_", serverId)));
  writes.push_back(_backend->remove(prefs_store_detail::perId("unread_groups_only_", serverId)));
  return prefs_store_detail::all(std::move(writes));
}

// ---- Backup ------------------------------------------------------------------------------------

QString PrefsStore::redactUploadToken(const QString& entry) {
  static const QString token = QStringLiteral("|token=");
  static const QString expires = QStringLiteral("|expires=");
  // The usual ending: "|token=<no bar>|expires=<no bar>".
  const qsizetype e = entry.lastIndexOf(expires);
  // The last "|expires=" counts, and no bar may follow it. For "a|token=x|expires=5" the result is
  // "a|token=-|expires=5": the token is replaced and the expiry kept.
  if (e >= 0 && !QStringView(entry).mid(e + expires.size()).contains(u'|')) {
    // A start position of -1 would make lastIndexOf() search from the end of the text, so an entry
    // that begins with "|expires=" must not reach the call.
    const qsizetype bar = e > 0 ? entry.lastIndexOf(u'|', e - 1) : -1;
    if (bar >= 0 && QStringView(entry).mid(bar, e - bar).startsWith(token))
      return entry.left(bar) + token + u'-' + entry.mid(e);
  }
  // The fallback for other shapes cuts at the first "|token=", losing all that follows:
  // "a|token=x|y|expires=5" becomes "a|token=-|expires=-". A bar within the token therefore leaves
  // no part of it behind.
  const qsizetype t = entry.indexOf(token);
  if (t >= 0) return entry.left(t) + QStringLiteral("|token=-|expires=-");
  return entry;
}

Json PrefsStore::exportAll(bool includeSecrets) const {
  Json out = Json::object();
  const QStringList& secretKeys = credentialKeys();
  for (const QString& key : _backend->keys()) {
    const bool secret = secretKeys.contains(key);
    // Credentials can still be in the settings file while no secret store is in use, so the file's
    // keys need this test as well.
    if (secret && !includeSecrets) continue;
    auto value = _backend->get(key);
    if (!value) continue;
    // Upload entries can carry a token, so an export without secrets rewrites each text through
    // redactUploadToken() and drops items that are not strings.
    if (!includeSecrets && key == prefs_store_detail::kUploadHistory && value->is_array()) {
      Json redacted = Json::array();
      for (const Json& item : *value)
        if (item.is_string()) redacted.push_back(jsonString(redactUploadToken(jsonToString(item))));
      out[key.toStdString()] = std::move(redacted);
      continue;
    }
    out[key.toStdString()] = std::move(*value);
  }
  if (includeSecrets && _secrets) {
    // Added after the file's keys, so a value held for the secret store replaces one of the same
    // key from the file.
    for (const QString& key : secretKeys) {
      auto it = _secretValues.constFind(key);
      if (it != _secretValues.constEnd()) out[key.toStdString()] = jsonString(*it);
    }
  }
  return out;
}

// Merges into the present settings: keys that the map lacks keep their values, and nothing is
// removed beforehand. Each write is awaited before the next begins, so a failure ends the import
// with the earlier keys already changed. The map is taken by value because the loop refers to it
// across suspensions.
QCoro::Task<> PrefsStore::importAll(Json map) {
  // Anything but an object is ignored without an error.
  if (!map.is_object()) co_return;
  const QStringList& secretKeys = credentialKeys();
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    const Json& value = it.value();
    if (value.is_boolean()) {
      co_await _backend->setBool(key, value.get<bool>());
    } else if (value.is_number_integer()) {
      // The same limit as in getInt(): a number above the signed 64-bit range is skipped, since
      // converting it would store a negative one.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        continue;
      co_await _backend->setInt(key, value.get<std::int64_t>());
    } else if (value.is_number_float()) {
      co_await _backend->setDouble(key, value.get<double>());
    } else if (value.is_string()) {
      QString text = jsonToString(value);
      // Credentials go through setCredential(), so with a secret store in use they end up there
      // and not in the settings file.
      if (secretKeys.contains(key)) {
        auto storing = setCredential(key, std::move(text));
        co_await storing;
      } else {
        auto storing = _backend->setString(key, std::move(text));
        co_await storing;
      }
    } else if (prefs_store_detail::isStringList(value)) {
      // What matches none of the branches is left out: nulls, objects, and arrays with an item
      // that is not a string.
      QStringList list = jsonToStringList(value);
      auto storing = _backend->setStringList(key, std::move(list));
      co_await storing;
    }
  }
}

QCoro::Task<> PrefsStore::clearReadingPositions() {
  // The list is copied first because every removal changes the backend's own list of keys.
  const QStringList keys = _backend->keys();
  for (const QString& key : keys) {
    // "lastread_" also covers the "lastread_at_" and "lastread_top_" keys. The two group filters
    // carry server ids in their names and are cleared along with the positions.
    if (key.startsWith(u"lastread_") || key.startsWith(u"unread_groups_only_") ||
        key.startsWith(u"show_invisible_"))
      co_await _backend->remove(key);
  }
  // These settings can name a group or server by id, and both the current and the older launch key
  // must go, or launchTarget() would still find one of them.
  co_await _backend->remove(prefs_store_detail::kLaunchTarget);
  co_await _backend->remove(prefs_store_detail::kLaunchGroup);
  const QString shellSelection = QStringLiteral("desktop_shell_selection");
  auto removing = _backend->remove(shellSelection);
  co_await removing;
}

// ---- Values ------------------------------------------------------------------------------------

MessageOrder messageSortModeOrder(MessageSortMode mode) {
  switch (mode) {
    case MessageSortMode::arrival:
      return MessageOrder::byArrival;
    case MessageSortMode::subject:
      return MessageOrder::bySubject;
    case MessageSortMode::from:
      return MessageOrder::byFrom;
    // The thread modes and the date mode share the by-date order, so a caller that needs threads
    // cannot tell them from plain date order by this result alone.
    case MessageSortMode::thread:
    case MessageSortMode::date:
    case MessageSortMode::threadActivity:
      break;
  }
  return MessageOrder::byDate;
}

QString BodyTypeface::toString() const {
  return QStringLiteral("BodyTypeface(") + enumName(font) + QStringLiteral(", ") + customFamily +
         u')';
}

size_t qHash(const BodyTypeface& value, size_t seed) {
  // Both fields enter the hash, so one font with two custom families is hashed as two values.
  return qHashMulti(seed, int(value.font), value.customFamily);
}

}  // namespace lw
