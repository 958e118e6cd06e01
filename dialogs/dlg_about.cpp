/*
 * Builds the about box once, in the constructor, from the program's version text, the help page
 * shipped with it and the support mail address in the settings file. Both links are labels made by
 * one local helper, which hands a clicked address to the desktop. The two static functions supply
 * the link targets and need no dialog object. Nothing is written anywhere, so closing the box has
 * no further effect.
 */
#include "dialogs/dlg_about.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/base.h"
#include "common/common.h"
#include "dialogs/dialog_support.h"
#include "settings/settings_file.h"

namespace parvane::dialogs {

namespace {

// A label that is a hyperlink: it opens its target with the system's "open" action.
QLabel* LinkLabel(const QString& text, const QString& target, const QString& tip, const char* objectName,
                  QWidget* parent) {
  // Target and text are put into markup, so both are escaped first: an "&" in an address becomes
  // "&amp;" and a quote cannot end the href early.
  auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()),
                           parent);
  label->setObjectName(QLatin1String(objectName));
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setToolTip(tip);
  label->setCursor(Qt::PointingHandCursor);
  // The label does not open links by itself; it emits linkActivated and this handler passes the
  // address on. Strict parsing turns a malformed address into an invalid QUrl instead of a
  // corrected guess.
  QObject::connect(label, &QLabel::linkActivated, label,
                   [](const QString& link) { QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode)); });
  return label;
}

}  // namespace

QString CDlgAbout::WebSiteAddress() {
  return QUrl::fromLocalFile(dialogs::ToQ(ProgramFile("parvhelp.htm"))).toString();
}

// Trimming makes a setting of blanks count as not set, so the constructor leaves the mail link
// out.
QString CDlgAbout::SupportMail() { return dialogs::ToQ(SettingsFile::Read(Setting::SupportMail)).trimmed(); }

CDlgAbout::CDlgAbout(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Parvane"));
  setObjectName(QStringLiteral("CDlgAbout"));

  auto* title = new QLabel(QStringLiteral("Parvane %1").arg(dialogs::ToQ(ScriptValue(ScriptKey::Version))), this);
  title->setObjectName(QStringLiteral("title"));
  // The size is scaled from the label's own font, so it follows the desktop's setting: 10 points
  // become 12.5.
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  title->setFont(titleFont);
  auto* tagLine = new QLabel(QStringLiteral("Exchange files with your friends easily."), this);
  tagLine->setObjectName(QStringLiteral("tagLine"));

  auto* heading = new QVBoxLayout;
  heading->addWidget(title);
  heading->addWidget(tagLine);
  auto* top = new QHBoxLayout;
  top->addWidget(dialogs::IconLabel(dialogs::ProgramIcon(), this), 0, Qt::AlignTop);
  top->addSpacing(10);
  top->addLayout(heading, 1);

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  auto* contact = new QHBoxLayout;
  contact->addWidget(new QLabel(QStringLiteral("Contact us"), this));
  contact->addWidget(rule, 1);

  auto* webSite = LinkLabel(QStringLiteral("Parvane web site"), WebSiteAddress(),
                            QStringLiteral("Welcome to the Parvane web site."), "webSite", this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addLayout(contact);
  auto* links = new QVBoxLayout;
  links->setContentsMargins(12, 0, 0, 0);
  links->addWidget(webSite);
  const QString mail = SupportMail();
  if (!mail.isEmpty()) {
    links->addWidget(LinkLabel(mail, QStringLiteral("mailto:") + mail, QStringLiteral("Mail us for any question."),
                               "mail", this));
  }
  layout->addLayout(links);

  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("close"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &CDlgAbout::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  setMinimumWidth(340);
}

}  // namespace parvane::dialogs
