/*
 * Connects the stored settings to the program's providers. Notifiers build their value from the
 * PrefsStore behind prefsProvider, and their setters write back to that store. Plain settings come
 * from one template that pairs a getter with a setter, per-server flags add the server's id, and
 * settings that belong together share one record. The setters written out here start the write
 * first and then publish the new state, without waiting until it is persisted; this holds together
 * because the store shows a written value to the next read at once. Upload credentials are the
 * exception: they are written but not published.
 */
#include "backend/settings/setting_notifiers.h"

#include <cmath>

namespace lw {

namespace {
namespace setting_notifiers_detail {

// A provider of one setting over a getter and a setter of the store.
template <typename T, typename Getter, typename Setter>
NotifierProvider<PrefNotifier<T>> pref(const char* name, Getter getter, Setter setter) {
  // The getter and setter are member pointers captured by value, so the factory can run long after
  // this function has returned. Nothing reads the store here: prefs arrives as an argument when
  // the notifier calls one of the two functions. That lets the providers below be initialized
  // before any settings are loaded.
  return NotifierProvider<PrefNotifier<T>>(QString::fromLatin1(name), [getter, setter] {
    return std::make_unique<PrefNotifier<T>>(
        [getter](const PrefsStore& prefs) { return T((prefs.*getter)()); },
        [setter](PrefsStore& prefs, const T& value) { return (prefs.*setter)(value); });
  });
}

// The per-server counterpart of pref(): the getter takes the server's id, and the setter takes the
// id and the value. The value type is fixed to bool, so a per-server setting of another type needs
// its own family.
template <typename Getter, typename Setter>
NotifierFamily<ServerPrefNotifier<bool>, qint64> serverFlag(const char* name, Getter getter,
                                                            Setter setter) {
  return NotifierFamily<ServerPrefNotifier<bool>, qint64>(
      QString::fromLatin1(name), [getter, setter](const qint64& serverId) {
        // The id goes into the notifier, which hands it back to both functions as `id`. The
        // functions themselves therefore capture only the member pointers and are the same for
        // each server.
        return std::make_unique<ServerPrefNotifier<bool>>(
            serverId, [getter](const PrefsStore& prefs, qint64 id) { return (prefs.*getter)(id); },
            [setter](PrefsStore& prefs, qint64 id, const bool& value) {
              return (prefs.*setter)(id, value);
            });
      });
}

// Text sizes are whole numbers in the store: halves round away from zero.
int wholeSize(double size) {
  return int(std::round(size));
}

// Keeps an unset size unset. Turning nothing into a number here would make
// effectiveBodyTextSizeProvider take it for a size the user chose.
std::optional<double> asDouble(std::optional<int> value) {
  if (!value) return std::nullopt;
  return double(*value);
}

// Used by the setters, which need the store only for the moment of the write. They read the
// provider, while the build() methods watch it.
std::shared_ptr<PrefsStore> storeOf(Ref& ref) {
  return ref.read(prefsProvider);
}

// Takes over the task so that a setter can return at once. The setter learns nothing of the
// outcome: its new state is published whether or not the value is persisted later. Code that must
// know when a value has been persisted has to await the store's own task.
void write(QCoro::Task<> task) {
  detach(std::move(task), QStringLiteral("setting write"));
}

}  // namespace setting_notifiers_detail
}  // namespace

// ---- Single settings ---------------------------------------------------------------------------

const NotifierProvider<PrefNotifier<bool>> ansiArtProvider =
    setting_notifiers_detail::pref<bool>("ansiArt", &PrefsStore::ansiArt, &PrefsStore::setAnsiArt);
const NotifierProvider<PrefNotifier<AppLanguageChoice>> appLanguageProvider =
    setting_notifiers_detail::pref<AppLanguageChoice>("appLanguage", &PrefsStore::language,
                                                      &PrefsStore::setLanguage);
// Written out instead of using pref() because the types differ: the store keeps an optional whole
// number, the notifier an optional double. Nothing passes through in both directions and means
// that the body has no size of its own.
const NotifierProvider<PrefNotifier<std::optional<double>>> bodyTextSizeProvider{
    QStringLiteral("bodyTextSize"), [] {
      return std::make_unique<PrefNotifier<std::optional<double>>>(
          [](const PrefsStore& prefs) {
            return setting_notifiers_detail::asDouble(prefs.bodyTextSize());
          },
          [](PrefsStore& prefs, const std::optional<double>& size) {
            // Rounds only a size that is present: 17.4 is stored as 17 and 17.5 as 18, while
            // nothing is handed on as nothing. The range is applied on reading, not here, so a
            // stored 11 would read back as no size at all.
            return prefs.setBodyTextSize(
                size ? std::optional<int>(setting_notifiers_detail::wholeSize(*size))
                     : std::nullopt);
          });
    }};
const NotifierProvider<PrefNotifier<bool>> composeFooterExpandedProvider =
    setting_notifiers_detail::pref<bool>("composeFooterExpanded",
                                         &PrefsStore::composeFooterExpanded,
                                         &PrefsStore::setComposeFooterExpanded);
const NotifierProvider<PrefNotifier<bool>> composeSwipeAnimationProvider =
    setting_notifiers_detail::pref<bool>("composeSwipeAnimation",
                                         &PrefsStore::composeSwipeAnimation,
                                         &PrefsStore::setComposeSwipeAnimation);
const NotifierProvider<PrefNotifier<DateStyle>> dateStyleProvider =
    setting_notifiers_detail::pref<DateStyle>("dateStyle", &PrefsStore::dateStyle,
                                              &PrefsStore::setDateStyle);
// The provider's name and the store's differ: this is PrefsStore::showRead, published as the
// default for showing read messages.
const NotifierProvider<PrefNotifier<bool>> defaultShowReadProvider =
    setting_notifiers_detail::pref<bool>("defaultShowRead", &PrefsStore::showRead,
                                         &PrefsStore::setShowRead);
const NotifierProvider<PrefNotifier<bool>> groupCountersShowReadProvider =
    setting_notifiers_detail::pref<bool>("groupCountersShowRead",
                                         &PrefsStore::groupCountersShowRead,
                                         &PrefsStore::setGroupCountersShowRead);
const NotifierProvider<PrefNotifier<bool>> groupListCompactProvider =
    setting_notifiers_detail::pref<bool>("groupListCompact", &PrefsStore::groupListCompact,
                                         &PrefsStore::setGroupListCompact);
const NotifierProvider<PrefNotifier<QString>> headerDatePatternProvider =
    setting_notifiers_detail::pref<QString>("headerDatePattern", &PrefsStore::headerDatePattern,
                                            &PrefsStore::setHeaderDatePattern);
const NotifierProvider<PrefNotifier<HeaderLabelStyle>> headerLabelStyleProvider =
    setting_notifiers_detail::pref<HeaderLabelStyle>(
        "headerLabelStyle", &PrefsStore::headerLabelStyle, &PrefsStore::setHeaderLabelStyle);
// The value is itself optional, so T has to be spelled out as std::optional<LaunchTarget>; nothing
// is a regular state of this setting and not a sign that loading failed.
const NotifierProvider<PrefNotifier<std::optional<LaunchTarget>>> launchTargetProvider =
    setting_notifiers_detail::pref<std::optional<LaunchTarget>>(
        "launchTarget", &PrefsStore::launchTarget, &PrefsStore::setLaunchTarget);
const NotifierProvider<PrefNotifier<QString>> listDatePatternProvider =
    setting_notifiers_detail::pref<QString>("listDatePattern", &PrefsStore::listDatePattern,
                                            &PrefsStore::setListDatePattern);
const NotifierProvider<PrefNotifier<bool>> logShowDebugProvider =
    setting_notifiers_detail::pref<bool>("logShowDebug", &PrefsStore::logShowDebug,
                                         &PrefsStore::setLogShowDebug);
// The getter also consults an older key while the new one is unset, so the value published here
// can come from a setting that this provider never writes.
const NotifierProvider<PrefNotifier<MessageCounterPlacement>> messageCounterPlacementProvider =
    setting_notifiers_detail::pref<MessageCounterPlacement>(
        "messageCounterPlacement", &PrefsStore::messageCounterPlacement,
        &PrefsStore::setMessageCounterPlacement);
const NotifierProvider<PrefNotifier<bool>> messageFooterBandProvider =
    setting_notifiers_detail::pref<bool>("messageFooterBand", &PrefsStore::messageFooterBand,
                                         &PrefsStore::setMessageFooterBand);
const NotifierProvider<PrefNotifier<MessagesLayout>> messagesLayoutProvider =
    setting_notifiers_detail::pref<MessagesLayout>("messagesLayout", &PrefsStore::layout,
                                                   &PrefsStore::setLayout);
const NotifierProvider<PrefNotifier<int>> nodelistCheckHoursProvider =
    setting_notifiers_detail::pref<int>("nodelistCheckHours", &PrefsStore::nodelistCheckHours,
                                        &PrefsStore::setNodelistCheckHours);
const NotifierProvider<PrefNotifier<QString>> nodelistHistoryCustomUrlProvider =
    setting_notifiers_detail::pref<QString>("nodelistHistoryCustomUrl",
                                            &PrefsStore::nodelistHistoryCustomUrl,
                                            &PrefsStore::setNodelistHistoryCustomUrl);
const NotifierProvider<PrefNotifier<NodelistHistorySite>> nodelistHistorySiteProvider =
    setting_notifiers_detail::pref<NodelistHistorySite>("nodelistHistorySite",
                                                        &PrefsStore::nodelistHistorySite,
                                                        &PrefsStore::setNodelistHistorySite);
const NotifierProvider<PrefNotifier<bool>> pinHeaderProvider = setting_notifiers_detail::pref<bool>(
    "pinHeader", &PrefsStore::pinHeader, &PrefsStore::setPinHeader);
const NotifierProvider<PrefNotifier<bool>> processUueProvider =
    setting_notifiers_detail::pref<bool>("processUue", &PrefsStore::processUue,
                                         &PrefsStore::setProcessUue);
const NotifierProvider<PrefNotifier<bool>> reflowBodyProvider =
    setting_notifiers_detail::pref<bool>("reflowBody", &PrefsStore::reflowBody,
                                         &PrefsStore::setReflowBody);
const NotifierProvider<PrefNotifier<bool>> repairMojibakeProvider =
    setting_notifiers_detail::pref<bool>("repairMojibake", &PrefsStore::repairMojibake,
                                         &PrefsStore::setRepairMojibake);
const NotifierProvider<PrefNotifier<bool>> replyInParentCharsetProvider =
    setting_notifiers_detail::pref<bool>("replyInParentCharset", &PrefsStore::replyInParentCharset,
                                         &PrefsStore::setReplyInParentCharset);
const NotifierProvider<PrefNotifier<bool>> replyToSelfProvider =
    setting_notifiers_detail::pref<bool>("replyToSelf", &PrefsStore::replyToSelf,
                                         &PrefsStore::setReplyToSelf);
const NotifierProvider<PrefNotifier<bool>> showInlineImagesProvider =
    setting_notifiers_detail::pref<bool>("showInlineImages", &PrefsStore::showInlineImages,
                                         &PrefsStore::setShowInlineImages);
// An optional double on both sides, so pref() fits without conversion, unlike the text sizes. This
// one and the next are separate settings: changing one fraction leaves the other as it is.
const NotifierProvider<PrefNotifier<std::optional<double>>> splitListFractionProvider =
    setting_notifiers_detail::pref<std::optional<double>>(
        "splitListFraction", &PrefsStore::splitListFraction, &PrefsStore::setSplitListFraction);
const NotifierProvider<PrefNotifier<std::optional<double>>> splitListFractionVProvider =
    setting_notifiers_detail::pref<std::optional<double>>(
        "splitListFractionV", &PrefsStore::splitListFractionVertical,
        &PrefsStore::setSplitListFractionVertical);
// The store's whole number is widened to double for the notifier. Unlike bodyTextSizeProvider it
// has a value at all times, because the store supplies a default while the setting is unset.
const NotifierProvider<PrefNotifier<double>> textSizeProvider{
    QStringLiteral("textSize"), [] {
      return std::make_unique<PrefNotifier<double>>(
          [](const PrefsStore& prefs) { return double(prefs.textSize()); },
          [](PrefsStore& prefs, const double& size) {
            // A fractional size is stored rounded: 14.5 becomes 15. A size outside the store's
            // range is not refused here; a stored 30 reads back as 28.
            return prefs.setTextSize(setting_notifiers_detail::wholeSize(size));
          });
    }};
const NotifierProvider<PrefNotifier<WendrickThemeKind>> themeKindProvider =
    setting_notifiers_detail::pref<WendrickThemeKind>("theme", &PrefsStore::theme,
                                                      &PrefsStore::setTheme);

// ---- Per server --------------------------------------------------------------------------------

const NotifierFamily<ServerPrefNotifier<bool>, qint64> showInvisibleGroupsProvider =
    setting_notifiers_detail::serverFlag("showInvisibleGroups", &PrefsStore::showInvisibleGroups,
                                         &PrefsStore::setShowInvisibleGroups);
const NotifierFamily<ServerPrefNotifier<bool>, qint64> unreadGroupsOnlyProvider =
    setting_notifiers_detail::serverFlag("unreadGroupsOnly", &PrefsStore::unreadGroupsOnly,
                                         &PrefsStore::setUnreadGroupsOnly);

// ---- Records -----------------------------------------------------------------------------------

SyncSchedule SyncScheduleNotifier::build() {
  // The store is fetched once and the three getters are called on it, so the record comes from a
  // single store. The values are placed by position: interval and retry are both int, and swapping
  // them would still compile.
  auto prefs = ref().watch(prefsProvider);
  return {prefs->scheduleEnabled(), prefs->syncIntervalMinutes(), prefs->retryIntervalMinutes()};
}
// The setters of this notifier share one pattern: write the one setting, copy the current record,
// change the one field, publish the copy. The other two fields are carried over from the state and
// not read again.
void SyncScheduleNotifier::setEnabled(bool value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setScheduleEnabled(value));
  auto next = state();
  next.enabled = value;
  setState(next);
}
// Publishes the value as passed, whereas syncIntervalMinutes() bounds what it reads to 1..1440.
// The caller has to pass a value in that range for the state and the store to agree.
void SyncScheduleNotifier::setIntervalMinutes(int value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setSyncIntervalMinutes(value));
  auto next = state();
  next.intervalMinutes = value;
  setState(next);
}
void SyncScheduleNotifier::setRetryMinutes(int value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setRetryIntervalMinutes(value));
  auto next = state();
  next.retryMinutes = value;
  setState(next);
}
const NotifierProvider<SyncScheduleNotifier> syncScheduleProvider{
    QString(), [] { return std::make_unique<SyncScheduleNotifier>(); }};

