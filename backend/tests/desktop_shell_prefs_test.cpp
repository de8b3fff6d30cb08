/*
 * Reads and changes the stored layout of the desktop shell, including its message columns, as JSON
 * text. Decoding is tolerant: a malformed field falls back alone and the rest of the text is kept.
 * Changes return a new value and leave the old one as it was, with the same limits applied as when
 * reading. The last test follows a change through the notifier, which writes it to the settings
 * store first and only then tells its listeners.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/message_columns.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"

namespace lw {
namespace {

using C = MessageColumn;

// Goes through the JSON parser, so the text must be valid JSON even where its content is wrong for
// a column spec.
MessageColumnsSpec columnsFrom(const char* json) {
  return MessageColumnsSpec::fromJson(parseJson(QString::fromUtf8(json)));
}

TEST(MessageColumns, DefaultSpecAndItsText) {
  const MessageColumnsSpec spec;
  EXPECT_EQ(spec.encode(),
            u"{\"visible\":[\"subject\",\"from\",\"to\",\"date\"],\"widths\":{},"
            u"\"order\":[\"from\",\"to\",\"subject\",\"date\",\"score\"]}");
  EXPECT_EQ(MessageColumnsSpec::fromJson(spec.toJson()), spec);
  // The order of "visible" does not matter for display: shown() walks "order" and keeps the
  // visible columns, which puts subject third.
  EXPECT_EQ(spec.shown(), (QList<C>{C::from, C::to, C::subject, C::date}));
  // The shown columns without subject, the one column that has no width of its own.
  EXPECT_EQ(spec.fixed(), (QList<C>{C::from, C::to, C::date}));
  for (const char* notAnObject : {"null", "3", "[\"from\"]", "\"x\""}) {
    EXPECT_EQ(columnsFrom(notAnObject), spec) << notAnObject;
  }
}

TEST(MessageColumns, Reading) {
  // Subject cannot be missing, so it is added to the list. "To" is not added here, although this
  // text has no stored order either.
  const auto scoreOnly = columnsFrom(R"({"visible": ["score"]})");
  EXPECT_EQ(scoreOnly.visible(), (QList<C>{C::subject, C::score}));
  EXPECT_EQ(scoreOnly.shown(), (QList<C>{C::subject, C::score}));

  // Texts from before the "to" column show it; with a stored order they don't.
  EXPECT_EQ(columnsFrom(R"({"visible": ["subject", "from", "date"]})").shown(),
            (QList<C>{C::from, C::to, C::subject, C::date}));
  EXPECT_EQ(columnsFrom(
                R"({"visible": ["subject", "from", "date"], "order": ["from", "subject", "date"]})")
                .shown(),
            (QList<C>{C::from, C::subject, C::date}));

  // Widths are held between 40 and 600, so 10 becomes 40 and 1000 becomes 600. A value that is not
  // a number is dropped, and so is any width for subject, even one within the range.
  const auto widths =
      columnsFrom(R"({"widths": {"from": 10, "to": 1000, "date": "x", "subject": 300}})");
  EXPECT_EQ(widths.widths(), (QMap<C, double>{{C::from, 40.0}, {C::to, 600.0}}));

  // Repeats and unknown names are skipped, then the missing columns follow in their default order.
  // A stored order thus always ends up with all five columns.
  EXPECT_EQ(columnsFrom(R"({"order": ["date", "date", "xyz", "from"]})").order(),
            (QList<C>{C::date, C::from, C::to, C::subject, C::score}));
  EXPECT_EQ(columnsFrom(R"({"order": "date"})").order(), MessageColumnsSpec::defaultOrder());
}

TEST(MessageColumns, Changes) {
  const MessageColumnsSpec spec;
  // Only the named columns move, and only among the places they already held. Date and from held
  // places 4 and 1, so date takes the first and from the fourth, while to, subject and score stay
  // put.
  EXPECT_EQ(spec.reorder({C::date, C::from}).order(),
            (QList<C>{C::date, C::to, C::subject, C::from, C::score}));
  // A list with a repeated column is ignored as a whole, since it could not fill two places
  // without losing a column.
  EXPECT_EQ(spec.reorder({C::from, C::from}), spec);
  // Hiding subject is refused quietly and gives back an equal spec.
  EXPECT_EQ(spec.withVisible(C::subject, false), spec);
  EXPECT_TRUE(spec.withVisible(C::subject, false).shows(C::subject));
  EXPECT_FALSE(spec.withVisible(C::to, false).shows(C::to));
  EXPECT_TRUE(spec.withVisible(C::score, true).shows(C::score));
  EXPECT_EQ(spec.withWidth(C::from, 5).widths().value(C::from), 40);
  // An empty width removes the stored one instead of storing a zero.
  EXPECT_FALSE(
      spec.withWidth(C::from, 300).withWidth(C::from, std::nullopt).widths().contains(C::from));
  // Infinity is ignored, not cut down to the maximum of 600.
  EXPECT_FALSE(
      spec.withWidth(C::from, std::numeric_limits<double>::infinity()).widths().contains(C::from));
}

DesktopShellPrefs prefsFrom(const char* json) {
  return DesktopShellPrefs::decode(QString::fromUtf8(json));
}

TEST(DesktopShellPrefs, DecodeFallsBackFieldByField) {
  const DesktopShellPrefs defaults;
  // No text, empty text, a JSON array, plain words and a cut-off object all give the defaults
  // without throwing.
  for (std::optional<QString> text :
       {std::optional<QString>(), std::optional<QString>(u""_qs), std::optional<QString>(u"[]"_qs),
        std::optional<QString>(u"not json"_qs), std::optional<QString>(u"{\"layout\":"_qs)}) {
    EXPECT_EQ(DesktopShellPrefs::decode(text), defaults);
  }
  struct WidthCase {
    const char* json;
    double width;
  };
  // A number outside 160 to 600 moves to the nearer limit, but a number written as a string has
  // the wrong type and gives the default of 260. Fractions are kept.
  for (const auto& c :
       {WidthCase{R"({"sidebarWidth": 1000})", 600}, WidthCase{R"({"sidebarWidth": 10})", 160},
        WidthCase{R"({"sidebarWidth": "300"})", 260}, WidthCase{R"({"sidebarWidth": 300})", 300},
        WidthCase{R"({"sidebarWidth": 300.5})", 300.5}}) {
    EXPECT_EQ(prefsFrom(c.json).sidebarWidth(), c.width) << c.json;
  }
  // A fraction must lie strictly between 0 and 1. The end values are dropped rather than moved
  // inwards, because either one would leave a pane with no room.
  EXPECT_EQ(prefsFrom(R"({"readerListFraction": 1})").readerListFraction(), std::nullopt);
  EXPECT_EQ(prefsFrom(R"({"readerListFraction": 0})").readerListFraction(), std::nullopt);
  EXPECT_EQ(prefsFrom(R"({"readerListFraction": 0.35})").readerListFraction(), 0.35);
  EXPECT_EQ(prefsFrom(R"({"readerListFractionWide": "0.5"})").readerListFractionWide(),
            std::nullopt);
  // Names are matched with their case, so "Wide" is unknown and gives the classic layout.
  EXPECT_EQ(prefsFrom(R"({"layout": "Wide"})").layout(), DesktopReaderLayout::classic);
  EXPECT_EQ(prefsFrom(R"({"layout": "wide"})").layout(), DesktopReaderLayout::wide);
  EXPECT_EQ(prefsFrom(R"({"listStyle": "auto"})").listStyle(), MessageListStyle::auto_);
  EXPECT_EQ(prefsFrom(R"({"listStyle": "cards"})").listStyle(), MessageListStyle::cards);
  // Inside a list only the entry of the wrong type is lost; if the value is not a list, the whole
  // field is unset.
  EXPECT_EQ(prefsFrom(R"({"toolbarItems": ["getMail", 3, "|"]})").toolbarItems(),
            (QStringList{"getMail", "|"}));
  EXPECT_EQ(prefsFrom(R"({"toolbarItems": "getMail"})").toolbarItems(), std::nullopt);
  // The string "false" is not a boolean, so the default of true stands.
  EXPECT_TRUE(prefsFrom(R"({"statusBarVisible": "false"})").statusBarVisible());
  EXPECT_FALSE(prefsFrom(R"({"statusBarVisible": false})").statusBarVisible());
  EXPECT_TRUE(prefsFrom(R"({"usePhoneLayout": true, "density": "compact"})").usePhoneLayout());
  // The other fields keep what was stored when one is malformed.
  const auto mixed = prefsFrom(R"({"sidebarMode": "tree", "sidebarWidth": null, "columns": 5})");
  EXPECT_EQ(mixed.sidebarMode(), SidebarMode::tree);
  EXPECT_EQ(mixed.sidebarWidth(), 260);
  EXPECT_EQ(mixed.columns(), MessageColumnsSpec());
}

TEST(DesktopShellPrefs, CopyWithKeepsOrClears) {
  const auto custom = DesktopShellPrefs().copyWith(
      {.readerListFraction = 0.4, .toolbarItems = QStringList{"reply"}});
  // A field that is not mentioned keeps its value, which is why clearing needs a form of its own
  // below.
  EXPECT_EQ(custom.copyWith({}).toolbarItems(), QStringList{"reply"});
  EXPECT_EQ(custom.copyWith({}).readerListFraction(), 0.4);
  // An explicit empty optional clears the field. It differs from leaving the field out, so the two
  // cases must stay distinct in the argument type.
  EXPECT_EQ(custom.copyWith({.toolbarItems = std::optional<QStringList>()}).toolbarItems(),
            std::nullopt);
  EXPECT_EQ(custom.copyWith({.readerListFraction = std::optional<double>()}).readerListFraction(),
            std::nullopt);
  // Infinity and NaN leave the width at 260, whereas a finite 2000 is cut to 600. NaN compares
  // false with everything, so a plain range check would not catch it.
  EXPECT_EQ(
      custom.copyWith({.sidebarWidth = std::numeric_limits<double>::infinity()}).sidebarWidth(),
      260);
  EXPECT_EQ(custom.copyWith({.sidebarWidth = std::nan("")}).sidebarWidth(), 260);
  EXPECT_EQ(custom.copyWith({.sidebarWidth = 2000}).sidebarWidth(), 600);
}

TEST(DesktopShellPrefs, JsonOrderEqualityAndRoundTrip) {
  const DesktopShellPrefs defaults;
  QStringList keys;
  const Json json = defaults.toJson();
  for (const auto& [key, value] : json.items()) keys.append(QString::fromStdString(key));
  // The key order is part of the stored text, and encoded texts are compared as strings further
  // down, so a moved field would show here.
  EXPECT_EQ(keys, (QStringList{"layout", "sidebarVisible", "sidebarWidth", "readerListFraction",
                               "readerListFractionWide", "sidebarScope", "sidebarMode",
                               "toolbarStyle", "toolbarItems", "menuBarVisible", "statusBarVisible",
                               "density", "restoreSelection", "usePhoneLayout", "listStyle",
                               "columns", "composeDocked", "listLook"}));
  // The key order of the input and the spelling 300 or 300.0 make no difference to the value.
  // Equal values must also hash alike, or they would be lost in hash containers.
  const auto a = prefsFrom(R"({"layout": "wide", "sidebarWidth": 300})");
  const auto b = prefsFrom(R"({"sidebarWidth": 300.0, "layout": "wide"})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, defaults);
  const QString text = a.copyWith({.toolbarItems = QStringList{"|"}}).encode();
  // Compares texts and not values, so a field lost in either direction shows up.
  EXPECT_EQ(DesktopShellPrefs::decode(text).encode(), text);
  EXPECT_TRUE(defaults.toString().startsWith(u"DesktopShellPrefs{\"layout\":\"classic\""));
}

TEST(DesktopShellPrefs, NotifierStoresThenPublishes) {
  auto prefs = std::make_shared<PrefsStore>();
  (void)prefs->setDesktopShell(u"{\"layout\": \"wide\"}"_qs);
  // The store is filled before the container exists, so the first read already finds the wide
  // layout.
  ProviderContainer scope({prefsProvider.overrideWithValue(prefs)});
  QList<std::optional<QString>> storedWhenPublished;
  // Notes what the store holds at the moment of each notification. If the notifier published
  // first, the old text would be recorded and the comparison below would fail.
  auto sub = scope.listen<DesktopShellPrefs>(desktopShellPrefsProvider, [&](const auto&) {
    storedWhenPublished.append(prefs->desktopShell());
  });
  EXPECT_EQ(scope.read(desktopShellPrefsProvider).layout(), DesktopReaderLayout::wide);
  EXPECT_TRUE(scope.read(desktopShellActiveProvider));
  auto& notifier = scope.notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider);
  // The change is given as a function of the current value, so the stored wide layout survives an
  // update that only hides the sidebar.
  notifier.update([](const DesktopShellPrefs& p) { return p.copyWith({.sidebarVisible = false}); });
  const DesktopShellPrefs now = scope.read(desktopShellPrefsProvider);
  EXPECT_FALSE(now.sidebarVisible());
  EXPECT_EQ(now.layout(), DesktopReaderLayout::wide);
  // Stored before it was published.
  ASSERT_EQ(storedWhenPublished.size(), 1);
  // The size check above must stop the test on failure, because the first entry is read here.
  EXPECT_EQ(DesktopShellPrefs::decode(storedWhenPublished[0]), now);

  // Choosing the phone layout switches the desktop shell off through the derived provider, with no
  // separate flag to set.
  notifier.update([](const DesktopShellPrefs& p) { return p.copyWith({.usePhoneLayout = true}); });
  EXPECT_FALSE(scope.read(desktopShellActiveProvider));
}

}  // namespace
}  // namespace lw
