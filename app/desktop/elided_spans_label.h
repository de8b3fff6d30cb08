// One line of text in pieces of their own colour and weight, cut with an ellipsis where the
// widget is narrower than the text: the status bar's texts and the folder pane's server names.
// Its accessible name is the whole text; while cut, the whole text is also its tooltip.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace lw {

class ElidedSpansLabel : public QWidget {
  Q_OBJECT

 public:
  struct Span {
    QString text;
    // Invalid: the palette's window text.
    QColor colour;
    // -1: the widget font's weight.
    int weight = -1;
    bool operator==(const Span&) const = default;
  };

  explicit ElidedSpansLabel(QWidget* parent = nullptr);

  void setSpans(QList<Span> spans);
  void setText(const QString& text, const QColor& colour = {});
  const QList<Span>& spans() const { return _spans; }
  // The spans' texts joined.
  QString text() const;
  // The width of the whole text in logical pixels.
  int fullWidth() const;
  bool isElided() const { return fullWidth() > width(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont fontOf(const Span& span) const;
  void refreshTip();

  QList<Span> _spans;
};

}  // namespace lw
