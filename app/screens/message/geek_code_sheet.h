// The Geek Code sheet: the code as written and, for the 1996 code, every token in words, grouped
// by the code's six sections; Geek-R and Phainocode are shown with a note only. The desktop shows
// it as a dialog of 560 by 600 px.
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;

namespace lw {

class AppLocalizations;
// Kept out of this header: moc cannot read the code's category names (one is "unix").
struct GeekCode;
class ProviderContainer;
class WendrickTheme;

class GeekCodeSheet : public QWidget {
  Q_OBJECT

 public:
  GeekCodeSheet(const AppLocalizations& texts, const WendrickTheme& theme, const GeekCode& code,
                QWidget* parent = nullptr);

  QLabel* titleLabel() const { return _title; }
  QLabel* codeLabel() const { return _code; }

 private:
  QLabel* _title;
  QLabel* _code;
};

// Opens the sheet over `from`; completes when it is closed.
QCoro::Task<> showGeekCodeSheet(QWidget* from, ProviderContainer& scope, const GeekCode& code);

}  // namespace lw
