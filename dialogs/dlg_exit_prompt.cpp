/*
 * Asks whether to hide or exit and keeps the answer for the caller to read through choice() after
 * the dialog has closed. The answer starts as None and only the two action buttons change it, so
 * each other way of closing counts as no choice.
 */
#include "dialogs/dlg_exit_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"

namespace parvane::dialogs {

CDlgExitPrompt::CDlgExitPrompt(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Parvane"));
  setObjectName(QStringLiteral("CDlgExitPrompt"));

  auto* lines = new QVBoxLayout;
  auto* question = new QLabel(QStringLiteral("What do you want to do?"), this);
  QFont bold = question->font();
  bold.setBold(true);
  question->setFont(bold);
  lines->addWidget(question);
  lines->addWidget(new QLabel(QStringLiteral("Hide: will minimize to system tray."), this));
  lines->addWidget(new QLabel(QStringLiteral("Exit: will shutdown service and exit."), this));
  auto* top = new QHBoxLayout;
  top->addWidget(dialogs::IconLabel(dialogs::DialogIcon("exit"), this), 0, Qt::AlignTop);
  top->addSpacing(10);
  top->addLayout(lines, 1);

  auto* hide = new QPushButton(QStringLiteral("&Hide"), this);
  auto* exit = new QPushButton(QStringLiteral("E&xit"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  hide->setObjectName(QStringLiteral("hide"));
  exit->setObjectName(QStringLiteral("exit"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Enter picks Hide, the choice that leaves the service running.
  hide->setDefault(true);
  // The choice is stored before accept(), because closing ends the modal run and the caller may
  // read it right after.
  connect(hide, &QPushButton::clicked, this, [this] {
    choice_ = ExitChoice::Hide;
    accept();
  });
  connect(exit, &QPushButton::clicked, this, [this] {
    choice_ = ExitChoice::Exit;
    accept();
  });
  // Leaves choice_ untouched at None, the same result as Escape or the close box.
  connect(cancel, &QPushButton::clicked, this, &CDlgExitPrompt::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(hide);
  buttons->addWidget(exit);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addLayout(buttons);
}

}  // namespace parvane::dialogs
