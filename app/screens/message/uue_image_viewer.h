// What the UUE tiles do with a decoded file: a picture decoded at a bounded size, the viewer that
// shows it over the whole window with zoom and Save, and saving the bytes under a checked name
// to a place the user chooses.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace lw {

class ProviderContainer;

// The picture decoded to at most `maxSide` pixels on either side, the aspect ratio kept and a
// smaller picture never enlarged; a null image when the bytes are no decodable picture.
QImage boundedMemoryImage(const QByteArray& bytes, int maxSide);

// The largest side of an inline preview and of the viewer.
inline constexpr int kUuePreviewSide = 1280;
inline constexpr int kUueViewerSide = 4096;

// Builds the viewer (a frameless dialog over `from`'s window, black, the picture in a pan-and-zoom
// view that zooms in up to 8 times, a translucent bar with the name, Back and Save) without
// showing it.
QDialog* makeUueImageViewer(QWidget* from, ProviderContainer& scope, const QString& name,
                            const QByteArray& bytes);
// Shows the viewer; completes when it is closed.
QCoro::Task<> showUueImageViewer(QWidget* from, ProviderContainer& scope, QString name,
                                 QByteArray bytes);

// Refuses an unsafe name ("Unsafe filename refused: …", nothing written); else asks where to save
// with the safe base name suggested and writes the bytes ("Saved to <path>", or "Error: …").
// Cancelling does nothing. Never throws.
QCoro::Task<> saveUueBytes(QWidget* from, ProviderContainer& scope, QString name, QByteArray bytes);

}  // namespace lw
