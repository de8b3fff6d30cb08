// The tile in place of one UUE file inside a message body: an error card (another coder, nothing
// decodable, a failed checksum), the card of one section of a multi-message posting with
// "Assemble", or the decoded file as a card with Save or as an inline picture. The run is decoded
// at most once per tile.
#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/message/uue_tile_rules.h"
#include "core/model/message_types.h"
#include "core/uue/uue_group_assembly.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace lw {

class ProviderContainer;

class UueAttachmentTile : public QFrame {
  Q_OBJECT

 public:
  // Collects the posting's sections; by default from the message's group in storage.
  using Assembler = std::function<QCoro::Task<UueAssemblyOutcome>(UuePart, MessageSummary)>;

  UueAttachmentTile(ProviderContainer& scope, MessageSummary summary, UuePart part,
                    bool showInlineImages, QWidget* parent = nullptr);

  UueTileKind kind() const { return _kind; }
  // The decoded run, none while it was never needed.
  const std::optional<UueDecodeResult>& decoded() const { return _decoded; }
  QString displayName() const { return _name; }
  bool assembling() const { return _assembling; }
  void setAssembler(Assembler assembler) { _assembler = std::move(assembler); }

  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QPushButton* assembleButton() const { return _assemble; }
  QProgressBar* busyIndicator() const { return _busy; }
  QToolButton* saveButton() const { return _save; }
  QWidget* picture() const { return _picture; }

  QCoro::Task<> assemble();
  // Opens the picture viewer with the decoded bytes (a picture card, an inline picture).
  void openViewer();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void buildCard(const QIcon& icon, const QString& title, const QString& subtitle, QWidget* action);
  QWidget* saveAction();
  void showAssembling(bool on);

  ProviderContainer& _scope;
  MessageSummary _summary;
  UuePart _part;
  bool _showInlineImages;
  QString _name;
  UueTileKind _kind = UueTileKind::decodeFailed;
  std::optional<UueDecodeResult> _decoded;
  bool _assembling = false;
  Assembler _assembler;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QPushButton* _assemble = nullptr;
  QProgressBar* _busy = nullptr;
  QToolButton* _save = nullptr;
  QWidget* _picture = nullptr;
  bool _opensViewer = false;
};

// Installs the tile, the picture viewer and the Geek Code sheet into the message view's hooks.
void installMessageViewExtras(ProviderContainer& scope);

}  // namespace lw