// By position the direction comes first and the mode second, the reverse of the order in which
// set() writes them.
DefaultMessageSort DefaultMessageSortNotifier::build() {
  auto prefs = ref().watch(prefsProvider);
  return {prefs->sortDescending(), prefs->sortMode()};
}
// Mode and direction are two separate writes in the store but one published state, so those who
// follow this provider do not see the new mode paired with the old direction.
void DefaultMessageSortNotifier::set(DefaultMessageSort value) {
  auto prefs = setting_notifiers_detail::storeOf(ref());
  setting_notifiers_detail::write(prefs->setSortMode(value.mode));
  setting_notifiers_detail::write(prefs->setSortDescending(value.descending));
  setState(value);
}
const NotifierProvider<DefaultMessageSortNotifier> defaultMessageSortProvider{
    QString(), [] { return std::make_unique<DefaultMessageSortNotifier>(); }};

// The first two fields are both bool: a change in their order here or in the record would still
// compile and swap the two switches.
ScoringPrefs ScoringPrefsNotifier::build() {
  auto prefs = ref().watch(prefsProvider);
  return {prefs->scoringEnabled(), prefs->scoringSkipNegative(), prefs->scoringUnreadAction()};
}
void ScoringPrefsNotifier::setEnabled(bool value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setScoringEnabled(value));
  auto next = state();
  next.enabled = value;
  setState(next);
}
void ScoringPrefsNotifier::setSkipNegative(bool value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setScoringSkipNegative(value));
  auto next = state();
  next.skipNegative = value;
  setState(next);
}
// Changes only what is to happen to unread messages; whether scoring is on stays as it was, so the
// choice is kept while scoring is off.
void ScoringPrefsNotifier::setUnreadAction(ScoreUnreadAction value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setScoringUnreadAction(value));
  auto next = state();
  next.unreadAction = value;
  setState(next);
}
const NotifierProvider<ScoringPrefsNotifier> scoringPrefsProvider{
    QString(), [] { return std::make_unique<ScoringPrefsNotifier>(); }};

