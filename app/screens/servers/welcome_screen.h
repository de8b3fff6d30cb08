// The welcome wizard at "/welcome": a vertical stepper of five steps (welcome, uplink, identity,
// password, review) that sets up one FTN point or leaf-node account and leaves the user on the
// new server. Continue is gated by each step's errors; a step header goes back only.
//
// States: editing (step 0 to 4) and busy (the finish runs after its questions). Events:
// Continue moves one step on when the step's gate passes; Back and a tap on an earlier header
// move back; Finish stores the server (WelcomeFinish) and goes to "/server/<id>"; a failure shows
// "Could not save: <error>" and keeps the answers; Skip sets "onboarding_done" and goes to "/";
// "Restore from backup" (only with a backup service) runs the backup import.
// Invariants
//   1. Only the current step shows its content and the controls.
//   2. While busy, Finish, Back, Skip and the restore are disabled.
//   3. A retried Finish updates the server an earlier attempt stored (WelcomeFinish).
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/servers/welcome_flow.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class FormTextField;
class ProviderContainer;
class SnackBarHost;

enum class WelcomeField {
  bossAddress,
  host,
  port,
  pointNumber,
  ownAddress,
  userName,
  akas,
  serverName,
  password,
  pktPassword,
  areafixPassword,
};
inline constexpr int kWelcomeFieldCount = 11;

class WelcomeScreen : public QWidget {
  Q_OBJECT

 public:
  using Navigate = std::function<void(const QString& location)>;

  explicit WelcomeScreen(ProviderContainer& scope, QWidget* parent = nullptr);
  ~WelcomeScreen() override;

  // Where the wizard leaves to; the default goes through the router that shows it.
  void setNavigate(Navigate navigate) { _navigate = std::move(navigate); }
  // The program's services; the default is welcomeServicesOf(scope) at the first Finish.
  void setServices(WelcomeServices services);

  int currentStep() const { return _step; }
  bool busy() const { return _busy; }
  WelcomeAnswers answers() const;

  FormTextField* field(WelcomeField f) const { return _fields[size_t(f)]; }
  QPushButton* stepHeader(int step) const { return _headers[size_t(step)]; }
  QWidget* stepContent(int step) const { return _contents[size_t(step)]; }
  QPushButton* continueButton() const { return _continue; }
  QPushButton* finishButton() const { return _finish; }
  QPushButton* backButton() const { return _back; }
  QPushButton* skipButton() const { return _skip; }
  // "Restore from backup": none without a backup service.
  QPushButton* restoreButton() const { return _restore; }
  QPushButton* setupOtherButton() const { return _setupOther; }
  QPushButton* pointSegment() const { return _pointSegment; }
  QPushButton* nodeSegment() const { return _nodeSegment; }
  QCheckBox* fullAddressToggle() const { return _fullToggle; }
  QCheckBox* distinctPktToggle() const { return _pktToggle; }
  QCheckBox* distinctAreafixToggle() const { return _areafixToggle; }
  QCheckBox* areaListChoice() const { return _areaList; }
  QCheckBox* syncNowChoice() const { return _syncNow; }
  QCheckBox* notifyChoice() const { return _notify; }
  QComboBox* charsetChoice() const { return _charset; }
  QToolButton* advancedTile() const { return _advanced; }
  QLabel* previewLabel() const { return _preview; }
  QLabel* zoneWarningLabel() const { return _zoneWarning; }
  // The value of review row 0 (address), 1 (uplink), 2 (host) or 3 (password).
  QLabel* reviewValue(int row) const { return _review[size_t(row)]; }
  SnackBarHost* messages() const { return _messages; }

  // The controls, as their buttons run them.
  void continueStep();
  void back();
  void tapHeader(int step);
  QCoro::Task<> finish();
  QCoro::Task<> skip();

 private:
  QWidget* buildIntro();
  QWidget* buildUplink();
  QWidget* buildIdentity();
  QWidget* buildPassword();
  QWidget* buildReview();
  FormTextField* addField(WelcomeField f, QVBoxLayout* into, const QString& label,
                          std::optional<QString> helper = std::nullopt, bool obscure = false);
  void setMode(WelcomeIdentityMode mode);
  void setStep(int step);
  void setBusy(bool busy);
  void refresh();
  void assignMnemonics();
  void validateThrough(int step);
  void navigate(const QString& location);

  ProviderContainer& _scope;
  const AppLocalizations& _texts;
  Navigate _navigate;
  std::unique_ptr<WelcomeFinish> _finisher;
  std::optional<WelcomeServices> _services;
  int _step = 0;
  bool _busy = false;
  WelcomeIdentityMode _mode = WelcomeIdentityMode::point;

  std::array<FormTextField*, kWelcomeFieldCount> _fields{};
  std::array<QPushButton*, kWelcomeStepCount> _headers{};
  std::array<QWidget*, kWelcomeStepCount> _contents{};
  std::array<QLabel*, 4> _review{};
  QVBoxLayout* _steps = nullptr;
  QWidget* _controls = nullptr;
  QPushButton* _continue = nullptr;
  QPushButton* _finish = nullptr;
  QPushButton* _back = nullptr;
  QPushButton* _skip = nullptr;
  QPushButton* _restore = nullptr;
  QPushButton* _setupOther = nullptr;
  QButtonGroup* _segments = nullptr;
  QPushButton* _pointSegment = nullptr;
  QPushButton* _nodeSegment = nullptr;
  QWidget* _segmentRow = nullptr;
  QCheckBox* _fullToggle = nullptr;
  QLabel* _fullExplainer = nullptr;
  QCheckBox* _pktToggle = nullptr;
  QCheckBox* _areafixToggle = nullptr;
  QCheckBox* _areaList = nullptr;
  QCheckBox* _syncNow = nullptr;
  QCheckBox* _notify = nullptr;
  QComboBox* _charset = nullptr;
  QToolButton* _advanced = nullptr;
  QWidget* _advancedBody = nullptr;
  QLabel* _preview = nullptr;
  QLabel* _zoneWarning = nullptr;
  SnackBarHost* _messages = nullptr;
};

}  // namespace lw
