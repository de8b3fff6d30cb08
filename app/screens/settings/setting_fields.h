// The building blocks every settings section shares: the section header, the three-swatch
// preview of a colour theme, and the four text fields. A field writes its setting when it is
// committed, which happens
//   - whenever the field loses the keyboard focus (also when its text did not change: the
//     setting is then written again with the same value; a context menu does not count),
//   - when Enter is pressed in it,
//   - when it is destroyed while it holds the focus (its section closed or rebuilt without it,
//     the screen left); an address field then only writes a valid address and leaves its
//     message alone.
// The fields keep no setting themselves: the section gives each its current text and a commit
// callback. The callback may run while the field's section is being destroyed, so it must not
// reach into the section: it should capture only what outlives the widgets (the provider scope).
//
//   PlainField    the text trimmed
//   KeyField      the same, hidden behind "•" until its eye button shows it
//   UrlField      empty, or an https address with a host; anything else is not written and the
//                 field's message ("Must be an https:// address") stays under it until a later
//                 commit succeeds
//   NumberField   digits only; the decimal value, or the fallback's for empty or oversized text,
//                 clamped to its range; the field then shows the value written
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/theme/wendrick_theme.h"

class QAction;
class QLabel;
class QLineEdit;

namespace lw {

class FormTextField;

// A section's title: bold, in the theme's link colour.
class SectionHeader : public QWidget {
  Q_OBJECT

 public:
  SectionHeader(const QString& title, const WendrickTheme& theme, QWidget* parent = nullptr);
  QString title() const;
  QLabel* label() const { return _label; }

 private:
  QLabel* _label;
};

// Three swatches of a theme, 12 by 16 each with a hairline border in the divider colour: message
// background, message text, link.
class ThemeSwatchStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ThemeSwatchStrip(const WendrickTheme& theme, QWidget* parent = nullptr);
  void setTheme(const WendrickTheme& theme);
  QSize sizeHint() const override { return QSize(36, 16); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WendrickTheme _theme;
};

// The theme's swatch strip as an icon, for a menu entry or a drop-down item.
QIcon themeSwatchIcon(const WendrickTheme& theme);

// What the four fields share: a FormTextField (label, outlined edit, message line) and the
// commit triggers.
class SettingField : public QWidget {
  Q_OBJECT

 public:
  ~SettingField() override;

  QLineEdit* edit() const;
  FormTextField* form() const { return _form; }
  QString text() const;
  void setText(const QString& text);
  // The full commit, as leaving the field runs it.
  void commit();
  // The message under the field (an address field's error), none when none is shown.
  std::optional<QString> message() const;

 protected:
  SettingField(const QString& label, std::optional<QString> hint, QWidget* parent);

  // Set by each field's constructor. Both may run from this class's destructor, when the
  // subclass's own members are gone: they reach only this class's members and what they
  // captured by value.
  std::function<void()> _commit;
  std::function<void()> _disposeCommit;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FormTextField* _form;
};

class PlainField : public SettingField {
  Q_OBJECT

 public:
  struct Options {
    QString label;
    std::optional<QString> helper;
    // Recomputed from the text on every edit; wins over `helper`.
    std::function<QString(const QString&)> helperBuilder;
    // Typographic quotes and dashes while typing. Line edits here never replace characters as
    // they are typed, so it changes nothing on this desktop.
    bool smartPunctuation = false;
  };
  PlainField(const QString& text, Options options, std::function<void(QString)> onCommit,
             QWidget* parent = nullptr);
};

class KeyField : public SettingField {
  Q_OBJECT

 public:
  // The button's name reads `showName` while the text is hidden and `hideName` while it is shown.
  struct ToggleNames {
    QString showName;
    QString hideName;
  };
  KeyField(const QString& text, const QString& label, ToggleNames names,
           std::function<void(QString)> onCommit, QWidget* parent = nullptr);
  // Whether the text is shown as "•" (true whenever the field is made).
  bool textHidden() const;
  // The eye button at the end of the field.
  QAction* toggleAction() const { return _toggle; }

 private:
  void showHidden(bool hidden);

  ToggleNames _names;
  QAction* _toggle;
};

class UrlField : public SettingField {
  Q_OBJECT

 public:
  UrlField(const QString& text, const QString& label, const QString& invalidMessage,
           std::function<void(QString)> onCommit, QWidget* parent = nullptr);
};

class NumberField : public SettingField {
  Q_OBJECT

 public:
  NumberField(int value, const QString& label, int minimum, int maximum,
              std::function<int()> fallback, std::function<void(int)> onCommit,
              QWidget* parent = nullptr);
};

// The icon of the key fields' button: the crossed-out eye while the text is hidden, the open eye
// while it is shown (the desktop's icon theme, else a drawn one).
QIcon keyFieldToggleIcon(bool hidden, const QColor& color);

}  // namespace lw
