// The frame of every settings section: a column of rows under a SectionHeader, each control
// writing its setting the moment it changes (there is no save step). The rows:
//   switch   a check box with an optional dimmed second line
//   choice   a caption (title and optional second line) over a full-width drop-down
//   link     a command-link row (title, second line) that opens another screen; Enter, Space or
//            a click
//   field    one of the text fields of setting_fields.h
// Each control's object name is the settings key it writes (or the row's own key), so tests and
// accessibility tools find it by that. A control and its labels sit in one row widget: disabling
// or hiding the row (setRowEnabled, setRowVisible) takes them all.
#pragma once

#include <QCommandLinkButton>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/providers/ui_providers.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace lw {

class EditorPageHeader;
class PrefsStore;
class SectionHeader;
class SettingField;

// What a section is built with: the provider scope and how it opens another screen.
struct SettingsContext {
  ProviderContainer* scope = nullptr;
  // Opens `location` above the screen that holds `from`.
  std::function<void(QWidget* from, const QString& location)> open;
  // Makes `location` the current one, replacing the navigation stack.
  std::function<void(QWidget* from, const QString& location)> go;
};

// The context of the running program: locations open through the router that shows the widget.
SettingsContext programSettingsContext(ProviderContainer& scope);

// The bar over a settings screen, "settingsAppBar": the editor page header with the title
// "settingsScreenTitle".
EditorPageHeader* settingsAppBar(const QString& title, QWidget* parent);

// A row that opens another screen. Its second line may hold several lines, separated by line
// breaks; the row is as high as all of them.
class SettingsLinkRow : public QCommandLinkButton {
  Q_OBJECT

 public:
  SettingsLinkRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  void setSubtitle(const QString& subtitle);

  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int extraLinesHeight(int width) const;
};

class SettingsSection : public QWidget {
  Q_OBJECT

 public:
  QString title() const { return _title; }
  SectionHeader* header() const { return _header; }

  // The row widget holding a control.
  static QWidget* rowOf(QWidget* control);
  static void setRowEnabled(QWidget* control, bool enabled);
  static void setRowVisible(QWidget* control, bool visible);

 protected:
  SettingsSection(const SettingsContext& context, const QString& objectName, const QString& title,
                  QWidget* parent);

  QCheckBox* addSwitch(const QString& key, const QString& title,
                       const std::optional<QString>& subtitle = std::nullopt);
  QComboBox* addChoice(const QString& key, const QString& title,
                       const std::optional<QString>& subtitle, const QStringList& items);
  SettingsLinkRow* addLink(const QString& key, const QString& iconName, const QString& title,
                           const QString& subtitle, const QString& location);
  void addField(SettingField* field);
  // A row with its title (and second line) at the start and room for controls at its end: the
  // line's layout, to which the caller adds them. The row's object name is key + "Row".
  QHBoxLayout* addLine(const QString& key, const QString& title,
                       const std::optional<QString>& subtitle = std::nullopt);
  // Any other row (a placeholder, an embedded section).
  void addRow(QWidget* row);

  // The row's second line; none hides it.
  static void setSubtitle(QWidget* control, const std::optional<QString>& subtitle);

  void open(const QString& location);
  void go(const QString& location);
  // A short notice at the bottom of the window (its status bar).
  void notice(const QString& text);

  ProviderContainer& scope() const { return *_context.scope; }
  const SettingsContext& context() const { return _context; }
  WidgetWatch& watch() const { return *_watch; }
  const AppLocalizations& texts() const { return *_texts; }
  PrefsStore& prefs() const;
  // Starts a settings write without waiting for it; a failure is recorded, never shown here.
  static void write(QCoro::Task<> task);

 private:
  QWidget* newRow(const QString& key);

  SettingsContext _context;
  WidgetWatch* _watch;
  const AppLocalizations* _texts;
  QString _title;
  SectionHeader* _header;
  QVBoxLayout* _rows;
};

}  // namespace lw
