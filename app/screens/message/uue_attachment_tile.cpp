/*
 * Shows one encoded file as a card or as a picture, and offers saving, viewing or assembling it.
 * The constructor settles the name, the decoded bytes and the tile kind in that order, and build()
 * then creates the widgets for that kind, so the kind stays fixed for the life of the tile. Clicks
 * and keys lead to the viewer through the shared message view hooks, which the installer at the
 * end fills in. Assembling is a coroutine that can outlast the tile, so it works with guarded
 * pointers and checks them after waiting.
 */
#include "app/screens/message/uue_attachment_tile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/screens/message/geek_code_sheet.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/uue_image_viewer.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace uue_attachment_tile_detail {

// The decoded picture, fitted into the width it is given and at most 320 px high, left-aligned,
// corners rounded by 4 px.
class PictureView : public QWidget {
 public:
  // The layout asks for a height matching the width only if the size policy says so; otherwise it
  // would reserve the height of the size hint, even when a narrow column shrinks the picture.
  PictureView(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {
    setObjectName(QStringLiteral("uuePicture"));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return fitted(width).height(); }
  QSize sizeHint() const override { return fitted(_image.width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QSize size = fitted(width());
    // If the layout gives more height than the picture needs, it is centred vertically but stays
    // at the left edge.
    const QRect target(QPoint(0, (height() - size.height()) / 2), size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, 4, 4);
    painter.setClipPath(clip);
    painter.drawImage(target, _image);
  }

 private:
  // Shrinks to fit but does not enlarge. For a width of 500, a picture of 1000 x 800 is limited by
  // its height and becomes 400 x 320, while one of 100 x 50 keeps its size. A null picture or a
  // width of 0 gives an empty size.
  QSize fitted(int width) const {
    if (_image.isNull() || width <= 0) return QSize(0, 0);
    QSize s = _image.size();
    if (s.width() > width || s.height() > 320)
      s = s.scaled(std::min(width, s.width()), std::min(320, s.height()), Qt::KeepAspectRatio);
    return s;
  }
  QImage _image;
};

QIcon themedIcon(const char* name, AppIcon fallback) {
  return themeIcon(QString::fromLatin1(name), appIcon(fallback));
}

}  // namespace uue_attachment_tile_detail
}  // namespace

UueAttachmentTile::UueAttachmentTile(ProviderContainer& scope, MessageSummary summary, UuePart part,
                                     bool showInlineImages, QWidget* parent)
    : QFrame(parent),
      _scope(scope),
      _summary(std::move(summary)),
      _part(std::move(part)),
      _showInlineImages(showInlineImages) {
  setObjectName(QStringLiteral("uue-tile"));
  // As high as its content, never stretched by the body's column.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  const AppLocalizations& texts = uiTexts(_scope);
  _name = uueTileDisplayName(texts, _part);
  // Decoding has to come before the kind is chosen, because the kind depends on the result. When
  // the rules need no decoding, _decoded stays empty and a null pointer is passed on.
  if (uueTileNeedsDecode(_part)) _decoded = uueDecode(_part.payload);
  _kind = uueTileKind(texts, _part, _decoded ? &*_decoded : nullptr, _showInlineImages);
  // The captures of a coroutine lambda live in the lambda object, which can go with the tile
  // during the wait, so s is used just before the first co_await. The shared pointers to the
  // repositories are locals and keep them alive until the task ends. Storage is read when assembly
  // starts, not when the tile is built.
  _assembler = [s = &_scope](UuePart p, MessageSummary m) -> QCoro::Task<UueAssemblyOutcome> {
    const std::shared_ptr<AppStorage> storage = s->read(storageProvider);
    if (!storage || !storage->groups || !storage->messages)
      throw StateError(QStringLiteral("The messages are not available"));
    const std::shared_ptr<GroupRepository> groups = storage->groups;
    const std::shared_ptr<MessageRepository> messages = storage->messages;
    QCoro::Task<UueAssemblyOutcome> task =
        assembleUueFromGroup(*groups, *messages, std::move(p), std::move(m));
    UueAssemblyOutcome outcome = co_await std::move(task);
    co_return outcome;
  };
  build();
}

