/*
 * Forwards the shell's commands to the attached pane and carries the pane's status back. The pane
 * is held as a plain pointer that is tested on every call, so nothing is queued for a pane that
 * attaches later. Status goes the other way: the pane sets it here, and a changed value is stored
 * and signalled.
 */
#include "backend/reader/reader_pane_controller.h"

namespace lw {

void ReaderPaneController::setStatus(const ReaderPaneStatus& status) {
  if (status == _status) return;
  // Stored before the signal, so a slot that calls status() already sees the new value.
  _status = status;
  emit statusChanged(_status);
}

void ReaderPaneController::perform(ArticleAction action) {
  if (_attached) _attached->perform(action);
}
void ReaderPaneController::navigate(VolumeNavAction action) {
  if (_attached) _attached->navigate(action);
}
void ReaderPaneController::fold(bool expand) {
  if (_attached) _attached->fold(expand);
}
void ReaderPaneController::foldAll(bool fold) {
  if (_attached) _attached->foldAll(fold);
}
void ReaderPaneController::pageList(bool forward) {
  if (_attached) _attached->pageList(forward);
}
void ReaderPaneController::readOn(bool forward) {
  if (_attached) _attached->readOn(forward);
}
void ReaderPaneController::extendSelection(int delta) {
  if (_attached) _attached->extendSelection(delta);
}
void ReaderPaneController::selectAllRows() {
  if (_attached) _attached->selectAllRows();
}
void ReaderPaneController::clearMultiSelection() {
  if (_attached) _attached->clearMultiSelection();
}
void ReaderPaneController::toggleStar() {
  if (_attached) _attached->toggleStar();
}
void ReaderPaneController::saveSelectedAs() {
  if (_attached) _attached->saveSelectedAs();
}
void ReaderPaneController::openSelected() {
  if (_attached) _attached->openSelected();
}
void ReaderPaneController::closeContent() {
  if (_attached) _attached->closeContent();
}

QCoro::Task<> ReaderPaneController::requestLeave() {
  if (!_attached) co_return;
  // The pane is looked up before the wait, so one that attaches while leave() is suspended isn't
  // asked.
  co_await _attached->leave();
}

std::pair<int, std::optional<qint64>> ReaderPaneController::liveSelection() const {
  if (!_attached) return {0, std::nullopt};
  return _attached->liveSelection();
}

}  // namespace lw
