// What the settings screen's text fields write when they commit (on leaving the field, on Enter,
// and when a focused field goes away), and the values and labels of the screen's drop-downs and
// computed rows. Widget-free: the fields and sections in app/screens/settings/ call these.
//
// Contents
//   committedText          plain and key fields: the text trimmed
//   committableUrl         address fields: empty, or https (any case) with a host; else nothing
//   committedNumber        number fields: the parsed value or the fallback, clamped
//   purgePeriodChoices     the seven purge periods in the drop-down's order, and their labels
//   settingsSortModes      the default-sort drop-down's order (not the declaration order)
//   volumeActionLabel      the label of a volume-key action
//   launchTargetSubtitle   the Startup row's second line
//   templatesSubtitle      the Templates row's second line
//   backgroundLastRunText  the background switch's second line from "last_background_run"
//   compactedMegabytes     freed bytes as megabytes with one decimal ("1.5", "-0.5")
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

#include "backend/groups/launch_target_display.h"
#include "backend/reader/reader_types.h"
#include "backend/settings/settings_enums.h"
#include "core/compose/compose_template.h"

namespace lw {

class AppLocalizations;

// The text with leading and trailing white space (U+FEFF included) removed.
QString committedText(const QString& text);

// The trimmed text when an address field may write it: it is empty, or it parses as a URI whose
// scheme is "https" in any case and whose host is not empty. Nothing otherwise ("https://",
// "http://host", a bare host name).
std::optional<QString> committableUrl(const QString& text);

// The decimal integer of the text, or the fallback's value when the text is empty or not a
// number that fits 64 bits ("5", "0042"; not "", "-", "1e3" or 25 digits), clamped to
// minimum..maximum. The fallback is asked only when it is needed.
int committedNumber(const QString& text, int minimum, int maximum,
                    const std::function<int()>& fallback);

// -1 (never), 0 (every exchange), 1, 2, 6, 12, 24.
const QList<int>& purgePeriodChoices();
// "Never", "On every mail exchange", "Every <h> h".
QString purgePeriodLabel(const AppLocalizations& texts, int hours);

// thread, threadActivity, date, arrival, subject, from.
const QList<MessageSortMode>& settingsSortModes();
// "Thread", "Thread (latest reply)", "Date", "Arrival", "Subject", "From".
QString settingsSortModeLabel(const AppLocalizations& texts, MessageSortMode mode);

// "Previous message" ... "Do nothing".
QString volumeActionLabel(const AppLocalizations& texts, VolumeNavAction action);

// A group: "<group> · <server>"; a server alone: "<server> · group list"; nothing (also while it
// loads): "Off — the app starts on the server list".
QString launchTargetSubtitle(const AppLocalizations& texts,
                             const std::optional<LaunchTargetDisplay>& target);

// The names in the order given joined by ", "; none or an empty list: the section's description.
QString templatesSubtitle(const AppLocalizations& texts, const QList<ComposeTemplate>* templates);

// "Last background exchange <date>: <n> messages received", then " · purged <n>" when something
// was purged and " · failed: <reason>" for a failed run that was not skipped. Nothing without a
// stored record, for a record that is no JSON object, lacks an integer "at" or holds a value of
// the wrong type. The date is the month and day in the locale's short form with the 24-hour
// time, in `zone`.
std::optional<QString> backgroundLastRunText(const std::optional<QString>& stored,
                                             const AppLocalizations& texts, const QLocale& locale,
                                             const QTimeZone& zone);

// bytes / 1,048,576 with exactly one decimal and a full stop: "0.0", "1.5", "-0.5".
QString compactedMegabytes(qint64 bytes);

}  // namespace lw
