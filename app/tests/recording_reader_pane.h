// A stand-in for the reader pane: attached to a ReaderPaneController, it records every call it
// gets as a line (performed(ArticleAction::markRead), "navigate nextUnread", "fold true") and
// publishes the statuses a test gives it; its live selection is what the test sets.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include "backend/reader/reader_pane_controller.h"
#include "backend/settings/settings_enums.h"
#include "core/runtime/enum_names.h"

namespace lw::testing {

class RecordingReaderPane final : public ReaderPaneHandle {
 public:
  explicit RecordingReaderPane(ReaderPaneController* controller) : _controller(controller) {
    if (_controller) _controller->attach(this);
  }
  ~RecordingReaderPane() override {
    if (_controller) _controller->detach(this);
  }
  RecordingReaderPane(const RecordingReaderPane&) = delete;
  RecordingReaderPane& operator=(const RecordingReaderPane&) = delete;

  // Publishes a status and makes its selection the live one.
  void publish(const ReaderPaneStatus& status) {
    _live = {status.selectedCount, status.selectedId};
    if (_controller) _controller->setStatus(status);
  }
  void setLiveSelection(int count, std::optional<qint64> id) { _live = {count, id}; }

  QStringList calls;
  // The line of a perform call.
  static QString performed(ArticleAction action) {
    return QStringLiteral("perform ") + QString::number(int(action));
  }

  void perform(ArticleAction action) override { calls << performed(action); }
  void navigate(VolumeNavAction action) override {
    calls << QStringLiteral("navigate ") + enumName(action);
  }
  void fold(bool expand) override { calls << QStringLiteral("fold ") + flag(expand); }
  void foldAll(bool fold) override { calls << QStringLiteral("foldAll ") + flag(fold); }
  void pageList(bool forward) override { calls << QStringLiteral("pageList ") + flag(forward); }
  void readOn(bool forward) override { calls << QStringLiteral("readOn ") + flag(forward); }
  void extendSelection(int delta) override {
    calls << QStringLiteral("extendSelection ") + QString::number(delta);
  }
  void selectAllRows() override { calls << QStringLiteral("selectAllRows"); }
  void clearMultiSelection() override { calls << QStringLiteral("clearMultiSelection"); }
  void toggleStar() override { calls << QStringLiteral("toggleStar"); }
  void saveSelectedAs() override { calls << QStringLiteral("saveSelectedAs"); }
  void openSelected() override { calls << QStringLiteral("openSelected"); }
  void closeContent() override { calls << QStringLiteral("closeContent"); }
  QCoro::Task<> leave() override {
    calls << QStringLiteral("leave");
    co_return;
  }
  std::pair<int, std::optional<qint64>> liveSelection() const override { return _live; }

 private:
  static QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
  }

  QPointer<ReaderPaneController> _controller;
  std::pair<int, std::optional<qint64>> _live{0, std::nullopt};
};

}  // namespace lw::testing
