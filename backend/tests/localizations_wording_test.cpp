// The English wording of the labels, titles, hints and notices that the screens show, and the
// marks every language shares with it: the ellipsis of an entry that opens a further dialog, the
// colon of a header label, the closing full stop, and the example addresses of a field.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/app_localizations_index.h"

namespace lw {
namespace {
namespace localizations_wording_detail {

// Both tests walk the same rows, so a row added here brings two checks at once: the exact English
// wording, and the marks and addresses that each listed language must share with it. A row
// therefore needs a non-empty entry under its key in every listed language, not in English alone.
struct Wording {
  // Looked up as a string at run time, so the compiler does not notice a misspelt key. It shows up
  // as an empty text, which fails the comparison with the English and then the check for emptiness
  // in the second test. The key is read as Latin-1, so keep it to plain ASCII.
  const char* key;
  // Read as UTF-8, because several rows hold an ellipsis or a dash outside ASCII. Read as Latin-1,
  // the three bytes of "…" would become three characters, and neither the exact comparison nor the
  // test for a closing ellipsis would hold.
  const char* english;
};

// Every row is a plain text, shown where its comment says.
const Wording wordings[] = {
    // Commands of the main window: menus, toolbar, keys and the message-row menu.
    {"actionStarToggle", "Star / unstar"},
    {"messagesReplyInGroup", "Reply in another group"},
    {"messagesViewRaw", "View raw article"},
    {"messagesBlockSender", "Block sender…"},
    {"areafixTitle", "AreaFix subscriptions"},
    {"badmailRetossAction", "Re-toss to areas"},
    {"messagesJumpNewestTooltip", "Go to the newest message"},
    {"actionNextGroupUnread", "Next area with unread"},
    {"actionPrevGroupUnread", "Previous area with unread"},
    {"actionOpenMessage", "Open the message"},
    {"actionCloseMessage", "Back to the list"},
    {"groupListMenuMarkAllEchoes", "Mark all echoes as read…"},
    {"actionSearchServer", "Search the whole server"},
    {"groupListMenuUnreadOnly", "Unread groups only"},
    {"groupListMenuAreafixQuery", "Areafix: my subscriptions"},
    {"groupListMenuAreafixList", "Areafix: list areas"},
    {"groupListMenuAreafixHelp", "Areafix: help"},
    {"groupListNewArea", "New echo area"},
    {"desktopLayoutClassic", "List above the message"},
    {"desktopLayoutWide", "List beside the message"},
    {"listStyleCards", "Two lines"},
    {"actionFoldAllThreads", "Fold all threads"},
    {"actionUnfoldAllThreads", "Unfold all threads"},
    {"actionZoomIn", "Larger text"},
    {"actionZoomOut", "Smaller text"},
    {"actionZoomReset", "Default text size"},
    {"nodelistBrowserTitle", "Nodelist browser"},
    {"aboutTitle", "About"},
    {"inboundTitle", "Inbound files"},
    {"menuReplyMore", "Reply…"},
    {"editReplaceInDraft", "Find and replace in draft…"},
    {"sortModeThread", "Thread"},
    {"sortModeThreadActivity", "Thread (latest reply)"},
    {"sortModeArrival", "Arrival"},
    // The folder pane, the status bar and the toolbar editor.
    {"desktopAddServer", "Add a server…"},
    {"desktopChooseServer", "Choose a server"},
    {"desktopSidebarHide", "Hide the folder pane"},
    {"desktopSidebarShow", "Show the folder pane"},
    {"desktopSearchAll", "Search all messages…"},
    {"desktopSearchClear", "Clear the filter"},
    {"desktopToolbarMore", "More buttons"},
    {"desktopToolbarAddButton", "Add a button"},
    {"desktopToolbarAddSeparator", "Add a separator"},
    {"desktopToolbarRestoreDefaults", "Restore the default buttons"},
    {"settingsDesktopCustomizeToolbar", "Customize the toolbar…"},
    // The reader: its overflow menu, layouts, pickers and read confirmation.
    {"messagesViewMenu", "View…"},
    {"layoutAuto", "Auto"},
    {"layoutContentOnly", "Content only"},
    {"layoutVerticalSplit", "Vertical split"},
    {"layoutHorizontalSplit", "Horizontal split"},
    {"messagesForwardToGroup", "Forward to group"},
    {"readConfirmationNeverForThis", "Never for this message"},
    {"readConfirmationQueuedSnack", "Read confirmation queued"},
    // The message view, search, UUE tiles, the Geek Code sheet and the score rule dialog.
    {"messagesGoToParent", "Go to the replied-to message"},
    {"messagesCopyLink", "Copy link address"},
    {"searchTypeQueryPrompt", "Type a query, then search"},
    {"uueMultipartHint", "Part of a multi-message posting"},
    {"uueAssemble", "Assemble"},
    {"geekCatType", "Geek of"},
    {"geekCatWeb", "Web"},
    {"geekCatPoliticsSocial", "Politics, social"},
    {"geekCatPoliticsEconomic", "Politics, economic"},
    {"geekCatCypherpunk", "Cypherpunk"},
    {"geekCatXfiles", "X-Files"},
    {"geekCatGeekCode", "The Geek Code"},
    {"scoreRuleDialogTitle", "Create score rule"},
    {"scoreRuleScoreLabel", "Score adjustment"},
    {"filterEditAbsoluteLabel", "Absolute"},
    {"scoreScopeThisServer", "This server only"},
    {"scoreScopeChooseGroups", "Selected groups…"},
    {"scoreScopeChooseButton", "Choose…"},
    {"scoreScopePickerTitle", "Groups this rule scores"},
    // The composer, its templates and attributes.
    {"composeSavedToDrafts", "Saved to drafts"},
    {"composeMenuTooltip", "Composer menu"},
    {"composeTemplateMenu", "Template…"},
    {"composeSpellCheck", "Check spelling"},
    {"composeDeleteOverquoting", "Delete overquoting"},
    {"composeAttachmentsLabel", "Attached files"},
    {"composeSendAsIs", "Send as-is"},
    {"composeTemplatePickTitle", "Message template for this message"},
    {"composeLabelFrom", "From:"},
    {"composeLabelTo", "To:"},
    {"composeLabelAddress", "Address:"},
    {"composeLabelSubject", "Subject:"},
    {"composeLabelFiles", "Files:"},
    {"composeLabelGroup", "Group:"},
    {"composeDropHint", "Drop to attach"},
    {"composeFooterHide", "Hide the preview"},
    {"composeFooterShow", "Show what will be appended"},
    {"composeFindHint", "Find in draft"},
    {"attrKillSent", "Kill after sending"},
    {"attrAudit", "Audit request"},
    {"templatesSetDefault", "Set as default"},
    {"templateGreeting", "Greeting (new message)"},
    {"templateReplyGreeting", "Greeting (reply)"},
    {"serverEditTemplateQuoteHeader", "Quote header template"},
    {"serverEditTemplateHint", "Placeholders"},
    {"serverEditOrigin", "Origin line text"},
    {"templatePreview", "Preview (as a reply)"},
    // The group list, group settings, subscriptions, filters and file requests.
    {"groupListEditFilterAction", "Edit filter group…"},
    {"groupListAreafixQueryLabel", "My subscriptions"},
    {"groupListAreafixListLabel", "Available areas"},
    {"groupListAreafixHelpLabel", "Areafix help"},
    {"rescanCountFieldLabel", "Messages to request"},
    {"rescanCountConfirm", "Request"},
    {"groupListBrowseServerList", "Browse server list"},
    {"groupListEchoFolderPathLabel", "Echo folder path"},
    {"groupListNewsgroupHint", "fido7.ru.golded"},
    {"groupListSubscribeViaAreafix", "Also subscribe via areafix"},
    {"subscriptionsRequestList", "Request a fresh list"},
    {"subscriptionsAddByName", "Add by name…"},
    {"groupListBrowseFetching", "Fetching the list from the server…"},
    {"areafixSearchHint", "Filter areas"},
    {"retentionInheritOption", "Server default"},
    {"groupSettingsNotify", "Notify about new mail"},
    {"groupSettingsPurgeRead", "Delete read messages"},
    {"notifyGroupsTitle", "New-mail notifications"},
    {"notifyGroupsAll", "All"},
    {"notifyGroupsNone", "None"},
    {"launchGroupOff", "Nothing"},
    {"fileRequestSend", "Queue request"},
    {"filterEditFieldFromAny", "Sender (name and address)"},
    {"filterEditFieldMsgId", "Message-ID"},
    // Setting up a server: the welcome wizard, its checks, the server editor, about and terms.
    {"welcomeTitle", "Set up Fidonet"},
    {"welcomeRestoreAction", "Restore from backup"},
    {"welcomeSetupOtherInstead", "Set up an NNTP or IMAP server instead"},
    {"welcomeStepUplink", "Your uplink"},
    {"welcomeUplinkAddressLabel", "Uplink address (e.g. 2:9999/10)"},
    {"welcomeStepIdentity", "Your identity"},
    {"welcomeNodeAddressLabel", "Your node address (e.g. 2:9999/17)"},
    {"welcomeFullAddressLabel", "Your full address (e.g. 2:9999/10.56)"},
    {"welcomeFullAddressToggle", "Type my full address instead"},
    {"welcomeDistinctPktToggle", "My packet password differs"},
    {"welcomeDistinctAreafixToggle", "My AreaFix password differs"},
    {"welcomeSyncNow", "Exchange mail now"},
    {"welcomeNotifyNewMail", "Notify me about new mail"},
    {"onboardingBossNotFtnAddress", "Not an FTN address (e.g. 2:9999/10)"},
    {"onboardingBossIncludeZone", "Include the zone, e.g. 2:9999/10"},
    {"onboardingBossIsPoint", "That's a point address — enter your boss node, e.g. 2:9999/10"},
    {"onboardingOwnIncludeZone", "Include the zone, e.g. 2:9999/10.56"},
    {"onboardingNodeIncludeZone", "Include the zone, e.g. 2:9999/17"},
    {"serverEditSubscriptions", "Echo subscriptions"},
    {"serverEditSubscriptionsHintFtn", "From the uplink's AreaFix listing"},
    {"serverEditSubscriptionsHintNntp", "From the server's newsgroup list"},
    {"serverEditSubscriptionsHintImap", "From the gateway's folder list"},
    {"serverEditAddressFamily", "Connect over"},
    {"serverEditOurAddress", "Our address (e.g. 2:9999/48.1, or 2:9999/48 for a node)"},
    {"serverEditUplink", "Uplink address (e.g. 2:9999/48)"},
    {"serverEditLocation", "Your location (city)"},
    {"serverEditTosserDialect", "Tosser dialect"},
    {"serverEditPackBundles", "Pack outbound mail into ARCmail bundles"},
    {"serverEditAnswerPing", "Answer PING requests"},
    {"serverEditReturnReceipts", "Answer return-receipt requests"},
    {"serverEditScheduleMode", "Scheduled mail exchange"},
    {"serverEditScheduleGlobal", "Global interval"},
    {"serverEditScheduleCustom", "Custom interval"},
    {"serverEditScheduleOff", "Manual only"},
    {"serverEditKeepDays", "Keep messages for (days)"},
    {"serverEditKeepCount", "Keep messages per echo (count)"},
    {"serverListEmptyTitle", "No servers yet."},
    {"aboutAcceptableUse", "Acceptable use policy"},
    {"updateInstallAction", "Update"},
    {"ugcTermsTitle", "Before you post"},
    {"ugcTermsAgree", "Agree"},
    // The received-file menu, the file picker and the attach choice.
    {"attachmentShare", "Share…"},
    {"attachmentLink", "Link a received file…"},
    {"attachmentRemove", "Remove"},
    {"nodelistImportAsNodelist", "Import as nodelist…"},
    {"filesPickTitle", "Link a received file"},
    {"attachMethodFile", "Send as a file attach"},
    {"attachMethodUue", "Embed in the message (UUE)"},
    {"imageScaleWorking", "Scaling image…"},
    {"uuePostTitle", "Post file"},
    {"uuePostFileName", "File name on the wire"},
    {"composeFindToggleReplace", "Find and replace"},
    {"composeNetmailAddressInvalid",
     "Netmail needs a valid address, e.g. 2:9999/100.1, 9999/100, 100.1 or .1"},
    // The settings sections: startup, quoting, templates, scoring, upload, schedule,
    // notifications, purging, backup, reading and the volume keys.
    {"settingsLaunchGroup", "Open at launch…"},
    {"settingsQuoteWrapWidth", "Quote wrap width"},
    {"settingsQuoteUnwrap", "Rejoin paragraphs in quotes"},
    {"settingsComposeSwipeAnimation", "Animate swipe-to-delete"},
    {"settingsOverquotingAction", "Overquoting at send"},
    {"templatesManage", "Manage templates"},
    {"settingsScoringEnabled", "Enable scoring"},
    {"settingsScoringSkipNegative", "Skip negative-scored messages"},
    {"settingsScoringUnreadAction", "Unread negative-scored on leaving a group"},
    {"settingsUploadHost", "Upload host"},
    {"settingsSendImmediately", "Send messages immediately"},
    {"settingsBackgroundSync", "Exchange mail in background"},
    {"settingsNotificationsEnabled", "New-mail notification"},
    {"settingsNotifyGroups", "Groups that notify…"},
    {"settingsPurgePeriod", "Purge period"},
    {"backupImportAction", "Import backup…"},
    {"settingsConfirmLinks", "Confirm before opening links"},
    {"settingsProcessUue", "Decode UUE attachments"},
    {"settingsMessageFooterBand", "Message footer band"},
    {"settingsMessageCounter", "Message counter"},
    {"settingsPinHeader", "Keep the message header in view"},
    {"settingsAnsiArt", "ANSI colour art"},
    {"settingsShowInlineImages", "Show images inline"},
    {"settingsDefaultSort", "Default sort"},
    {"settingsRepairMojibake", "Repair broken encodings"},
    {"settingsReplyToSelf", "Reply to your own messages"},
    {"settingsReplyInParentCharset", "Reply in the original message's charset"},
    {"settingsVolumeNav", "Volume keys navigate messages"},
    {"settingsVolumePageScroll", "Scroll long messages screen by screen"},
    // The node card, the network editor, the address book, the sync log and about.
    {"nodelistKindZone", "Zone coordinator"},
    {"nodelistKindRegion", "Region coordinator"},
    {"nodelistKindHost", "Net host"},
    {"nodelistKindPvt", "Private node"},
    {"nodelistKindHold", "Node on hold"},
    {"nodelistKindDown", "Node down"},
    {"nodelistCardZoneAssumed", "Zone assumed"},
    {"nodelistCardRawLine", "Show raw line"},
    {"nodelistCardEndpoints", "Endpoints"},
    {"nodelistCardSearch", "Search nodelist"},
    {"nodelistNewTitle", "New nodelist network"},
    {"nodelistEditTitle", "Nodelist network"},
    {"nodelistReinstallBundled", "Reinstall bundled issue"},
    {"addressEditEmail", "Email"},
    {"addressEditFtnAddress", "FTN address (e.g. 2:9999/999.1)"},
    {"keepAliveTitle", "Exchanging mail…"},
    {"logShowProtocolDetails", "Protocol details"},
    {"aboutSupport",
     "Support: ask in the LARKWING (English) and RU.LARKWING (Russian) Fidonet echoes. Both are "
     "available from the 2:5020/100@fidonet node."},
    // Unchanged wordings the rows above sit beside.
    {"messagesReplyInGroupTitle", "Reply in which group?"},
    {"messagesReplyToRecipient", "Reply to recipient"},
    {"readConfirmationNotNow", "Not now"},
    {"layoutListOnly", "List only"},
    {"fieldScore", "Score"},
    // The entry of the message list that posts a file as UUE sections.
    {"postFileAction", "Post file…"},
};

// English is in the list too, so its own texts also pass through the checks for marks and
// addresses. A translation left out of this list is not covered by the loops below, so a new
// language has to be added here as well.
const char* const languages[] = {"ca", "en", "es", "nl", "ru"};

// Finds the texts of the language first and then the entry by its key. A lookup without a result
// becomes a null QString, which Qt treats as equal to an empty one. Callers thus see a missing
// entry as empty text, and a check that compares two languages with each other needs a separate
// guard against two empty results.
QString textOf(const char* language, const char* key) {
  // The last argument stays empty because the rows are plain texts with nothing to fill in. An
  // entry that takes values does not belong in the table as it stands.
  return l10n_index::call(lookupAppLocalizations(QString::fromLatin1(language)),
                          QString::fromLatin1(key), {})
      .value_or(QString());
}

// Returns the addresses in the order of the text and keeps repeats, so comparing two lists checks
// number, order and spelling together. "Our address (e.g. 2:9999/48.1, or 2:9999/48 for a node)"
// gives "2:9999/48.1" and then "2:9999/48". A text without an address gives an empty list, so a
// translation that adds one where the English has none fails as well.
QStringList ftnAddressesIn(const QString& text) {
  // Zone, net and node are required and the point is optional. A dot is taken only when a digit
  // follows, so a full stop after an address stays outside the match. In "2:9999/100.1, 9999/100,
  // 100.1 or .1" only the first form has a colon and matches; the short forms are not compared
  // between languages. Being static, the pattern is built once and reused by later calls.
  static const QRegularExpression address(QStringLiteral("\\d+:\\d+/\\d+(?:\\.\\d+)?"));
  QStringList out;
  // Matches come from left to right and do not overlap. captured() without a number gives the
  // whole match, and the group for the point is non-capturing, so an address always arrives in one
  // piece.
  for (auto m = address.globalMatch(text); m.hasNext();) out.append(m.next().captured());
  return out;
}

}  // namespace localizations_wording_detail

using localizations_wording_detail::textOf;
using localizations_wording_detail::wordings;

// The comparison is exact, down to capitals, spaces and the closing mark. A deliberate change of
// an English label therefore has to be made in its row too. EXPECT lets the loop go on after a
// mismatch, so one run reports all the rows that differ.
TEST(AppLocalizationsWording, EnglishTextOfEachLabel) {
  for (const auto& w : wordings) {
    // A failed comparison prints the two texts but not the entry they belong to; the trace adds
    // the key.
    SCOPED_TRACE(w.key);
    EXPECT_EQ(textOf("en", w.key), QString::fromUtf8(w.english));
  }
  // A message's score has one word everywhere: the filter field, the list column and the header.
  for (const char* language : localizations_wording_detail::languages) {
    // Both comparisons go through "fieldScore", so together they make the three entries equal
    // within a language. Three empty texts would be equal too, but "fieldScore" is also a row of
    // the table, and the next test demands a non-empty text for it in each language. In English
    // that row fixes the shared word as "Score".
    EXPECT_EQ(textOf(language, "fieldScore"), textOf(language, "filterEditFieldScore"));
    EXPECT_EQ(textOf(language, "columnScore"), textOf(language, "fieldScore"));
  }
}

// The comparison works in both directions: a translation must end with a mark where the English
// does, and must not end with it where the English does not. "Block sender…" asks for an ellipsis
// in each language, while "Copy link address" forbids all three marks.
TEST(AppLocalizationsWording, EveryLanguageKeepsTheMarksOfTheEnglish) {
  // The ellipsis is the single character U+2026. A translation of "Block sender…" that ends in
  // three full stops fails twice: the ellipsis is missing, and the text ends with a full stop that
  // the English does not have.
  const QChar marks[] = {QChar(0x2026), ':', '.'};
  for (const auto& w : wordings) {
    // Taken from the table and not from the English entry, so the other languages are measured
    // against the expected wording even when the entry itself has drifted from it.
    const QString english = QString::fromUtf8(w.english);
    for (const char* language : localizations_wording_detail::languages) {
      // The key alone would not say which of the languages failed. The first part is made a
      // std::string because two C strings cannot be joined with +.
      SCOPED_TRACE(std::string(w.key) + " " + language);
      const QString text = textOf(language, w.key);
      // Without this an empty translation of a plain label such as "About" would pass, since it
      // has no closing mark and no address, just like the English. ASSERT leaves the test at the
      // first empty text, so later rows are not examined until that one is filled.
      ASSERT_FALSE(text.trimmed().isEmpty());
      // At most one of the three marks can close a text, so "From:" expects false, true, false.
      // The mark is added to the message because the trace names only key and language.
      for (QChar mark : marks)
        EXPECT_EQ(text.endsWith(mark), english.endsWith(mark)) << QString(mark).toStdString();
      // Example addresses must be copied digit for digit, since they show which form a field
      // takes: "2:9999/17" for a node, "2:9999/10.56" for a point. Words around them may be
      // translated freely, but two addresses in one text must keep their order.
      EXPECT_EQ(localizations_wording_detail::ftnAddressesIn(text),
                localizations_wording_detail::ftnAddressesIn(english));
    }
  }
  // Names of the wire and of real groups are not translated.
  for (const char* key : {"filterEditFieldMsgId", "groupListNewsgroupHint"})
    for (const char* language : localizations_wording_detail::languages)
      EXPECT_EQ(textOf(language, key), textOf("en", key)) << key << " " << language;
}

}  // namespace
}  // namespace lw