// The record holds the address and the kind of host only. The three credentials are left out, so
// following this provider does not expose them.
UploadHostPrefs UploadHostNotifier::build() {
  auto prefs = ref().watch(prefsProvider);
  return {prefs->uploadCustomUrl(), prefs->uploadHost()};
}
// Leaves customUrl in the record, so the address is still there when the user returns to the
// custom host.
void UploadHostNotifier::setKind(UploadHostKind value) {
  setting_notifiers_detail::write(setting_notifiers_detail::storeOf(ref())->setUploadHost(value));
  auto next = state();
  next.kind = value;
  setState(next);
}
void UploadHostNotifier::setCustomUrl(const QString& value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setUploadCustomUrl(value));
  auto next = state();
  next.customUrl = value;
  setState(next);
}
// This and the two credential setters below return the text they were given and leave the state
// alone, since the record has no field for it. The store decides whether the credential goes to
// the settings file or to the secure store.
QString UploadHostNotifier::setPostimagesApiKey(const QString& value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setUploadPostimagesApiKey(value));
  return value;
}
QString UploadHostNotifier::setImagebanClientId(const QString& value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setUploadImagebanClientId(value));
  return value;
}
QString UploadHostNotifier::setImagebanSecretKey(const QString& value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setUploadImagebanSecretKey(value));
  return value;
}
const NotifierProvider<UploadHostNotifier> uploadHostProvider{
    QString(), [] { return std::make_unique<UploadHostNotifier>(); }};

