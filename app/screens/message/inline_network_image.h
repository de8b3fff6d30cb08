// The picture a web link of a body line points to, under that line: downloaded over HTTP with a
// time limit and a size cap, decoded on a worker thread into at most 1,280 by 1,280 pixels, shown
// scaled to at most 320 pixels high and the available width; a click (or Enter) opens the
// picture viewer named by the last segment of the address's path. Any failure collapses the
// view without a message; the link above stays.
//
// States: loading → shown | failed; shown → failed when the bytes do not decode. Failed is
// final. The download starts once, when the view is made; a download that ends after the view
// is gone is dropped.
//
// At most 4 downloads run at once in the whole program; the others wait their turn, so a body
// naming hundreds of pictures cannot exhaust memory. Each keeps its own time limit (counted from
// its request) and size cap.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QNetworkReply;
class QTimer;

namespace lw {

struct InlineImageLimits {
  qint64 maxBytes = 10485760;  // 10 MiB; one byte more is refused
  int timeLimitMs = 30000;
  int maxRunning = 4;
};
// The limits in force (tests shorten the time limit).
InlineImageLimits& inlineImageLimits();

class InlineNetworkImage : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, shown, failed };
  explicit InlineNetworkImage(const QString& url, QWidget* parent = nullptr);
  ~InlineNetworkImage() override;

  State state() const { return _state; }
  // Why it failed ("HTTP 404", "response too large", "time limit", "not a picture", or the
  // network's error); empty otherwise.
  const QString& failure() const { return _failure; }
  const QString& url() const { return _url; }
  // The last segment of the address's path; the whole address without one.
  QString fileName() const;
  const QByteArray& bytes() const { return _bytes; }
  // Downloads running and waiting in the whole program.
  static int running();
  static int waiting();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void stateChanged(lw::InlineNetworkImage::State state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void start();
  void fail(const QString& why);
  void finishDownload();
  void decoded(QImage image);
  void release();
  QSize shownSize(int width) const;
  void openViewer();

  QString _url;
  State _state = State::loading;
  QString _failure;
  QByteArray _bytes;
  QImage _image;
  QPointer<QNetworkReply> _reply;
  QTimer* _limit = nullptr;
  bool _holdsSlot = false;
  bool _queued = false;
};

}  // namespace lw
