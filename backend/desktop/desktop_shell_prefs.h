// Everything the user arranges in the desktop main window, as one immutable value stored as one
// JSON text under the settings key "desktop_shell", and the notifier that publishes it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "backend/desktop/message_columns.h"
#include "backend/providers/provider_registry.h"
#include "backend/reader/reader_types.h"
#include "core/runtime/json.h"

namespace lw {

// The folder pane shows one server (with a selector) or every server.
enum class SidebarScope { singleServer, allServers };
// Echo areas in the folder pane as a flat list or as a tree.
enum class SidebarMode { flat, tree };
// The look of the toolbar buttons.
enum class ToolbarStyle { iconsAndText, iconsOnly, textOnly };
// The row density of the shell.
enum class ShellDensity { comfortable, compact };

template <>
struct EnumInfo<SidebarScope> {
  static constexpr const char* typeName = "SidebarScope";
  static constexpr std::array names{"singleServer", "allServers"};
};
template <>
struct EnumInfo<SidebarMode> {
  static constexpr const char* typeName = "SidebarMode";
  static constexpr std::array names{"flat", "tree"};
};
template <>
struct EnumInfo<ToolbarStyle> {
  static constexpr const char* typeName = "ToolbarStyle";
  static constexpr std::array names{"iconsAndText", "iconsOnly", "textOnly"};
};
template <>
struct EnumInfo<ShellDensity> {
  static constexpr const char* typeName = "ShellDensity";
  static constexpr std::array names{"comfortable", "compact"};
};

class DesktopShellPrefs {
 public:
  // The fields in their stored order; each JSON key is the field's name.
  struct Fields {
    DesktopReaderLayout layout = DesktopReaderLayout::classic;
    bool sidebarVisible = true;
    // Logical pixels, always within 160..600.
    double sidebarWidth = 260;
    // The list's share of the vertical (classic) and horizontal (wide) split, strictly between 0
    // and 1; none leaves it to the reader.
    std::optional<double> readerListFraction;
    std::optional<double> readerListFractionWide;
    SidebarScope sidebarScope = SidebarScope::singleServer;
    SidebarMode sidebarMode = SidebarMode::flat;
    ToolbarStyle toolbarStyle = ToolbarStyle::iconsAndText;
    // Action names and "|" separators; none is the default toolbar.
    std::optional<QStringList> toolbarItems;
    bool menuBarVisible = true;
    bool statusBarVisible = true;
    ShellDensity density = ShellDensity::comfortable;
    bool restoreSelection = true;
    // The phone-style layout replaces the desktop shell.
    bool usePhoneLayout = false;
    MessageListStyle listStyle = MessageListStyle::auto_;
    MessageColumnsSpec columns;
    bool composeDocked = true;
    ListLook listLook = ListLook::desktop;
  };

  // What copyWith changes: an absent member keeps the field. The two fractions and the toolbar
  // items tell absent (keep) from a given none (reset to the default).
  struct Changes {
    std::optional<DesktopReaderLayout> layout;
    std::optional<bool> sidebarVisible;
    std::optional<double> sidebarWidth;
    std::optional<std::optional<double>> readerListFraction;
    std::optional<std::optional<double>> readerListFractionWide;
    std::optional<SidebarScope> sidebarScope;
    std::optional<SidebarMode> sidebarMode;
    std::optional<ToolbarStyle> toolbarStyle;
    std::optional<std::optional<QStringList>> toolbarItems;
    std::optional<bool> menuBarVisible;
    std::optional<bool> statusBarVisible;
    std::optional<ShellDensity> density;
    std::optional<bool> restoreSelection;
    std::optional<bool> usePhoneLayout;
    std::optional<MessageListStyle> listStyle;
    std::optional<MessageColumnsSpec> columns;
    std::optional<bool> composeDocked;
    std::optional<ListLook> listLook;
  };

  // The defaults.
  DesktopShellPrefs() = default;
  explicit DesktopShellPrefs(Fields fields);

  // A missing, empty or malformed text, or one that is not a JSON object, gives the defaults.
  static DesktopShellPrefs decode(const std::optional<QString>& text);
  // Field by field: a missing key or one of the wrong kind keeps that field's default.
  static DesktopShellPrefs fromJson(const Json& object);
  // The 18 keys in field order.
  Json toJson() const;
  QString encode() const;
  // "DesktopShellPrefs" followed by the JSON text.
  QString toString() const;

  DesktopShellPrefs copyWith(const Changes& changes) const;

  // An infinite or NaN width gives 260; any other is clamped to 160..600.
  static double clampWidth(double width);

  const Fields& fields() const { return _f; }
  DesktopReaderLayout layout() const { return _f.layout; }
  bool sidebarVisible() const { return _f.sidebarVisible; }
  double sidebarWidth() const { return _f.sidebarWidth; }
  std::optional<double> readerListFraction() const { return _f.readerListFraction; }
  std::optional<double> readerListFractionWide() const { return _f.readerListFractionWide; }
  SidebarScope sidebarScope() const { return _f.sidebarScope; }
  SidebarMode sidebarMode() const { return _f.sidebarMode; }
  ToolbarStyle toolbarStyle() const { return _f.toolbarStyle; }
  const std::optional<QStringList>& toolbarItems() const { return _f.toolbarItems; }
  bool menuBarVisible() const { return _f.menuBarVisible; }
  bool statusBarVisible() const { return _f.statusBarVisible; }
  ShellDensity density() const { return _f.density; }
  bool restoreSelection() const { return _f.restoreSelection; }
  bool usePhoneLayout() const { return _f.usePhoneLayout; }
  MessageListStyle listStyle() const { return _f.listStyle; }
  const MessageColumnsSpec& columns() const { return _f.columns; }
  bool composeDocked() const { return _f.composeDocked; }
  ListLook listLook() const { return _f.listLook; }

  // Equal when the encoded texts are.
  bool operator==(const DesktopShellPrefs& other) const;

 private:
  Fields _f;
};

size_t qHash(const DesktopShellPrefs& prefs, size_t seed = 0);

// Publishes the shell preferences: read from "desktop_shell" (built again when the settings
// store is replaced); `update` computes the new value from the current one, starts the write of
// its text without waiting for it, then publishes it.
class DesktopShellPrefsNotifier : public Notifier<DesktopShellPrefs> {
 public:
  DesktopShellPrefs build() override;
  void update(const std::function<DesktopShellPrefs(const DesktopShellPrefs&)>& change);
};

// "desktopShellPrefs".
extern const NotifierProvider<DesktopShellPrefsNotifier> desktopShellPrefsProvider;
// "desktopShellActive": true unless the preferences choose the phone layout.
extern const Provider<bool> desktopShellActiveProvider;

}  // namespace lw