BodyTypeface BodyTypefaceNotifier::build() {
  auto prefs = ref().watch(prefsProvider);
  return {prefs->bodyFont(), prefs->bodyFontFamily()};
}
// The record is rebuilt with the family taken from the state: choosing another font does not
// discard the custom family name.
void BodyTypefaceNotifier::setFont(BodyFont value) {
  setting_notifiers_detail::write(setting_notifiers_detail::storeOf(ref())->setBodyFont(value));
  setState({value, state().customFamily});
}
// Stores the name without switching the font; the family and the choice of font change
// independently.
void BodyTypefaceNotifier::setCustomFamily(const QString& value) {
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setBodyFontFamily(value));
  setState({state().font, value});
}
const NotifierProvider<BodyTypefaceNotifier> bodyTypefaceProvider{
    QStringLiteral("bodyTypeface"), [] { return std::make_unique<BodyTypefaceNotifier>(); }};

bool ExpandedHeaderNotifier::build() {
  return ref().watch(prefsProvider)->expandedHeader();
}
// The new value is computed once from the published state and used for both the write and the new
// state, so the two cannot differ.
void ExpandedHeaderNotifier::toggle() {
  const bool next = !state();
  setting_notifiers_detail::write(
      setting_notifiers_detail::storeOf(ref())->setExpandedHeader(next));
  setState(next);
}
const NotifierProvider<ExpandedHeaderNotifier> expandedHeaderProvider{
    QString(), [] { return std::make_unique<ExpandedHeaderNotifier>(); }};