// Installs the tile's layout, and a widget can have one layout at a time, so build() must reach
// this at most once per tile. A null action leaves the right side empty.
void UueAttachmentTile::buildCard(const QIcon& icon, const QString& title, const QString& subtitle,
                                  QWidget* action) {
  const WendrickTheme theme = _scope.read(wendrickThemeProvider);
  const QColor fore = toQColor(theme.fields().messageForeground);
  QColor border = fore;
  border.setAlphaF(0.3);
  QColor dim = fore;
  dim.setAlphaF(0.7);
  // The selector names the tile itself, so the labels and buttons inside get no border. HexArgb
  // keeps the transparency, which the short colour name would lose.
  setStyleSheet(QStringLiteral("#uue-tile { border: 1px solid %1; border-radius: 4px; }")
                    .arg(border.name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  auto* mark = new QLabel(this);
  mark->setObjectName(QStringLiteral("uueIcon"));
  const QPixmap pixmap = icon.pixmap(24, 24);
  QPixmap tinted(pixmap.size());
  // SourceIn keeps the alpha of what is already painted and replaces its colour, so the icon's
  // shape comes out in the link colour. This needs a transparent start: on an opaque one the whole
  // square would be filled. The inner block ends the painter before the pixmap is used.
  tinted.fill(Qt::transparent);
  {
    QPainter p(&tinted);
    p.drawPixmap(0, 0, pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), toQColor(theme.fields().link));
  }
  mark->setPixmap(tinted);
  row->addWidget(mark);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("uueTitle"));
  QFont bold = _title->font();
  bold.setBold(true);
  _title->setFont(bold);
  QPalette p = _title->palette();
  p.setColor(QPalette::WindowText, fore);
  _title->setPalette(p);
  _title->setText(title);
  _title->setToolTip(title);
  _title->setMinimumWidth(40);
  // With the Ignored policy a long file name does not widen the tile but is cut off at the space
  // left, down to 40 px. The tooltip holds the whole name.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _subtitle = new QLabel(subtitle, this);
  _subtitle->setObjectName(QStringLiteral("uueSubtitle"));
  _subtitle->setWordWrap(true);
  QFont small = _subtitle->font();
  small.setPixelSize(12);
  _subtitle->setFont(atLeastReadable(small));
  QPalette sp = _subtitle->palette();
  sp.setColor(QPalette::WindowText, dim);
  _subtitle->setPalette(sp);
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  if (action) row->addWidget(action);
  setAccessibleName(title + QStringLiteral(", ") + subtitle);
}

// Creates the button and returns it for buildCard to place. The bytes are looked up at the click,
// and the name is the display name worked out in the constructor.
QWidget* UueAttachmentTile::saveAction() {
  const AppLocalizations& texts = uiTexts(_scope);
  _save = new QToolButton(this);
  _save->setObjectName(QStringLiteral("uueSave"));
  _save->setIcon(appIcon(AppIcon::save));
  _save->setToolTip(texts.commonSave());
  _save->setAccessibleName(texts.commonSave());
  connect(_save, &QToolButton::clicked, this, [this] {
    if (!_decoded) return;
    detach(saveUueBytes(this, _scope, _name, _decoded->bytes), QStringLiteral("uue save"));
  });
  return _save;
}

