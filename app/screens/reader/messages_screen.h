// The route screen of one group in the phone layout ("group/:gid" with the optional "mid"): a
// reader pane in the phone chrome, the layout of "layouttype", the split fractions of
// "split_list_fraction" and "split_list_fraction_v" (both watched), card rows in the classic
// look, no quick filter and the default columns. A fraction the pane reports is stored under its
// axis.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/desktop/message_columns.h"
#include "backend/reader/reader_layout.h"
#include "backend/reader/reader_types.h"
#include "backend/settings/settings_enums.h"

namespace lw {

class ProviderContainer;
class WidgetWatch;

// What the screen hands its reader pane.
struct MessagesScreenInputs {
  qint64 groupId = 0;
  std::optional<qint64> openMessageId;
  int openSerial = 0;
  ReaderChrome chrome = ReaderChrome::phone;
  MessagesLayout layout = MessagesLayout::automatic;
  std::optional<double> horizontalFraction;
  std::optional<double> verticalFraction;
  MessageListStyle listStyle = MessageListStyle::cards;
  ListLook look = ListLook::classic;
  QString quickFilter;
  MessageColumnsSpec columns;
};

class MessagesScreen : public QWidget {
  Q_OBJECT

 public:
  // Builds the reader pane once for the screen (its parent); the pane follows `inputs()` on
  // inputsChanged, and `report` stores a fraction it commits.
  using PaneFactory = std::function<QWidget*(
      ProviderContainer& scope, const MessagesScreenInputs& inputs,
      std::function<void(SplitAxis, std::optional<double>)> report, MessagesScreen* screen)>;
  // The reader pane registers its factory once; without one the screen stays empty.
  static void setPaneFactory(PaneFactory factory);

  MessagesScreen(ProviderContainer& scope, qint64 groupId, std::optional<qint64> messageId,
                 QWidget* parent = nullptr);

  const MessagesScreenInputs& inputs() const { return _inputs; }
  QWidget* pane() const { return _pane; }
  // Writes "split_list_fraction_v" for the vertical axis, "split_list_fraction" otherwise (none
  // removes the setting).
  void storeFraction(SplitAxis axis, std::optional<double> fraction);

 signals:
  // The watched settings changed the inputs (the pane keeps its state and applies them).
  void inputsChanged();

 private:
  void changed();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  MessagesScreenInputs _inputs;
  QPointer<QWidget> _pane;
};

}  // namespace lw
