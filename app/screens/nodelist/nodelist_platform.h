// The platform facilities of the nodelist screens, each behind a provider that tests override:
//
//   shareFacilityProvider       hands a text or a file to the user: this desktop has no share
//                               sheet, so a text is shown in a small dialog with a Copy button and
//                               a file is revealed in the file manager
//   nodelistFilePickerProvider  asks for one file of any type (the toolkit's open dialog)
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/providers/provider_registry.h"

class QWidget;

namespace lw {

class ShareFacility {
 public:
  virtual ~ShareFacility() = default;
  // Shows `text` for copying; `anchor` is the widget that asked. Fails with an Error when the
  // text cannot be offered.
  virtual QCoro::Task<> shareText(QWidget* anchor, QString text) = 0;
  // Reveals the file in the file manager. Fails with an Error when nothing could show it.
  virtual QCoro::Task<> shareFile(QWidget* anchor, QString path) = 0;
};

// The desktop's own facility.
class DesktopShareFacility : public ShareFacility {
 public:
  // `copyLabel` names the dialog's copy button.
  explicit DesktopShareFacility(QString copyLabel) : _copyLabel(std::move(copyLabel)) {}
  QCoro::Task<> shareText(QWidget* anchor, QString text) override;
  QCoro::Task<> shareFile(QWidget* anchor, QString path) override;

 private:
  QString _copyLabel;
};

extern const Provider<std::shared_ptr<ShareFacility>> shareFacilityProvider;

// The path of the chosen file, or none when the user cancelled.
using NodelistFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;
extern const Provider<NodelistFilePicker> nodelistFilePickerProvider;

}  // namespace lw