// Each kind creates just its own widgets, so the pointers of the others stay null. The kinds that
// dereference _decoded depend on uueTileKind choosing them only when it was handed a decoded run.
void UueAttachmentTile::build() {
  const AppLocalizations& texts = uiTexts(_scope);
  switch (_kind) {
    case UueTileKind::unsupportedCoder:
      buildCard(uue_attachment_tile_detail::themedIcon("action-unavailable", AppIcon::warning),
                _name, texts.uueUnsupportedCoder(_part.coder), nullptr);
      return;
    case UueTileKind::multipart: {
      auto* action = new QWidget(this);
      auto* box = new QHBoxLayout(action);
      box->setContentsMargins(0, 0, 0, 0);
      _assemble = new QPushButton(withMnemonic(texts.uueAssemble()), action);
      _assemble->setObjectName(QStringLiteral("uueAssemble"));
      _assemble->setFlat(true);
      _busy = new QProgressBar(action);
      _busy->setObjectName(QStringLiteral("uueAssembling"));
      // A range of 0 to 0 makes Qt show a moving busy bar without a percentage. It stays hidden
      // until showAssembling(true).
      _busy->setRange(0, 0);
      _busy->setTextVisible(false);
      _busy->setFixedSize(20, 20);
      _busy->hide();
      box->addWidget(_assemble);
      box->addWidget(_busy);
      connect(_assemble, &QPushButton::clicked, this,
              [this] { detach(assemble(), QStringLiteral("uue assembly")); });
      buildCard(uue_attachment_tile_detail::themedIcon("edit-copy", AppIcon::file),
                uueMultipartTitle(texts, _part), texts.uueMultipartHint(), action);
      return;
    }
    case UueTileKind::decodeFailed:
      // This kind can occur without a decoded run, and the damaged line count is then given as 0.
      buildCard(uue_attachment_tile_detail::themedIcon("image-missing", AppIcon::warning), _name,
                texts.uueDecodeFailed(QString::number(_decoded ? _decoded->stats.damagedLines : 0)),
                nullptr);
      return;
    case UueTileKind::checksumMismatch:
      buildCard(uue_attachment_tile_detail::themedIcon("image-missing", AppIcon::warning), _name,
                uueChecksumText(texts, _part, _decoded->bytes), nullptr);
      return;
    case UueTileKind::fileCard:
      buildCard(appIcon(AppIcon::document), _name, uueFileCardSubtitle(texts, *_decoded),
                saveAction());
      return;
    case UueTileKind::pictureCard:
      // The whole card acts as a button. The focus policy is part of that: without it the tile
      // could not get the focus and the keys handled below would not arrive.
      _opensViewer = true;
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::StrongFocus);
      buildCard(uue_attachment_tile_detail::themedIcon("image-x-generic", AppIcon::file), _name,
                uueFileCardSubtitle(texts, *_decoded), saveAction());
      return;
    case UueTileKind::inlinePicture: {
      // The bytes may decode well and still not be a picture Qt can read. The tile then becomes a
      // plain file card with Save, and because this returns before _opensViewer is set, it does
      // not open the viewer.
      QImage image = boundedMemoryImage(_decoded->bytes, kUuePreviewSide);
      if (image.isNull()) {
        buildCard(appIcon(AppIcon::document), _name,
                  texts.uueNotAnImage() + uueRepairedNote(texts, *_decoded), saveAction());
        return;
      }
      setStyleSheet(QString());
      auto* column = new QVBoxLayout(this);
      column->setContentsMargins(0, 4, 0, 4);
      _picture = new uue_attachment_tile_detail::PictureView(std::move(image), this);
      _picture->setAccessibleName(_name);
      column->addWidget(_picture);
      _subtitle = new QLabel(uuePictureCaption(texts, _name, *_decoded), this);
      _subtitle->setObjectName(QStringLiteral("uueCaption"));
      QFont small = _subtitle->font();
      small.setPixelSize(12);
      _subtitle->setFont(atLeastReadable(small));
      QPalette sp = _subtitle->palette();
      QColor dim = sp.color(QPalette::WindowText);
      dim.setAlphaF(0.7);
      sp.setColor(QPalette::WindowText, dim);
      _subtitle->setPalette(sp);
      column->addWidget(_subtitle);
      setAccessibleName(_subtitle->text());
      _opensViewer = true;
      setFocusPolicy(Qt::StrongFocus);
      return;
    }
  }
}

// Does nothing for kinds without a picture to show, or while no viewer hook is installed.
void UueAttachmentTile::openViewer() {
  if (!_opensViewer || !_decoded) return;
  if (const auto& show = messageViewHooks().showImageViewer) show(this, _decoded->bytes, _name);
}

