/*
 * The code turns the window preferences into JSON text and back, and publishes them to the rest of
 * the program. Reading is tolerant: decode and fromJson replace each unusable value by its
 * default, so one bad key does not cost the others. The constructor clamps the width, which keeps
 * the range valid however a value was built. The encoded text also serves as the identity of a
 * value, for equality and hashing as well as for storage. The notifier reads that text on build,
 * and its update encodes, stores and publishes the next value.
 */
#include "backend/desktop/desktop_shell_prefs.h"

#include <QHash>
#include <cmath>

#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/errors.h"
#include "core/runtime/value_changes.h"

namespace lw {

namespace desktop_shell_prefs_detail {

// The width for a missing, non-numeric or non-finite value; it must match the default in Fields.
constexpr double kDefaultWidth = 260;

template <NamedEnum E>
E enumOf(const Json& object, const char* key, E fallback) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  // An unknown name, such as "dense" for the density, gives the fallback just as a missing key
  // does.
  return tryEnumFromName<E>(QString::fromStdString(it->get<std::string>())).value_or(fallback);
}

bool boolOf(const Json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  // Only a JSON boolean counts; the number 1 or the text "true" gives the fallback.
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<double> fractionOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double f = it->get<double>();
  // Both ends are excluded, so neither part of a split can be stored as empty: 0.4 is kept, while
  // 0 and 1 give none.
  return f > 0 && f < 1 ? std::optional(f) : std::nullopt;
}

// An empty array gives an empty list, which is not the same as none: none stands for the default
// toolbar.
std::optional<QStringList> itemsOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  QStringList out;
  for (const Json& e : *it) {
    // Elements that are not strings are skipped, and the rest keep their order.
    if (e.is_string()) out.append(jsonToString(e));
  }
  return out;
}

// None is written as null, which fractionOf reads back as none because null is not a number.
Json nullable(const std::optional<double>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <NamedEnum E>
Json nameOf(E value) {
  return enumName(value).toStdString();
}

}  // namespace desktop_shell_prefs_detail

using namespace desktop_shell_prefs_detail;

DesktopShellPrefs::DesktopShellPrefs(Fields fields) : _f(std::move(fields)) {
  // Every value made from Fields passes here, so a caller cannot bring in a width outside the
  // range.
  _f.sidebarWidth = clampWidth(_f.sidebarWidth);
}

double DesktopShellPrefs::clampWidth(double width) {
  // This test must come before the clamp, since NaN fails both comparisons in std::clamp and would
  // come out unchanged. Finite widths are limited: 100 gives 160 and 900 gives 600.
  if (!std::isfinite(width)) return kDefaultWidth;
  return std::clamp(width, 160.0, 600.0);
}

DesktopShellPrefs DesktopShellPrefs::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  Json json;
  try {
    json = parseJson(*text);
  } catch (const FormatError&) {
    // Only a format error falls back to the defaults; any other exception passes on to the caller.
    return {};
  }
  if (!json.is_object()) return {};
  return fromJson(json);
}

DesktopShellPrefs DesktopShellPrefs::fromJson(const Json& o) {
  // A default-built Fields supplies the fallbacks, so most defaults are stated once, in the
  // struct.
  const Fields d;
  Fields f;
  f.layout = enumOf(o, "layout", d.layout);
  f.sidebarVisible = boolOf(o, "sidebarVisible", d.sidebarVisible);
  const auto width = o.find("sidebarWidth");
  f.sidebarWidth =
      width != o.end() && width->is_number() ? clampWidth(width->get<double>()) : kDefaultWidth;
  f.readerListFraction = fractionOf(o, "readerListFraction");
  f.readerListFractionWide = fractionOf(o, "readerListFractionWide");
  f.sidebarScope = enumOf(o, "sidebarScope", d.sidebarScope);
  f.sidebarMode = enumOf(o, "sidebarMode", d.sidebarMode);
  f.toolbarStyle = enumOf(o, "toolbarStyle", d.toolbarStyle);
  f.toolbarItems = itemsOf(o, "toolbarItems");
  f.menuBarVisible = boolOf(o, "menuBarVisible", d.menuBarVisible);
  f.statusBarVisible = boolOf(o, "statusBarVisible", d.statusBarVisible);
  f.density = enumOf(o, "density", d.density);
  f.restoreSelection = boolOf(o, "restoreSelection", d.restoreSelection);
  f.usePhoneLayout = boolOf(o, "usePhoneLayout", d.usePhoneLayout);
  f.listStyle = enumOf(o, "listStyle", d.listStyle);
  const auto columns = o.find("columns");
  // A missing key is passed on as null, which leaves the choice of default columns to
  // MessageColumnsSpec.
  f.columns = MessageColumnsSpec::fromJson(columns != o.end() ? *columns : Json(nullptr));
  f.composeDocked = boolOf(o, "composeDocked", d.composeDocked);
  f.listLook = enumOf(o, "listLook", d.listLook);
  return DesktopShellPrefs(std::move(f));
}

