// Screens shown as dialogs floating inside the main window: a dimmed barrier over the window's
// content (a click on it closes the dialog, subject to the content's leave guard) and, centred
// with 24 around, a raised frame of at most the size's extent. The frame has its own message
// area; the content sits inside an InDesktopDialog marker that knows the main window's one.
// Everything is a child of the window: no top-level windows.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <qcoro/qcorotask.h>

#include "app/widgets/snack_bar_host.h"
#include "backend/desktop/desktop_dialog_geometry.h"

namespace lw {

// The marker around the content of every desktop dialog, holding the message area outside it.
class InDesktopDialog : public QWidget {
  Q_OBJECT

 public:
  InDesktopDialog(SnackBarHost* messenger, QWidget* child, QWidget* parent = nullptr);
  SnackBarHost* messenger() const { return _messenger; }
  // Tells dependents only when the messenger changes.
  void setMessenger(SnackBarHost* messenger);

  // Whether `context` lies inside a desktop dialog.
  static bool of(const QWidget* context);
  // The message area for a message that must outlive the current screen: the main window's one
  // inside a dialog, else the one of `context` itself.
  static SnackBarHost* messengerForPop(const QWidget* context);

 signals:
  void messengerChanged(SnackBarHost* messenger);

 private:
  QPointer<SnackBarHost> _messenger;
};

// The raised surface of one dialog: rounded corners of 12, a shadow of elevation 12, its own
// message area, the marker and the content.
class DesktopDialogFrame : public QFrame {
  Q_OBJECT

 public:
  DesktopDialogFrame(QWidget* child, DesktopDialogSize size, SnackBarHost* outerMessenger,
                     QWidget* parent);
  DesktopDialogSize dialogSize() const { return _size; }
  SnackBarHost* messages() const { return _messages; }
  InDesktopDialog* marker() const { return _marker; }
  QWidget* content() const { return _content; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  DesktopDialogSize _size;
  SnackBarHost* _messages;
  InDesktopDialog* _marker;
  QPointer<QWidget> _content;
};

// One open dialog: the barrier over the whole host and the frame on it.
class DesktopDialogLayer : public QWidget {
  Q_OBJECT

 public:
  DesktopDialogLayer(QWidget* child, DesktopDialogSize size, SnackBarHost* outerMessenger,
                     QWidget* parent);
  DesktopDialogFrame* frame() const { return _frame; }
  void place();

 signals:
  // The barrier outside the frame was clicked.
  void barrierClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  DesktopDialogFrame* _frame;
};

// The layer of all dialogs over the window's content; it follows its parent's size and shows
// only while a dialog is open.
class DesktopDialogHost : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopDialogHost(QWidget* parent);
  // Opens a dialog on top; its content takes the focus.
  DesktopDialogLayer* open(QWidget* child, DesktopDialogSize size);
  void close(DesktopDialogLayer* layer);
  QList<DesktopDialogLayer*> layers() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  QList<QPointer<DesktopDialogLayer>> _layers;
};

// A page of the router shown as a dialog: the screen, its size, and what the router fills in.
struct DesktopDialogPage {
  QWidget* child = nullptr;
  DesktopDialogSize size = DesktopDialogSize::wide;
  QString key;
  QString name;
  QString arguments;
  QString restorationId;
  // Opens it over the window's content.
  DesktopDialogLayer* createRoute(DesktopDialogHost& host) const;
};

// Shows `child` as a dialog of the router that shows `context`; completes with the dialog's
// result (none when it is closed otherwise, or when no router shows `context`).
QCoro::Task<std::any> pushDesktopDialog(QWidget* context, QWidget* child,
                                        DesktopDialogSize size = DesktopDialogSize::wide);

// The icon of a back button at `context`: a close mark inside a desktop dialog, since leaving
// the dialog closes it; a back arrow elsewhere. Buttons with the property "backButton" set get
// it when their dialog opens.
QIcon backButtonIcon(const QWidget* context);

}  // namespace lw