void UueAttachmentTile::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // A picture card reacts anywhere, an inline picture just inside its own rectangle, so a click on
  // the caption does nothing. PictureView does not handle the mouse itself, so Qt passes its
  // events up to the tile with the position in tile coordinates.
  if (_kind == UueTileKind::pictureCard ||
      (_picture && _picture->geometry().contains(event->position().toPoint())))
    openViewer();
}

void UueAttachmentTile::keyPressEvent(QKeyEvent* event) {
  if (_opensViewer && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space)) {
    openViewer();
    return;
  }
  QFrame::keyPressEvent(event);
}

// Swaps the button for the busy bar and back. Both are null unless this is a multipart tile, hence
// the checks.
void UueAttachmentTile::showAssembling(bool on) {
  _assembling = on;
  if (_assemble) _assemble->setVisible(!on);
  if (_busy) _busy->setVisible(on);
}

// Runs the assembler and shows, saves or reports its outcome. A second call while one is running
// returns at once, as does a call on another kind of tile. A complete file with an image name goes
// to the viewer and any other to the save flow; the remaining outcomes become a message.
QCoro::Task<> UueAttachmentTile::assemble() {
  if (_assembling || _kind != UueTileKind::multipart) co_return;
  // The tile can be deleted during a wait. The scope and texts are therefore taken out as pointers
  // now, and no member may be touched after a co_await until self has been checked.
  QPointer<UueAttachmentTile> self(this);
  ProviderContainer* scope = &_scope;
  const AppLocalizations* texts = &uiTexts(_scope);
  showAssembling(true);
  std::optional<QString> message;
  try {
    QCoro::Task<UueAssemblyOutcome> task = _assembler(_part, _summary);
    const UueAssemblyOutcome outcome = co_await std::move(task);
    if (!self) co_return;
    if (const auto* done = std::get_if<UueAssemblyComplete>(&outcome)) {
      const QString name = done->fileName.isEmpty() ? texts->uueUnnamedFile() : done->fileName;
      if (isUueImageName(name)) {
        if (const auto& show = messageViewHooks().showImageViewer) show(this, done->bytes, name);
      } else {
        // This waits for the whole save flow, so the busy state lasts until it has finished.
        QCoro::Task<> save = saveUueBytes(this, *scope, name, done->bytes);
        co_await std::move(save);
      }
    } else if (const auto* incomplete = std::get_if<UueAssemblyIncomplete>(&outcome)) {
      message = texts->uueIncomplete(incomplete->reason);
    } else if (const auto* corrupt = std::get_if<UueAssemblyCorrupt>(&outcome)) {
      message = texts->uueChecksumMismatch(corrupt->detail);
    } else {
      message = texts->uueNoSections();
    }
  } catch (...) {
    // Failures of the assembler end here too, such as the StateError for absent storage, so the
    // code below still runs and the button comes back.
    message = texts->commonError(exceptionText(std::current_exception()));
  }
  // Checked again because the save flow is a second wait, and because an exception skips the first
  // check.
  if (!self) co_return;
  if (message) showScreenMessage(*scope, self, *message);
  self->showAssembling(false);
}

// Sets three hooks in the shared table, replacing earlier ones. The tile hook gets a scope with
// each call, but the two others keep the one given here, which has to live as long as they can be
// called. The tile is created without a parent, so the caller takes it over.
void installMessageViewExtras(ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  MessageViewHooks& hooks = messageViewHooks();
  hooks.uueTile = [](ProviderContainer& tileScope, const MessageSummary& summary,
                     const UuePart& part, bool showInlineImages) -> QWidget* {
    return new UueAttachmentTile(tileScope, summary, part, showInlineImages);
  };
  hooks.showImageViewer = [s](QWidget* from, const QByteArray& bytes, const QString& name) {
    detach(showUueImageViewer(from, *s, name, bytes), QStringLiteral("picture viewer"));
  };
  hooks.showGeekCodeSheet = [s](QWidget* from, const GeekCode& code) {
    detach(showGeekCodeSheet(from, *s, code), QStringLiteral("geek code sheet"));
  };
}

}  // namespace lw
