/*
 * Lays out the about screen and runs the update check behind its button. The check talks to the
 * page through a port, and both live in a Session held by shared pointer: a running check keeps
 * its own reference, so it can end after the page is gone. The destructor therefore cuts the port
 * loose from the page. Texts come in through relabel(), not in the constructor's layout code, and
 * the button's state is derived from the check's busy() whenever refreshBusy() runs.
 */
#include "app/screens/servers/about_page.h"

#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/ugc_terms_dialog.h"
#include "backend/about/update_manifest.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "core/model/wire_identity.h"
#include "core/runtime/async.h"

namespace lw {

namespace about_page_detail {

// The check's view of the page. It may outlive the page, so each method tests for that: a question
// then counts as answered with no, and a message is dropped.
class AboutPagePort final : public AboutScreen {
 public:
  QPointer<AboutPage> page;
  std::function<void()> onChange;
  QCoro::Task<bool> confirm(QString confirmLabel, QString title, QString body) override {
    if (!page) co_return false;
    ConfirmOptions options;
    options.body = std::move(body);
    options.filledConfirm = true;
    // The task first, then the wait: no temporaries live across the suspension.
    QCoro::Task<bool> asked =
        lw::confirm(page, std::move(confirmLabel), std::move(title), std::move(options));
    const bool yes = co_await std::move(asked);
    co_return yes;
  }
  bool isShown() const override { return page != nullptr; }
  void showSnack(QString text) override {
    // The button is brought up to date before the message appears, from the busy state at this
    // moment.
    if (onChange) onChange();
    if (page) page->messages()->showMessage(text);
  }
};

// The href is a dummy: it makes the text a link that emits linkActivated, and the connected slots
// decide what opens. The text is escaped because the label renders rich text; the accessible name
// takes it plain.
void setLinkText(QLabel* label, const QString& text) {
  label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
  label->setAccessibleName(text);
}

QLabel* aboutLink(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Strong focus lets both Tab and a click reach the link, so that Enter can follow it.
  label->setFocusPolicy(Qt::StrongFocus);
  return label;
}

}  // namespace about_page_detail

using namespace about_page_detail;

// The port is declared before the check because the check's constructor takes a reference to it;
// members are built in declaration order and destroyed in reverse, so the port is there for the
// check's whole life.
struct AboutPage::Session {
  Session(const AppLocalizations& texts, AboutUpdateCheck::MakeUpdater make,
          AboutUpdateCheck::OpenUrl open)
      : check(port, texts, std::move(make), std::move(open)) {}
  AboutPagePort port;
  AboutUpdateCheck check;
};

AboutPage::AboutPage(ProviderContainer& scope, AboutUpdateCheck::MakeUpdater makeUpdater,
                     QWidget* parent)
    : QWidget(parent), _scope(scope), _texts(&uiTexts(scope)) {
  setObjectName(QStringLiteral("aboutScreen"));
  const AppLocalizations& t = *_texts;
  // An empty function means that the caller gave no updater. Each call of this default factory
  // makes a new Updater, and the network manager and temporary folder are passed as functions, not
  // made here.
  if (!makeUpdater) {
    makeUpdater = [] {
      return std::make_unique<Updater>(
          updateManifestUrl(), [] { return std::make_unique<QNetworkAccessManager>(); },
          std::make_shared<DesktopUpdateChannel>(), [] { return QDir::tempPath(); });
    };
  }
  ProviderContainer* s = &scope;
  AboutUpdateCheck::OpenUrl open = [s](QUrl url) -> QCoro::Task<bool> {
    // The launcher is read at each call, and the local copy stays in the coroutine frame while its
    // task is awaited. The scope is held by plain pointer, so it has to outlive the session.
    const UrlLauncher launch = s->read(urlLauncherProvider);
    co_return co_await launch(std::move(url));
  };
  _session = std::make_shared<Session>(t, std::move(makeUpdater), std::move(open));
  _session->port.page = this;
  _session->port.onChange = [this] { refreshBusy(); };

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(10);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("aboutTitle"));
  QFont heading = _title->font();
  // Sizes scale from the label's own font: a 10 point font gives a 13 point heading and, below, an
  // 18 point product name.
  heading.setPointSizeF(heading.pointSizeF() * 1.3);
  heading.setBold(true);
  _title->setFont(heading);
  v->addWidget(_title);
  auto* name = new QLabel(QStringLiteral("Larkwing"), this);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.8);
  name->setFont(big);
  v->addWidget(name);
  _version = new QLabel(this);
  v->addWidget(_version);
  _description = new QLabel(this);
  _support = new QLabel(this);
  for (QLabel* l : {_description, _support}) {
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(l);
  }
  _contact = aboutLink(this);
  _contact->setObjectName(QStringLiteral("aboutContact"));
  _privacy = aboutLink(this);
  _privacy->setObjectName(QStringLiteral("aboutPrivacy"));
  _terms = aboutLink(this);
  _terms->setObjectName(QStringLiteral("aboutTerms"));
  connect(_contact, &QLabel::linkActivated, this, &AboutPage::openContact);
  connect(_privacy, &QLabel::linkActivated, this, &AboutPage::openPrivacy);
  connect(_terms, &QLabel::linkActivated, this, &AboutPage::showTerms);
  v->addWidget(_contact);
  v->addWidget(_privacy);
  v->addWidget(_terms);
  _check = new QPushButton(this);
  _check->setObjectName(QStringLiteral("aboutCheckUpdates"));
  _check->setIcon(themeIcon(QStringLiteral("system-software-update")));
  connect(_check, &QPushButton::clicked, this, &AboutPage::checkForUpdates);
  v->addWidget(_check, 0, Qt::AlignLeft);
  v->addStretch(1);
  _messages = new SnackBarHost(this);
  auto* watch = new WidgetWatch(this, scope);
  // This comes after the widgets are made, since relabel() writes into nearly all of them.
  watch->follow<QString>(uiLocaleProvider, [this](const QString&) { relabel(uiTexts(_scope)); });
}

