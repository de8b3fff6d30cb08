// What the message view hands to views built elsewhere: the node card, the Geek Code sheet, the
// UUE tile with its image viewer, and the actions of a received file. Each is a hook that the
// screen owning the view installs once; until one is installed the message view shows nothing of
// it (an empty tile, no card, no sheet) and otherwise works as before.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "core/render/geek_code.h"
#include "core/uue/uue_scan.h"

class QWidget;

namespace lw {

class ProviderContainer;

struct MessageViewHooks {
  // Looks the address up in the nodelists (with the server's configuration when given) and
  // shows the node card.
  std::function<void(QWidget* from, const FtnAddress& address, std::optional<qint64> serverId)>
      showNodelistCard;
  // Shows the sheet of a detected Geek Code.
  std::function<void(QWidget* from, const GeekCode& code)> showGeekCodeSheet;
  // Opens the picture viewer with the bytes and the file name.
  std::function<void(QWidget* from, const QByteArray& bytes, const QString& name)> showImageViewer;
  // The tile of one UUE file inside a body; none shows an empty box.
  std::function<QWidget*(ProviderContainer& scope, const MessageSummary& summary,
                         const UuePart& part, bool showInlineImages)>
      uueTile;
  // The actions of one received file.
  std::function<void(QWidget* from, const MessageSummary& summary, const MessageFile& file)>
      showAttachmentSheet;
};

// The hooks in force (empty ones do nothing).
MessageViewHooks& messageViewHooks();

}  // namespace lw
