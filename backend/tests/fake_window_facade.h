// A main window without a platform: its bounds and states are fields, and the user's moves,
// resizes, maximize and close are calls that tell the listeners as the platform would.
#pragma once

#include <optional>

#include "backend/startup/desktop_window.h"
#include "core/runtime/errors.h"

namespace lw::testing {

class FakeWindowFacade final : public WindowFacade {
 public:
  QRectF rect{100, 100, 1000, 700};
  bool maximized = false;
  bool minimized = false;
  bool preventClose = false;
  bool destroyed = false;
  QSizeF minimumSize;
  QList<QRectF> displays{QRectF(0, 0, 1920, 1040)};
  QRectF primary{0, 0, 1920, 1040};
  int restores = 0;
  // How many destroy calls fail before one succeeds.
  int failingDestroys = 0;
  std::optional<QString> preventCloseFailure;
  std::optional<QString> setBoundsFailure;

  QRectF bounds() const override { return rect; }
  void setBounds(const QRectF& r) override {
    if (setBoundsFailure) throw StateError(*setBoundsFailure);
    rect = r;
  }
  bool isMaximized() const override { return maximized; }
  void maximize() override { maximized = true; }
  bool isMinimized() const override { return minimized; }
  void restore() override {
    ++restores;
    minimized = false;
  }
  void setMinimumSize(const QSizeF& size) override { minimumSize = size; }
  QList<QRectF> displayWorkAreas() const override { return displays; }
  QRectF primaryWorkArea() const override { return primary; }
  void setPreventClose(bool prevent) override {
    if (preventCloseFailure) throw StateError(*preventCloseFailure);
    preventClose = prevent;
  }
  bool requestClose() override {
    userClose();
    return true;
  }
  void destroy() override {
    if (failingDestroys > 0) {
      --failingDestroys;
      throw StateError(QStringLiteral("the window is busy"));
    }
    destroyed = true;
  }

  // What the user does.
  void userMove(QPointF topLeft) {
    rect.moveTopLeft(topLeft);
    notify(&WindowListener::onWindowMoved);
  }
  void userResize(QSizeF size) {
    rect.setSize(size);
    notify(&WindowListener::onWindowResized);
  }
  // The maximized window covers the work area; its normal bounds are kept by the platform.
  void userMaximize() {
    _normal = rect;
    rect = primary;
    maximized = true;
    notify(&WindowListener::onWindowResized);
    notify(&WindowListener::onWindowMaximize);
  }
  void userUnmaximize() {
    rect = _normal;
    maximized = false;
    notify(&WindowListener::onWindowResized);
    notify(&WindowListener::onWindowUnmaximize);
  }
  void userClose() {
    if (destroyed) return;
    if (preventClose) {
      notify(&WindowListener::onWindowClose);
    } else {
      destroyed = true;
    }
  }

 private:
  QRectF _normal;
};

}  // namespace lw::testing