QString DesktopShellPrefs::encode() const {
  return writeJson(toJson());
}

bool DesktopShellPrefs::operator==(const DesktopShellPrefs& other) const {
  // Comparing texts covers exactly the fields that toJson writes. Widths of 100 and 160 are equal
  // here, because the first was clamped to 160 on construction.
  return encode() == other.encode();
}

// The keys must match those in fromJson. A new field has to be added in both, and in Changes and
// copyWith too; if it is left out here, it is neither stored nor compared nor hashed.
Json DesktopShellPrefs::toJson() const {
  Json o = Json::object();
  o["layout"] = nameOf(_f.layout);
  o["sidebarVisible"] = _f.sidebarVisible;
  o["sidebarWidth"] = _f.sidebarWidth;
  o["readerListFraction"] = nullable(_f.readerListFraction);
  o["readerListFractionWide"] = nullable(_f.readerListFractionWide);
  o["sidebarScope"] = nameOf(_f.sidebarScope);
  o["sidebarMode"] = nameOf(_f.sidebarMode);
  o["toolbarStyle"] = nameOf(_f.toolbarStyle);
  // None becomes null and an empty list becomes an empty array, so the two stay distinct after a
  // reload.
  o["toolbarItems"] = _f.toolbarItems ? jsonStringList(*_f.toolbarItems) : Json(nullptr);
  o["menuBarVisible"] = _f.menuBarVisible;
  o["statusBarVisible"] = _f.statusBarVisible;
  o["density"] = nameOf(_f.density);
  o["restoreSelection"] = _f.restoreSelection;
  o["usePhoneLayout"] = _f.usePhoneLayout;
  o["listStyle"] = nameOf(_f.listStyle);
  o["columns"] = _f.columns.toJson();
  o["composeDocked"] = _f.composeDocked;
  o["listLook"] = nameOf(_f.listLook);
  return o;
}

QString DesktopShellPrefs::toString() const {
  return QStringLiteral("DesktopShellPrefs") + encode();
}

DesktopShellPrefs DesktopShellPrefs::copyWith(const Changes& c) const {
  Fields f = _f;
  replaceIfGiven(f.layout, c.layout);
  replaceIfGiven(f.sidebarVisible, c.sidebarVisible);
  if (c.sidebarWidth) f.sidebarWidth = clampWidth(*c.sidebarWidth);
  // The change is an optional within an optional: an outer none keeps the fraction, while a given
  // inner none clears it.
  replaceIfGiven(f.readerListFraction, c.readerListFraction);
  replaceIfGiven(f.readerListFractionWide, c.readerListFractionWide);
  replaceIfGiven(f.sidebarScope, c.sidebarScope);
  replaceIfGiven(f.sidebarMode, c.sidebarMode);
  replaceIfGiven(f.toolbarStyle, c.toolbarStyle);
  replaceIfGiven(f.toolbarItems, c.toolbarItems);
  replaceIfGiven(f.menuBarVisible, c.menuBarVisible);
  replaceIfGiven(f.statusBarVisible, c.statusBarVisible);
  replaceIfGiven(f.density, c.density);
  replaceIfGiven(f.restoreSelection, c.restoreSelection);
  replaceIfGiven(f.usePhoneLayout, c.usePhoneLayout);
  replaceIfGiven(f.listStyle, c.listStyle);
  replaceIfGiven(f.columns, c.columns);
  replaceIfGiven(f.composeDocked, c.composeDocked);
  replaceIfGiven(f.listLook, c.listLook);
  return DesktopShellPrefs(std::move(f));
}

size_t qHash(const DesktopShellPrefs& prefs, size_t seed) {
  // Hashing the text that operator== compares guarantees that equal values have equal hashes.
  return qHash(prefs.encode(), seed);
}

DesktopShellPrefs DesktopShellPrefsNotifier::build() {
  // Watching the provider, not just reading it, is what makes this value follow a replaced
  // settings store.
  return DesktopShellPrefs::decode(ref().watch(prefsProvider)->desktopShell());
}

void DesktopShellPrefsNotifier::update(
    const std::function<DesktopShellPrefs(const DesktopShellPrefs&)>& change) {
  // The function gets the published value and returns a whole new one, so changes made one after
  // another build on each other.
  DesktopShellPrefs next = change(state());
  // A failed write is not reported: the published value holds for the running process.
  (void)ref().read(prefsProvider)->setDesktopShell(next.encode());
  // The value is moved away here, so the encoding above has to come first.
  setState(std::move(next));
}

const NotifierProvider<DesktopShellPrefsNotifier> desktopShellPrefsProvider{
    QStringLiteral("desktopShellPrefs"),
    [] { return std::make_unique<DesktopShellPrefsNotifier>(); }};

// Derived from the preferences by watching them, so a change of usePhoneLayout carries over
// without a separate update.
const Provider<bool> desktopShellActiveProvider{
    QStringLiteral("desktopShellActive"),
    [](Ref& ref) { return !ref.watch(desktopShellPrefsProvider).usePhoneLayout(); }};

}  // namespace lw