void AboutPage::relabel(const AppLocalizations& t) {
  _texts = &t;
  setWindowTitle(t.aboutTitle());
  _title->setText(t.aboutTitle());
  _version->setText(t.aboutVersion(appVersion(), kAppBuild));
  _description->setText(t.aboutDescription());
  _support->setText(t.aboutSupport());
  setLinkText(_contact, t.aboutContact(QString::fromLatin1(kContactAddress)));
  setLinkText(_privacy, t.aboutPrivacyPolicy());
  setLinkText(_terms, t.aboutAcceptableUse());
  _check->setText(withMnemonic(t.updateCheckAction()));
}

// The callback holds a plain pointer to the page, so it must be cleared before the page goes; a
// check still running then finds neither page nor callback.
AboutPage::~AboutPage() {
  _session->port.page = nullptr;
  _session->port.onChange = nullptr;
}

bool AboutPage::checking() const {
  return _session->check.busy();
}

void AboutPage::refreshBusy() {
  _check->setEnabled(!_session->check.busy());
}

void AboutPage::openContact() {
  const UrlLauncher launch = _scope.read(urlLauncherProvider);
  detach(launch(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kContactAddress))),
         QStringLiteral("contact"));
}

void AboutPage::openPrivacy() {
  const UrlLauncher launch = _scope.read(urlLauncherProvider);
  detach(launch(QUrl(kProductSite + QStringLiteral("/larkwing-zireze/privacy.html"))),
         QStringLiteral("privacy page"));
}

void AboutPage::showTerms() {
  // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
  // while captures would vanish with the lambda object when showTerms() returns. The dialog's
  // answer is not used.
  auto run = [](QPointer<AboutPage> page, const AppLocalizations* t) -> QCoro::Task<> {
    if (!page) co_return;
    QCoro::Task<std::optional<bool>> shown = showUgcTermsDialog(page, *t, true);
    co_await std::move(shown);
  };
  detach(run(this, _texts), QStringLiteral("terms"));
}

void AboutPage::checkForUpdates() {
  std::shared_ptr<Session> session = _session;
  auto run = [](std::shared_ptr<Session> s) -> QCoro::Task<> {
    co_await s->check.checkForUpdates(false);
    // Once the check is over the button is refreshed again; with the page gone the callback is
    // empty and nothing happens.
    if (s->port.onChange) s->port.onChange();
  };
  detach(run(session), QStringLiteral("update check"));
  // The task has already run up to its first wait, so busy() tells here whether the check is still
  // going on.
  refreshBusy();
}

}  // namespace lw