// The store keeps encoded lines, the state holds decoded senders. persist() uses the same
// decoding, so a list just changed and a list just built follow the same rules.
QList<BlockedSender> BlockedSendersNotifier::build() {
  return BlockedSender::decodeAll(ref().watch(prefsProvider)->blockedSenders());
}
// A sender that is already blocked, as judged by sameAs, ends the call without a write or a new
// state. Otherwise the sender is appended, which keeps the list in the order of blocking.
void BlockedSendersNotifier::block(const BlockedSender& sender) {
  const auto& current = state();
  if (std::any_of(current.begin(), current.end(),
                  [&](const BlockedSender& b) { return b.sameAs(sender); }))
    return;
  // A copy, because `current` refers to the published state, which persist() replaces.
  QList<BlockedSender> next = current;
  next << sender;
  persist(next);
}
// Removes each entry that sameAs matches, not just the first. With no match the unchanged list is
// still written and published.
void BlockedSendersNotifier::unblock(const BlockedSender& sender) {
  QList<BlockedSender> next = state();
  next.removeIf([&](const BlockedSender& b) { return b.sameAs(sender); });
  persist(next);
}
// The write has to come before the read below. The store shows the new lines at once, so the
// second step sees them although the task may still be running. Because the store keeps 500 lines,
// passing 501 senders publishes at most 500.
void BlockedSendersNotifier::persist(const QList<BlockedSender>& senders) {
  QStringList lines;
  for (const BlockedSender& sender : senders) lines << sender.encode();
  auto prefs = setting_notifiers_detail::storeOf(ref());
  setting_notifiers_detail::write(prefs->setBlockedSenders(lines));
  // What is published is what the store now holds: trimmed, bounded, decoded.
  setState(BlockedSender::decodeAll(prefs->blockedSenders()));
}
const NotifierProvider<BlockedSendersNotifier> blockedSendersProvider{
    QStringLiteral("blockedSenders"), [] { return std::make_unique<BlockedSendersNotifier>(); }};

// ---- Derived -----------------------------------------------------------------------------------

const Provider<double> effectiveBodyTextSizeProvider{
    QStringLiteral("effectiveBodyTextSize"), [](Ref& ref) {
      // The test asks whether a size is present, not whether it is non-zero. With a body size of
      // 22 the result is 22, whatever the general size; with none and a general size of 18 it is
      // 18. The general size is watched only in the second case, as the function has already
      // returned in the first.
      if (auto size = ref.watch(bodyTextSizeProvider)) return *size;
      return ref.watch(textSizeProvider);
    }};

}  // namespace lw
