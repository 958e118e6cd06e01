/*
 * Runs the program's main window, where the store is the truth and the two lists only mirror it.
 * The constructor builds the widgets, fills the lists from the store and then starts the web
 * service, whose results supply the address lines. User input from menus, toolbar and key table
 * meets in RunCommand, which changes the store or opens a dialog; rows are redrawn from store
 * records by RefreshAccountRow and RefreshShareRow. News from the port mapper's thread arrives
 * queued through RouterNews. ShutDownWindow ends the window once and sets ended_, after which
 * commands are ignored and closeEvent lets the window go.
 */
#include "desktop/main_window.h"

#include <unistd.h>

#include <ctime>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/base.h"
#include "common/common.h"
#include "desktop/activity_icon.h"
#include "desktop/commands.h"
#include "desktop/hot_key.h"
#include "desktop/pictures.h"
#include "desktop/side_bar.h"
#include "desktop/sortable_list.h"
#include "desktop/status_label.h"
#include "desktop/window_observer.h"
#include "dialogs/dialogs.h"
#include "handoff/hand_off.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/web.h"

namespace parvane::desktop {

namespace {

// Column 0 of a row remembers here which picture index it shows, so a refresh sets a new icon only
// when the index has changed.
constexpr int kPictureRole = Qt::UserRole + 2;

// Periods of the window's timers and lights, in milliseconds.
constexpr int kClockPeriodMs = 1000;      // the clock of the status bar
constexpr int kLightsPeriodMs = 500;      // the activity lights go dark
constexpr int kVisitorBlinkMs = 500;
constexpr int kRequestBlinkMs = 300;
// Rows of the light strip: the request light's cells and the visitor light's.
constexpr int kRequestLightY = 16;
constexpr int kVisitorLightY = 64;
// A dropped path longer than this cannot be read.
constexpr qsizetype kMaxDroppedPathBytes = 1023;
// The window opens at the size of its template: 415 by 248 dialog units.
constexpr int kTemplateWidthUnits = 415;
constexpr int kTemplateHeightUnits = 248;
constexpr int kStatusBarMinHeight = 24;

// The order of these columns is the order of the texts from AccountRowTexts, and BuildLists aligns
// column 4, Authentication, by number. Moving a column means changing those places too.
const QString kAccountsColumns = QStringLiteral("       ") + QStringLiteral("Name,\t\t\t120;") +
                              QStringLiteral("Type,\t\t\t80;") + QStringLiteral("Status,\t\t\t60;") +
                              QStringLiteral("Current IP,\t\t120;") + QStringLiteral("   ") +
                              QStringLiteral("Authentication, 140;");
// RefreshShareRow writes the cells by these positions: 0 File, 1 Type, 2 Size, 3 Date, 4 Path.
// BuildLists also relies on 2, 3 and 4 for alignment and the width of the date.
const QString kSharesColumns = QStringLiteral("       ") + QStringLiteral("File,\t\t  120;") +
                            QStringLiteral("Type,         60;") + QStringLiteral("Size ,\t\t  90;") +
                            QStringLiteral("Date,\t\t  130;") + QStringLiteral("     ") +
                            QStringLiteral("Path,\t\t  100;");

// Shown for a password account: the store keeps only a hash, so no length is known.
const QString kPasswordMask = QStringLiteral("******");

// Indexed by AccountPictureIndex, so the order is fixed: enabled account, disabled account,
// enabled visitor, disabled visitor.
const char* const kAccountPictures[] = {"row_account", "row_account_off", "row_visitor", "row_visitor_off"};
// RefreshShareRow picks index 1 for a free share and 0 for every other mode.
const char* const kSharePictures[] = {"row_share_auth", "row_share_free"};

// An empty menuText means BuildCommands makes no action for the command; it can still be run by
// number, as Ctrl+Delete does through the key table. Both texts are tested by their first
// character, so neither may be null.
struct CommandInfo {
  int command;
  const char* menuText;
  const char* picture;  // "" for none
};

// Menu bar texts (a tab before the key hint) and pictures of every command.
constexpr CommandInfo kCommands[] = {
    {kCmdOpenExplorer, "Open folder\tF7", "explorer"},
    {kCmdOpenUploadFolder, "Open Upload folder", ""},
    {kCmdMinimize, "Minimize\tEsc", "hide"},
    {kCmdExit, "Exit", "exit"},
    {kCmdCreateAccount, "Create account\tF2", "account"},
    {kCmdRemoveAllAccounts, "Remove all accounts", ""},
    {kCmdRemoveAllVisitors, "Remove all visitors", ""},
    {kCmdShareMyFiles, "Share my files\tF3", "share"},
    {kCmdVisitMoreShares, "Visit more shares\tF8", "connect"},
    {kCmdRemoveAllFiles, "Remove all files", ""},
    {kCmdAlwaysOnTop, "Always on top\tF4", ""},
    {kCmdSettings, "Settings\tF6", "settings"},
    {kCmdHelp, "Help\tF1", "help"},
    {kCmdTipsOfTheDay, "&Tips of the day", ""},
    {kCmdOnlineFaqs, "Online FAQs", ""},
    {kCmdAbout, "About", ""},
    {kCmdSetAsEnable, "Set as enable", ""},
    {kCmdSetAsDisable, "Set as disable", ""},
    {kCmdVisitMyShares, "Visit my shares", "connect"},
    {kCmdRemoveAccounts, "Remove account(s)", ""},
    {kCmdShareAsFree, "Share as &free", ""},
    {kCmdShareAsAuth, "&Share as auth", ""},
    {kCmdSelectAll, "Select &all", ""},
    {kCmdRemoveFiles, "&Remove file(s)", ""},
    {kCmdRemoveAndDeleteFiles, "", ""},
};

// Gives null for a command without a table entry, such as kCmdLiftBlock, so callers must check
// before reading the picture.
const CommandInfo* FindCommand(int command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

// The key table; F1 is the help key, F7 and F8 give the commands their menu texts name.
struct KeyBinding {
  QKeySequence keys;
  int command;
};

// Service texts end their lines with CR LF; a message box wants plain line ends.
QString MessageText(const std::string& text) {
  // Replaces the pairs only: "a\r\nb" becomes "a\nb", and a line feed standing alone stays as it
  // is.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString ShareModeText(ShareMode mode) {
  return mode == ShareMode::Free ? QStringLiteral("Free") : QStringLiteral("Auth");
}

// Hands the port mapper's news to the window. The call crosses from the mapper's
// thread to the window thread queued, so the mapper never waits for the window.
class RouterNews : public PortMapReceiver {
 public:
  // Keeps a bare pointer, so the window must take this receiver away from the web service before
  // it dies; its destructor does that first.
  explicit RouterNews(CLumFileProjectDlg* window) : window_(window) {}
  void PortMapChanged(const PortMapState& state) override {
    // The state is copied into the call because the mapper's reference need not live until the
    // window thread gets to it. The window is also the context object, so Qt drops a call still
    // queued when the window is destroyed.
    QMetaObject::invokeMethod(
        window_, [window = window_, state] { window->OnPortMapChanged(state); }, Qt::QueuedConnection);
  }

 private:
  CLumFileProjectDlg* window_;
};

// What the window says, with the offer's link while mapping is off.
QString RouterStateText(const PortMapState& state) {
  // The label shows rich text, so the line is escaped before the link is added; escaping
  // afterwards would show the link's tags as text.
  const QString line = QString::fromStdString(PortMapStateLine(state)).toHtmlEscaped();
  if (state.outcome != PortMapOutcome::Off) return line;
  return line + QStringLiteral(" <a href=\"map-port\">Open the port on my router</a>");
}

}  // namespace

// Gives the five cells of a row in column order. The authentication text must stay last, because
// RefreshAccountRow replaces the last text when a visitor is blocked. An account with user "u1"
// and a stored password gives "(User=u1;Pwd=******)"; without a password the part after "Pwd=" is
// empty.
QStringList AccountRowTexts(const AccountRecord& r) {
  const bool visitor = r.accounttype == AccountType::Visitor;
  QString auth;
  if (r.authmode == AuthMode::ByAddress) {
    auth = QStringLiteral("(IP=%1)").arg(QString::fromStdString(r.ipaddress));
  } else {
    // Both values go into one arg call, which fills the markers in a single pass. With two calls
    // in a row, a user name containing "%2" would have the mask put into it.
    auth = QStringLiteral("(User=%1;Pwd=%2)")
               .arg(QString::fromStdString(r.loginusername), r.loginpassword.empty() ? QString() : kPasswordMask);
  }
  return {QString::fromStdString(r.accountname),
          r.accounttype == AccountType::Whitelist ? QStringLiteral("Account") : QStringLiteral("Guest"),
          r.enabled ? QStringLiteral("OK") : QStringLiteral("x"),
          visitor ? QString::fromStdString(r.ipaddress) : QStringLiteral("-"), auth};
}

// The Authentication cell of a visitor whose address is backed off after failed log-ins.
QString BlockedText(std::time_t until) {
  // The time is shown in the local zone and without a date, for example "until 14:05". The buffer
  // of 8 holds the five characters and the closing zero.
  std::tm local{};
  localtime_r(&until, &local);
  char time[8];
  std::strftime(time, sizeof time, "%H:%M", &local);
  return QStringLiteral("Blocked after failed log-ins until %1").arg(QString::fromLatin1(time));
}

// Whatever is not a whitelist account is drawn as a visitor: a disabled whitelist account gives 1,
// a disabled visitor 3. The results index kAccountPictures.
int AccountPictureIndex(const AccountRecord& r) {
  if (r.accounttype == AccountType::Whitelist) return r.enabled ? 0 : 1;
  return r.enabled ? 2 : 3;
}

// The order of the steps matters. Actions exist before the menus that show them, the lists before
// they are filled, and the status bar and side bar before SwitchView marks them. The service
// starts when its labels are there to take the result. Store and service are used up to the
// destructor, so both must outlive the window.
CLumFileProjectDlg::CLumFileProjectDlg(ShareStore& store, WebService& web, QWidget* parent)
    : QMainWindow(parent), store_(store), web_(web) {
  setObjectName(QStringLiteral("CLumFileProjectDlg"));
  setWindowTitle(QStringLiteral("Parvane"));
  setAcceptDrops(true);

  // 1. Icons and the pictures of the menu commands.
  setWindowIcon(ProgramIcon());
  // Made before BuildMenuBar, which inserts it into the Help menu. It has no command number, so it
  // is not in actions_ and does not pass through RunCommand. The addresses and the port are read
  // when it is clicked, so a restart of the service is taken into account.
  showAddressQr_ = new QAction(QStringLiteral("Show address as QR code"), this);
  showAddressQr_->setObjectName(QStringLiteral("showAddressQr"));
  connect(showAddressQr_, &QAction::triggered, this, [this] { RunAddressQrDialog(this, addresses_, portInUse_); });
  BuildCommands();
  BuildMenuBar();
  // 2. Toolbar.
  BuildToolBar();
  // 3. Status label.
  statusLabel_ = new StatusLabel(this);
  statusLabel_->SetText(QStringLiteral(" "));
  connect(statusLabel_, &StatusLabel::doubleClicked, this, [this] { RunCommand(kCmdVisitMoreShares); });
  statusLabel_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu lives on the stack and exec blocks until it closes. The action inside belongs to the
  // window, so it survives the menu and can be shown again.
  connect(statusLabel_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    menu.addAction(showAddressQr_);
    menu.exec(statusLabel_->mapToGlobal(pos));
  });
  routerLine_ = new QLabel(this);
  routerLine_->setObjectName(QStringLiteral("routerState"));
  routerLine_->setTextFormat(Qt::RichText);
  routerLine_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  routerLine_->setAlignment(Qt::AlignCenter);
  routerLine_->setWordWrap(true);
  connect(routerLine_, &QLabel::linkActivated, this, [this] { OpenPortOnRouter(); });
  // 4 and 5. Both lists, filled, the shares list shown. The window receives the
  // store's notifications from here on, so no change made while filling is missed.
  BuildLists();
  observer_ = std::make_shared<WindowObserver>(this);
  store_.SetObserver(observer_);
  FillLists();
  // 6. Status bar and the clock.
  BuildStatusBar();
  // 7. Side bar.
  sideBar_ = new SideBar(this);
  // The order of these two calls sets the item numbers: 0 for friends, 1 for shares. A click hands
  // that number straight to SwitchView, which compares it with the MainView values and marks the
  // same numbers, so all three must agree.
  sideBar_->AddItem(Picture(QStringLiteral("side_friends")), QStringLiteral("My friends"));
  sideBar_->AddItem(Picture(QStringLiteral("side_shares")), QStringLiteral("Share files"));
  connect(sideBar_, &SideBar::itemClicked, this, [this](int index) { SwitchView(index); });

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  httpsLabel_ = new QLabel(this);
  httpsLabel_->setObjectName(QStringLiteral("httpsAddress"));
  // The owner reads the fingerprint out to a friend, who compares it with the browser's.
  httpsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Two lines whatever the width, so the lists below keep their size; a narrow window
  // cuts the text, whose whole stands in the tool tip.
  httpsLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* addressRow = new QHBoxLayout();
  addressRow->setContentsMargins(0, 0, 0, 0);
  addressRow->addWidget(statusLabel_, 1);
  addressRow->addWidget(httpsLabel_, 1);
  column->addLayout(addressRow);
  column->addWidget(routerLine_);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sideBar_);
  row->addWidget(listStack_, 1);
  column->addLayout(row, 1);
  setCentralWidget(central);
  SwitchView(static_cast<int>(MainView::SharesView));

  // 8. Tray icon.
  tray_ = new QSystemTrayIcon(ProgramIcon(), this);
  tray_->setToolTip(QStringLiteral("Parvane"));
  // A plain click toggles the window, while a request for the context menu always brings it up.
  // Other activation reasons are ignored.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) ToggleMainWindow(TrayClick::Left);
    if (reason == QSystemTrayIcon::Context) ToggleMainWindow(TrayClick::Right);
  });
  // Its menu: Show, Hide, and Quit as the exit prompt's Exit does.
  auto* trayMenu = new QMenu(this);
  trayMenu->setObjectName(QStringLiteral("TrayMenu"));
  connect(trayMenu->addAction(QStringLiteral("Show")), &QAction::triggered, this,
          [this] { ToggleMainWindow(TrayClick::Right); });
  // Does nothing while the window is already hidden to the tray.
  connect(trayMenu->addAction(QStringLiteral("Hide")), &QAction::triggered, this, [this] {
    if (!hidden_) HideToTray();
  });
  trayMenu->addSeparator();
  // The end waits for the menu to have closed: it removes the tray icon.
  connect(trayMenu->addAction(QStringLiteral("Quit")), &QAction::triggered, this,
          [this] { QTimer::singleShot(0, this, [this] { ShutDownWindow(); }); });
  tray_->setContextMenu(trayMenu);
  tray_->show();
  // 9. Always on top from the settings.
  alwaysOnTop_ = SettingsFile::Read(Setting::AutoOntop);
  // 10. Key table.
  BuildKeyTable();
  // 11.
  ApplyAlwaysOnTop();

  // The window opens centred at its template's size, in the dialog units of its font.
  const QFontMetrics metrics(font());
  // A horizontal dialog unit is a quarter of the average character width, a vertical one an eighth
  // of the font height. With characters 7 pixels wide and 16 high the window is 415 * 7 / 4 = 726
  // by 248 * 16 / 8 = 496 pixels. Multiplying first keeps the integer division from losing more
  // than the last fraction.
  const int unitX = metrics.averageCharWidth();
  const int unitY = metrics.height();
  resize(kTemplateWidthUnits * unitX / 4, kTemplateHeightUnits * unitY / 8);
  // Without a primary screen the move is left out. The available geometry excludes task bars, so
  // the window is centred in the space that is really free.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  // 12. The web service. The router's answers come later, through routerNews_.
  routerNews_ = std::make_unique<RouterNews>(this);
  // Registered before the service starts, so a router answer that comes early already has a
  // receiver.
  web_.SetPortMapReceiver(routerNews_.get());
  web_.StartWorkers();
  const ServiceStart start = web_.StartWebService(addresses_);
  // Both fields are set before the message box below. Its event loop may already deliver queued
  // router news, and OnPortMapChanged reads listening_ and portInUse_. When the service does not
  // listen, the port keeps its earlier value.
  listening_ = start.listening;
  if (start.listening) portInUse_ = start.port;
  if (!start.messageText.empty()) {
    statusLabel_->SetText(MessageText(start.messageText));
    QMessageBox::information(this, QStringLiteral("Parvane"), MessageText(start.messageText));
  }
  statusLabel_->SetText(QString::fromStdString(start.statusText));
  ShowHttps(start);
  // Calls ShowRouterState and not OnPortMapChanged, because the status text has just been set.
  // This records the public address for later comparisons and builds the tool tip from that text,
  // so it must follow SetText.
  ShowRouterState(web_.PortMapping());
  // 13. Title.
  setWindowTitle(QStringLiteral("%1 %2").arg(QStringLiteral("Parvane"),
                                             QString::fromStdString(ScriptValue(ScriptKey::Version))));
  // 14. Timers 3 and 4.
  connect(&expiryTimer_, &QTimer::timeout, this, [this] { store_.ExpireVisitors(); });
  expiryTimer_.start(kVisitorExpiryPeriod);  // visitors whose time is up leave the list
  connect(&lightsTimer_, &QTimer::timeout, this, &CLumFileProjectDlg::OnLightsTick);
  lightsTimer_.start(kLightsPeriodMs);
  // 15. Hot key.
  hotKey_ = new HotKey(this);
  // In the foreground the key hides the window, otherwise it shows it. A visible window behind
  // others counts as not in the foreground, so the first press raises it and the next one hides
  // it.
  connect(hotKey_, &HotKey::pressed, this, [this] {
    const bool foreground = isVisible() && (isActiveWindow() || HotKey::HasInputFocus(winId()));
    ToggleMainWindow(foreground ? TrayClick::Left : TrayClick::Right);
  });
  ApplyHotKey(static_cast<int>(SettingsFile::Read(Setting::HotKey)));
  // 16. A hand-off left for a program that was not running.
  ImportHandOff();
}

// The port receiver goes first because the window owns it and it points back here. After
// ShutDownWindow the observer is already withdrawn and that part is skipped; it is meant for a
// window destroyed without having been shut down.
CLumFileProjectDlg::~CLumFileProjectDlg() {
  web_.SetPortMapReceiver(nullptr);  // returns once no call of the mapper is under way
  if (observer_ != nullptr && !observer_->IsWithdrawn()) {
    observer_->Withdraw();
    store_.SetObserver(nullptr);
  }
}

// ---- Building -----------------------------------------------------------------------

void CLumFileProjectDlg::BuildCommands() {
  // The key hint after the tab is only display text for Qt and binds no key; the working shortcuts
  // come from BuildKeyTable. Each action is stored under its command number, so the menus and
  // CommandAction can find it.
  for (const CommandInfo& info : kCommands) {
    if (info.menuText[0] == '\0') continue;
    auto* action = new QAction(QString::fromUtf8(info.menuText), this);
    if (info.picture[0] != '\0') action->setIcon(Picture(QString::fromUtf8(info.picture)));
    action->setIconVisibleInMenu(true);
    const int command = info.command;
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    actions_.insert(command, action);
  }
  // The pointer is used unchecked here and in ApplyAlwaysOnTop, so kCommands must keep an entry
  // with a menu text for this command.
  actions_.value(kCmdAlwaysOnTop)->setCheckable(true);
}

// Fills each menu from a list of command numbers, with kNoCommand standing for a separator. A
// command listed here needs a menu text in kCommands, since its action is looked up without a
// check.
void CLumFileProjectDlg::BuildMenuBar() {
  auto add = [this](QMenu* menu, std::initializer_list<int> commands) {
    for (int command : commands) {
      if (command == kNoCommand)
        menu->addSeparator();
      else
        menu->addAction(actions_.value(command));
    }
    // Enabled states are worked out each time a menu opens, so nothing has to update them when
    // rows or views change. The reverse lookup gives kNoCommand for separators and for the QR code
    // action, which are left alone. The command list itself is not captured, as it ends with the
    // call.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      for (QAction* action : menu->actions()) {
        const int command = actions_.key(action, kNoCommand);
        if (command != kNoCommand) action->setEnabled(IsCommandEnabled(command));
      }
    });
  };
  add(menuBar()->addMenu(QStringLiteral("Action")),
      {kCmdOpenExplorer, kCmdOpenUploadFolder, kNoCommand, kCmdMinimize, kCmdExit});
  add(menuBar()->addMenu(QStringLiteral("Manage")),
      {kCmdCreateAccount, kCmdRemoveAllAccounts, kCmdRemoveAllVisitors, kNoCommand, kCmdShareMyFiles,
       kCmdVisitMoreShares, kCmdRemoveAllFiles});
  add(menuBar()->addMenu(QStringLiteral("Option")), {kCmdAlwaysOnTop, kNoCommand, kCmdSettings});
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  add(help, {kCmdHelp, kCmdTipsOfTheDay, kCmdOnlineFaqs, kNoCommand, kCmdAbout});
  // Inserted in front of About, so About stays the last entry of the menu.
  help->insertAction(actions_.value(kCmdAbout), showAddressQr_);
}

void CLumFileProjectDlg::BuildToolBar() {
  auto* bar = addToolBar(QStringLiteral("Toolbar"));
  bar->setObjectName(QStringLiteral("Toolbar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Without this, a right click would open the main window's own menu, from which the toolbar can
  // be switched off. This policy also keeps the request from being passed on to the parent, which
  // NoContextMenu would not.
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  struct Button {
    const char* label;
    int command;  // kNoCommand for a separator
    const char* picture;
  };
  constexpr Button kButtons[] = {
      {"Account", kCmdCreateAccount, "account"},  {"Share", kCmdShareMyFiles, "share"},
      {"Open folder", kCmdOpenExplorer, "explorer"}, {"", kNoCommand, ""},
      {"Settings", kCmdSettings, "settings"},     {"Connect", kCmdVisitMoreShares, "connect"},
      {"", kNoCommand, ""},                                {"Hide", kCmdMinimize, "hide"},
      {"Exit", kCmdExit, "exit"},
  };
  for (const Button& b : kButtons) {
    if (b.command == kNoCommand) {
      bar->addSeparator();
      continue;
    }
    // The toolbar has actions of its own, because its labels are shorter than the menu texts.
    // Enabling or disabling a menu action therefore does not touch the buttons.
    QAction* action = bar->addAction(Picture(QString::fromUtf8(b.picture)), QString::fromUtf8(b.label));
    action->setObjectName(QStringLiteral("toolbar-%1").arg(QString::fromUtf8(b.picture)));
    const int command = b.command;
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    // The minimum is set per button from its own label: a text 40 pixels wide gives 40 + 2 + 30 =
    // 72.
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
      // As wide as its label, a border and 30 pixels for the picture.
      const int width = button->fontMetrics().horizontalAdvance(action->text()) + 2 + 30;
      button->setMinimumWidth(width);
    }
  }
}

void CLumFileProjectDlg::BuildLists() {
  // The lists are made without a parent. The stack takes them over in addWidget, and the stack
  // gets its own parent when the constructor puts it into the central layout.
  accounts_ = new SortableList();
  accounts_->setObjectName(QStringLiteral("AccountsList"));
  accounts_->SetColumnAlignment(4, Qt::AlignLeft);
  accounts_->ApplyColumnText(kAccountsColumns);
  shares_ = new SortableList();
  shares_->setObjectName(QStringLiteral("SharesList"));
  shares_->SetColumnAlignment(2, Qt::AlignRight);
  shares_->SetColumnAlignment(4, Qt::AlignLeft);
  shares_->ApplyColumnText(kSharesColumns);
  // The Date column is at least wide enough for a date and time in the locale's form.
  const QString sampleDate = QString::fromStdString(FormatLocalTime(std::time(nullptr), DateTimeFormat(DateTimeParts::DateAndTime)));
  // Three wide letters are added as room for the cell's margins. The column is only ever widened
  // here: if the width from the column text is already enough, it stays.
  const int dateWidth = shares_->fontMetrics().horizontalAdvance(sampleDate + QStringLiteral("MMM"));
  if (shares_->columnWidth(3) < dateWidth) shares_->setColumnWidth(3, dateWidth);
  listStack_ = new QStackedWidget();
  listStack_->addWidget(accounts_);
  listStack_->addWidget(shares_);

  connect(accounts_, &QWidget::customContextMenuRequested, this, &CLumFileProjectDlg::OpenAccountsMenuAt);
  connect(shares_, &QWidget::customContextMenuRequested, this, &CLumFileProjectDlg::OpenSharesMenuAt);
  // Double clicks also count on an empty place of a list, so they are taken from the
  // viewports rather than from the rows.
  for (SortableList* list : {accounts_, shares_}) list->viewport()->installEventFilter(this);
}

void CLumFileProjectDlg::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setMinimumHeight(kStatusBarMinHeight);
  visitorLight_ = new ActivityIcon(kVisitorLightY, this);
  visitorLight_->setToolTip(QStringLiteral("Visitors"));
  requestLight_ = new ActivityIcon(kRequestLightY, this);
  requestLight_->setToolTip(QStringLiteral("Requests"));
  // Panes below kMessagePane get no label, and StatusPaneText answers for them with an empty
  // string.
  for (int i = kMessagePane; i < kStatusPaneCount; ++i) panes_[i] = new QLabel(this);
  const QFontMetrics metrics(panes_[kDatePane]->font());
  // Sample texts of the usual length fix a minimum width, so the panes do not change size as the
  // digits change from second to second.
  panes_[kDatePane]->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral(" 2006-11-01 ")) + 8);
  panes_[kTimePane]->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral(" 10:10:10 ")) + 8);
  panes_[kDatePane]->setAlignment(Qt::AlignCenter);
  panes_[kTimePane]->setAlignment(Qt::AlignCenter);
  bar->addWidget(visitorLight_);
  bar->addWidget(requestLight_);
  bar->addWidget(panes_[kMessagePane], 1);
  bar->addPermanentWidget(panes_[kDatePane]);
  bar->addPermanentWidget(panes_[kTimePane]);
  panes_[kMessagePane]->setText(QStringLiteral(" Share files - Ready. "));
  // Called once by hand, so the date and time stand there before the first timer tick a second
  // later.
  OnClockTick();
  connect(&clockTimer_, &QTimer::timeout, this, &CLumFileProjectDlg::OnClockTick);
  // A coarse timer may fire up to 5 % late, which a clock shows as a skipped second.
  clockTimer_.setTimerType(Qt::PreciseTimer);
  clockTimer_.start(kClockPeriodMs);
}

void CLumFileProjectDlg::BuildKeyTable() {
  const KeyBinding bindings[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_A), kCmdSelectAll},
      {QKeySequence(Qt::Key_Delete), kCmdRemoveFiles},
      {QKeySequence(Qt::CTRL | Qt::Key_Delete), kCmdRemoveAndDeleteFiles},
      {QKeySequence(Qt::Key_Escape), kCmdMinimize},
      {QKeySequence(Qt::Key_F1), kCmdHelp},
      {QKeySequence(Qt::Key_F2), kCmdCreateAccount},
      {QKeySequence(Qt::Key_F3), kCmdShareMyFiles},
      {QKeySequence(Qt::Key_F4), kCmdAlwaysOnTop},
      {QKeySequence(Qt::Key_F6), kCmdSettings},
      {QKeySequence(Qt::Key_F7), kCmdOpenExplorer},
      {QKeySequence(Qt::Key_F8), kCmdVisitMoreShares},
  };
  for (const KeyBinding& b : bindings) {
    // The shortcuts work only while this window is the active one, so the same keys stay free in
    // dialogs. No other shortcut of the window uses these keys; a key bound twice would be
    // ambiguous to Qt and run neither command.
    auto* shortcut = new QShortcut(b.keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    const int command = b.command;
    connect(shortcut, &QShortcut::activated, this, [this, command] { RunCommand(command); });
  }
}

void CLumFileProjectDlg::ApplyAlwaysOnTop() {
  // In the constructor the window is not visible yet, so the flag is set without showing it early.
  // Visibility has to be read before the flag changes, since the change itself hides the window.
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop_);
  if (wasVisible) show();  // changing a window's flags takes it off the screen
  QAction* action = actions_.value(kCmdAlwaysOnTop);
  // Setting the check mark from code does not emit triggered, so this cannot run the command again
  // and flip the state back.
  action->setChecked(alwaysOnTop_);
  action->setIcon(alwaysOnTop_ ? Picture(QStringLiteral("check")) : QIcon());
}

// ---- Views and rows -------------------------------------------------------------------

MainView CLumFileProjectDlg::SwitchView(int view) {
  // Changes the list, the message text and the marked side bar item together, so they cannot
  // disagree. A number that is neither view changes nothing, and the current view is returned.
  if (view == static_cast<int>(MainView::SharesView)) {
    view_ = MainView::SharesView;
    listStack_->setCurrentWidget(shares_);
    if (panes_[kMessagePane] != nullptr)
      panes_[kMessagePane]->setText(QStringLiteral(" Share files - Ready. "));
    if (sideBar_ != nullptr) sideBar_->MarkItem(1);
  } else if (view == static_cast<int>(MainView::FriendsView)) {
    view_ = MainView::FriendsView;
    listStack_->setCurrentWidget(accounts_);
    if (panes_[kMessagePane] != nullptr) panes_[kMessagePane]->setText(QStringLiteral(" My friends - Ready. "));
    if (sideBar_ != nullptr) sideBar_->MarkItem(0);
  }
  return view_;
}

void CLumFileProjectDlg::RefreshAccountRow(std::int32_t accountno, RowRefresh mode) {
  // The store decides whether the row exists: with Keep, an account that is no longer there loses
  // its row just as with Drop. An unknown number that the store does have gets a new row, so one
  // call serves for adding, changing and removing.
  QTreeWidgetItem* row = accounts_->FindRow(accountno);
  AccountRecord record;
  if (mode == RowRefresh::Drop || !store_.GetAccount(accountno, record)) {
    accounts_->RemoveRow(accountno);
    return;
  }
  const int picture = AccountPictureIndex(record);
  const bool added = row == nullptr;
  if (added) {
    row = accounts_->AppendRow(accountno, Picture(QString::fromUtf8(kAccountPictures[picture])));
    row->setData(0, kPictureRole, picture);
  } else if (row->data(0, kPictureRole).toInt() != picture) {
    // The icon is replaced only when the index differs, for example from 0 to 1 when an account is
    // disabled. The remembered index must be updated along with it, or later refreshes would
    // compare with the wrong picture.
    row->setIcon(0, Picture(QString::fromUtf8(kAccountPictures[picture])));
    row->setData(0, kPictureRole, picture);
  }
  QStringList texts = AccountRowTexts(record);
  // Only visitors are looked up by address, and 0 means no block. The block text takes the place
  // of the last cell, Authentication, and the normal text returns with the first refresh after the
  // block has gone.
  if (const std::time_t until = record.accounttype == AccountType::Visitor ? store_.BlockedUntil(record.ipaddress) : 0; until != 0) {
    texts.back() = BlockedText(until);
  }
  for (int i = 0; i < texts.size(); ++i) accounts_->SetCell(row, i, texts[i]);
  // A row added while the window runs is brought into view, wherever the sort put it.
  if (added && !fillingLists_) accounts_->scrollToItem(row);
}

// Unlike an account, a share missing from the store does not lose its row here; that takes Drop.
// If the file's facts cannot be read, no row is added and an existing one keeps its last texts.
void CLumFileProjectDlg::RefreshShareRow(std::int32_t fileno, RowRefresh mode) {
  QTreeWidgetItem* row = shares_->FindRow(fileno);
  if (mode == RowRefresh::Drop) {
    shares_->RemoveRow(fileno);
    return;
  }
  SharedFileRecord share;
  if (!store_.GetShare(fileno, share)) return;
  FileFacts facts;
  if (!ReadFileFacts(share.filepath, facts)) return;
  const int picture = share.sharemode == ShareMode::Free ? 1 : 0;
  const bool added = row == nullptr;
  if (added) {
    row = shares_->AppendRow(fileno, Picture(QString::fromUtf8(kSharePictures[picture])));
    row->setData(0, kPictureRole, picture);
    // The path is written once, when the row is made; name, mode, size and date below are written
    // at each refresh, since the file may have changed.
    shares_->SetCell(row, 4, QString::fromStdString(share.filepath));
  } else if (row->data(0, kPictureRole).toInt() != picture) {
    row->setIcon(0, Picture(QString::fromUtf8(kSharePictures[picture])));
    row->setData(0, kPictureRole, picture);
  }
  shares_->SetCell(row, 0, QString::fromStdString(facts.name));
  shares_->SetCell(row, 1, ShareModeText(share.sharemode));
  // The trailing blank keeps the right-aligned size away from the edge of the column.
  shares_->SetCell(row, 2, QString::fromStdString(facts.sizeText) + QLatin1Char(' '));
  shares_->SetCell(row, 3, QString::fromStdString(facts.lastWriteText));
  if (added && !fillingLists_) shares_->scrollToItem(row);
}

// Counts requests under way; the light itself is put out by OnLightsTick, so even a very short
// request is seen. With two starts and one end the count is 1 and the light stays on. An end
// without a start would give -1 and is set back to 0; otherwise the next start would count as 0
// and the light would go dark during a request.
void CLumFileProjectDlg::OnRequestActivity(int active) {
  if (active != 0) {
    requestLight_->Start(kRequestBlinkMs);
    ++activeRequests_;
  } else {
    --activeRequests_;
  }
  if (activeRequests_ < 0) activeRequests_ = 0;
}

QString CLumFileProjectDlg::StatusPaneText(int pane) const {
  return pane >= kMessagePane && pane < kStatusPaneCount && panes_[pane] != nullptr ? panes_[pane]->text() : QString();
}

// ---- Timers ---------------------------------------------------------------------------

void CLumFileProjectDlg::OnClockTick() {
  panes_[kDatePane]->setText(
      QStringLiteral(" %1 ").arg(QString::fromStdString(FormatNow(DateTimeFormat(DateTimeParts::DateOnly)))));
  panes_[kTimePane]->setText(
      QStringLiteral(" %1 ").arg(QString::fromStdString(FormatNow(DateTimeFormat(DateTimeParts::TimeOnly)))));
  emit clockTicked();
}

void CLumFileProjectDlg::OnLightsTick() {
  // Visitors are counted in the store and not in the list, so the light follows the real state
  // even if a row is not drawn yet.
  if (store_.CountRows(StoreTable::Accounts, Condition::Visitors()) > 0) {
    visitorLight_->Start(kVisitorBlinkMs);
  } else {
    visitorLight_->Stop();
  }
  if (activeRequests_ == 0) requestLight_->Stop();
}

// ---- Events ---------------------------------------------------------------------------

bool CLumFileProjectDlg::event(QEvent* event) {
  // The first paint of the visible window starts OnFirstPaint. It runs from the event loop after
  // this event is finished, because hiding the window or opening a dialog in the middle of
  // painting would disturb it. The flag is set at once, so further paints before then do not start
  // it again.
  switch (event->type()) {
    case QEvent::UpdateRequest:
    case QEvent::Paint:
      if (!firstPainted_ && isVisible()) {
        firstPainted_ = true;
        QTimer::singleShot(0, this, &CLumFileProjectDlg::OnFirstPaint);
      }
      break;
    default:
      break;
  }
  return QMainWindow::event(event);
}

// Returning true keeps the double click from the list's own handling. On an empty place itemAt
// gives null, which EditAccountAt ignores and OpenShareAt takes as a wish to share files. Other
// events go on as usual.
bool CLumFileProjectDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      const QPoint pos = mouse->position().toPoint();
      if (watched == accounts_->viewport()) {
        EditAccountAt(accounts_->itemAt(pos));
        return true;
      }
      if (watched == shares_->viewport()) {
        OpenShareAt(shares_->itemAt(pos));
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CLumFileProjectDlg::OnFirstPaint() {
  // Hiding comes first, so the tips can appear while the main window is already in the tray.
  if (SettingsFile::Read(Setting::AutoHide)) HideToTray();
  if (SettingsFile::Read(Setting::ShowTips)) RunCommand(kCmdTipsOfTheDay);
}

void CLumFileProjectDlg::closeEvent(QCloseEvent* event) {
  // The window really closes only after ShutDownWindow has set ended_. A click on the close button
  // is refused and turned into the exit prompt; if Exit is chosen there, ShutDownWindow calls
  // close again and that second event is accepted.
  if (ended_) {
    event->accept();
    return;
  }
  event->ignore();
  RunCommand(kCmdExit);
}

void CLumFileProjectDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !ended_ && NotificationAreaAvailable()) {
    // Minimising hides the window to the tray; it comes back in its normal size. Without a
    // notification area it stays minimised, where the task bar can bring it back.
    hidden_ = true;
    // Hiding waits until the state change has been dealt with. The window may have been restored
    // in between, so the state is tested again. The minimised flag is cleared while the window is
    // hidden, so it does not come back minimised.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) {
        hide();
        setWindowState(windowState() & ~Qt::WindowMinimized);
      }
    });
  }
}

void CLumFileProjectDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Drags without URLs, such as plain text, are refused. The move handler has to make the same
  // test, or the cursor would promise a drop that was refused on entry.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CLumFileProjectDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CLumFileProjectDlg::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  ShareDroppedFiles(*event->mimeData());
}

void CLumFileProjectDlg::ShareDroppedFiles(const QMimeData& dropped) {
  // Links to other machines and overlong paths are skipped one by one, and the rest are still
  // shared. The limit counts UTF-8 bytes, not characters: a path of 600 two-byte characters has
  // 1200 bytes and is left out. Dropped files always start as Auth, never as Free.
  for (const QUrl& url : dropped.urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray path = url.toLocalFile().toUtf8();
    if (path.isEmpty() || path.size() > kMaxDroppedPathBytes) continue;
    store_.ShareFile(path.toStdString(), ShareMode::Auth, ShareOrigin::Local, "");
  }
  SwitchView(static_cast<int>(MainView::SharesView));
}

// ---- Rows in focus, context menus, mouse ----------------------------------------------

void CLumFileProjectDlg::FocusAccountRow(QTreeWidgetItem* row) { accountFocus_ = SortableList::RowNumber(row); }

// The focus is a share's number, not a pointer to its row, so it stays usable when rows are sorted
// or rebuilt. The value -1 means no row.
void CLumFileProjectDlg::FocusShareRow(QTreeWidgetItem* row) { shareFocus_ = SortableList::RowNumber(row); }

namespace {

// The action belongs to the menu and goes with it. Its text is passed in because the context menus
// word some commands differently from the menu bar, while the picture comes from the command table
// if there is one.
QAction* AddMenuCommand(QMenu* menu, const QString& text, int command, CLumFileProjectDlg* window) {
  QAction* action = menu->addAction(text);
  if (const CommandInfo* info = FindCommand(command); info != nullptr && info->picture[0] != '\0') {
    action->setIcon(Picture(QString::fromUtf8(info->picture)));
  }
  action->setData(command);
  QObject::connect(action, &QAction::triggered, window, [window, command] { window->RunCommand(command); });
  return action;
}

}  // namespace

// Built anew for each opening, so ticks and enabled states reflect the record as it is now. It
// reads accountFocus_, which must therefore be set beforehand. The returned pointer owns the menu
// although the window is its parent; deleting it first takes it off the parent's list.
std::unique_ptr<QMenu> CLumFileProjectDlg::MakeAccountsMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Account"), this);
  AddMenuCommand(menu.get(), QStringLiteral("Open folder\tF7"), kCmdOpenExplorer, this);
  AddMenuCommand(menu.get(), QStringLiteral("Open Upload folder"), kCmdOpenUploadFolder, this);
  menu->addSeparator();
  QAction* enable = AddMenuCommand(menu.get(), QStringLiteral("Set as enable"), kCmdSetAsEnable, this);
  QAction* disable = AddMenuCommand(menu.get(), QStringLiteral("Set as disable"), kCmdSetAsDisable, this);
  menu->addSeparator();
  AddMenuCommand(menu.get(), QStringLiteral("Create account"), kCmdCreateAccount, this);
  AddMenuCommand(menu.get(), QStringLiteral("Visit my shares"), kCmdVisitMyShares, this);
  QAction* remove = AddMenuCommand(menu.get(), QStringLiteral("Remove account(s)"), kCmdRemoveAccounts, this);
  AccountRecord focused;
  // Offered only for a visitor whose address is backed off.
  if (accountFocus_ != -1 && store_.GetAccount(accountFocus_, focused) && focused.accounttype == AccountType::Visitor &&
      store_.BlockedUntil(focused.ipaddress) != 0) {
    AddMenuCommand(menu.get(), QStringLiteral("Lift block"), kCmdLiftBlock, this);
  }
  enable->setCheckable(true);
  disable->setCheckable(true);
  // Without a row in focus, enabling, disabling and removing are greyed out. With one, the tick
  // shows its present state: a disabled account has "Set as disable" ticked. A visitor shows its
  // state too, but can only be removed, not switched.
  if (accountFocus_ == -1) {
    for (QAction* a : {enable, disable, remove}) a->setEnabled(false);
  } else {
    AccountRecord record;
    const bool found = store_.GetAccount(accountFocus_, record);
    if (found) {
      enable->setChecked(record.enabled);
      disable->setChecked(!record.enabled);
    }
    if (!found || record.accounttype == AccountType::Visitor) {
      enable->setEnabled(false);
      disable->setEnabled(false);
    }
  }
  return menu;
}

std::unique_ptr<QMenu> CLumFileProjectDlg::MakeSharesMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Shares"), this);
  AddMenuCommand(menu.get(), QStringLiteral("&Open folder"), kCmdOpenExplorer, this);
  AddMenuCommand(menu.get(), QStringLiteral("Open &Upload folder"), kCmdOpenUploadFolder, this);
  menu->addSeparator();
  QAction* free = AddMenuCommand(menu.get(), QStringLiteral("Share as &free"), kCmdShareAsFree, this);
  QAction* auth = AddMenuCommand(menu.get(), QStringLiteral("&Share as auth"), kCmdShareAsAuth, this);
  menu->addSeparator();
  AddMenuCommand(menu.get(), QStringLiteral("Select &all"), kCmdSelectAll, this);
  QAction* remove = AddMenuCommand(menu.get(), QStringLiteral("&Remove file(s)"), kCmdRemoveFiles, this);
  AddMenuCommand(menu.get(), QStringLiteral("&Visit my shares"), kCmdVisitMyShares, this);
  free->setCheckable(true);
  auth->setCheckable(true);
  // The tick shows the mode of the row in focus, while SetShareMode and RemoveFiles act on the
  // selected rows. With several rows selected, the tick therefore speaks for one of them only.
  if (shareFocus_ == -1) {
    for (QAction* a : {free, auth, remove}) a->setEnabled(false);
  } else if (SharedFileRecord share; store_.GetShare(shareFocus_, share)) {
    auth->setChecked(share.sharemode == ShareMode::Auth);
    free->setChecked(share.sharemode == ShareMode::Free);
  }
  return menu;
}

void CLumFileProjectDlg::OpenAccountsMenuAt(const QPoint& viewportPos) {
  // The focus is set first, because MakeAccountsMenu decides by it what to offer. A click on an
  // empty place sets it to -1.
  FocusAccountRow(accounts_->itemAt(viewportPos));
  std::unique_ptr<QMenu> menu = MakeAccountsMenu();
  menu->exec(accounts_->viewport()->mapToGlobal(viewportPos));
}

void CLumFileProjectDlg::OpenSharesMenuAt(const QPoint& viewportPos) {
  // The focus outlasts the menu: OpenExplorer uses it later to choose the folder, even when called
  // from the toolbar or by F7.
  FocusShareRow(shares_->itemAt(viewportPos));
  std::unique_ptr<QMenu> menu = MakeSharesMenu();
  menu->exec(shares_->viewport()->mapToGlobal(viewportPos));
}

void CLumFileProjectDlg::EditAccountAt(QTreeWidgetItem* row) {
  FocusAccountRow(row);
  if (accountFocus_ == -1) return;
  const std::int32_t accountno = accountFocus_;
  AccountRecord record;
  // Visitors and accounts deleted in the meantime open no dialog; the row alone is no proof that
  // the record still exists.
  if (!store_.GetAccount(accountno, record) || record.accounttype == AccountType::Visitor) return;
  // The dialog matches the visitors again itself after a write.
  RunModifyAccountDialog(this, store_, accountno);
}

void CLumFileProjectDlg::OpenShareAt(QTreeWidgetItem* row) {
  // A double click on an empty place offers to share new files, and one on a row shows that file's
  // details.
  FocusShareRow(row);
  if (shareFocus_ == -1) {
    RunCommand(kCmdShareMyFiles);
    return;
  }
  RunFileDetailDialog(this, store_, shareFocus_);
}

// ---- Commands -------------------------------------------------------------------------

QAction* CLumFileProjectDlg::CommandAction(int command) const { return actions_.value(command, nullptr); }

// Asked when a menu opens, and not by RunCommand, so a command that must not run in some state has
// to check that itself, as RemoveAllFiles does for an empty list.
bool CLumFileProjectDlg::IsCommandEnabled(int command) const {
  switch (command) {
    case kCmdRemoveAllFiles: return shares_->RowCount() > 0;
    case kCmdRemoveAllAccounts:
    case kCmdRemoveAllVisitors: return view_ == MainView::FriendsView;
    default: return true;
  }
}

void CLumFileProjectDlg::RunCommand(int command) {
  // After the end the command is dropped, because actions and shortcuts still exist until the
  // window is destroyed. An unknown number falls through to default and does nothing.
  if (ended_) return;
  switch (command) {
    case kCmdOpenExplorer: OpenExplorer(); break;
    case kCmdOpenUploadFolder: OpenUploadFolder(); break;
    case kCmdMinimize: ToggleMainWindow(TrayClick::Left); break;
    case kCmdExit: Exit(); break;
    case kCmdCreateAccount: CreateAccount(); break;
    case kCmdRemoveAllAccounts: RemoveAllAccounts(); break;
    case kCmdRemoveAllVisitors: RemoveAllVisitors(); break;
    case kCmdShareMyFiles: ShareMyFiles(); break;
    case kCmdVisitMoreShares: VisitMoreShares(); break;
    case kCmdRemoveAllFiles: RemoveAllFiles(); break;
    case kCmdAlwaysOnTop: ToggleAlwaysOnTop(); break;
    case kCmdSettings: OpenSettings(); break;
    case kCmdHelp: OpenHelp(); break;
    case kCmdTipsOfTheDay: RunTipsDialog(this); break;
    case kCmdOnlineFaqs: OpenFaqs(); break;
    case kCmdAbout: RunAboutBox(this); break;
    case kCmdSetAsEnable: SetAccountsEnabled(true); break;
    case kCmdSetAsDisable: SetAccountsEnabled(false); break;
    case kCmdVisitMyShares: VisitMyShares(); break;
    case kCmdRemoveAccounts: RemoveAccounts(); break;
    case kCmdLiftBlock: LiftBlock(); break;
    case kCmdShareAsFree: SetShareMode(ShareMode::Free); break;
    case kCmdShareAsAuth: SetShareMode(ShareMode::Auth); break;
    case kCmdSelectAll: shares_->selectAll(); break;
    case kCmdRemoveFiles: RemoveFiles(); break;
    case kCmdRemoveAndDeleteFiles: RemoveAndDeleteFiles(); break;
    default: break;
  }
}

bool CLumFileProjectDlg::Ask(const QString& question) {
  // Closing the box without an answer counts as No, so a question before a deletion never ends in
  // Yes by accident.
  return QMessageBox::question(this, QStringLiteral("Parvane"), question, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void CLumFileProjectDlg::OpenWithSystem(const QUrl& url) { QDesktopServices::openUrl(url); }

void CLumFileProjectDlg::OpenExplorer() {
  // The starting value serves when no share is in focus or its record has gone. With a share in
  // focus, its parent folder is opened.
  QString folder = QDir::currentPath();
  if (SharedFileRecord share; shareFocus_ != -1 && store_.GetShare(shareFocus_, share)) {
    // A file at the root opens "/".
    folder = QString::fromStdString(ParentFolder(share.filepath));
  }
  SwitchView(static_cast<int>(MainView::SharesView));
  OpenWithSystem(QUrl::fromLocalFile(folder));
  raise();
}

void CLumFileProjectDlg::OpenUploadFolder() {
  SwitchView(static_cast<int>(MainView::SharesView));
  OpenWithSystem(QUrl::fromLocalFile(QString::fromStdString(UploadFolder())));
  raise();
}

void CLumFileProjectDlg::Exit() {
  switch (RunExitPrompt(this)) {
    case ExitChoice::Hide: ToggleMainWindow(TrayClick::Left); break;
    case ExitChoice::Exit: ShutDownWindow(); break;
    case ExitChoice::None: break;
  }
}

void CLumFileProjectDlg::CreateAccount() {
  RunCreateAccountDialog(this, store_, accountFocus_);
  SwitchView(static_cast<int>(MainView::FriendsView));
}

void CLumFileProjectDlg::RemoveAllAccounts() {
  // No condition is passed, unlike in RemoveAllVisitors, and the list is emptied whole, so visitor
  // rows disappear as well.
  if (!Ask(QStringLiteral("Are you sure to delete all accounts?"))) return;
  store_.DeleteRows(StoreTable::Accounts);
  accounts_->RemoveAllRows();
}

void CLumFileProjectDlg::RemoveAllVisitors() {
  if (!Ask(QStringLiteral("Are you sure to delete all visitors?"))) return;
  // The visitors are read before they are deleted, since afterwards the store could no longer tell
  // which rows to take off the list.
  std::vector<AccountRecord> visitors;
  store_.ListAccounts(Condition::Visitors(), visitors);
  store_.DeleteRows(StoreTable::Accounts, Condition::Visitors());
  for (const AccountRecord& v : visitors) accounts_->RemoveRow(v.accountno);
}

void CLumFileProjectDlg::LiftBlock() {
  // The store reports the address's visitor rows as changed, which redraws them.
  if (AccountRecord visitor; store_.GetAccount(accountFocus_, visitor) && visitor.accounttype == AccountType::Visitor) {
    store_.LiftBlock(visitor.ipaddress);
  }
}

void CLumFileProjectDlg::SetAccountsEnabled(bool enable) {
  // Works on the one row in focus, whereas RemoveAccounts works on the whole selection. No row is
  // redrawn here; SetShareMode, in contrast, refreshes its rows itself.
  if (accountFocus_ == -1) return;
  store_.ApplyAccountAction(accountFocus_, enable ? AccountAction::Enable : AccountAction::Disable);
}

void CLumFileProjectDlg::RemoveAccounts() {
  // The focus is cleared first, since its row may be among those removed. The numbers are copied
  // before anything is deleted, because taking rows out changes the selection they come from.
  accountFocus_ = -1;
  const std::vector<std::int32_t> numbers = accounts_->SelectedNumbers();
  for (std::int32_t n : numbers) store_.ApplyAccountAction(n, AccountAction::Delete);
  for (std::int32_t n : numbers) accounts_->RemoveRow(n);
}

void CLumFileProjectDlg::ShareMyFiles() {
  RunShareFilesDialog(this, store_);
  SwitchView(static_cast<int>(MainView::SharesView));
}

void CLumFileProjectDlg::VisitMoreShares() { RunFriendsSharesDialog(this, addresses_, portInUse_); }

void CLumFileProjectDlg::RemoveAllFiles() {
  // With nothing listed no question is asked. Only the shares are removed; the files stay on disk.
  if (shares_->RowCount() == 0) return;
  if (!Ask(QStringLiteral("Are you sure to remove all files?"))) return;
  store_.DeleteRows(StoreTable::Shares);
  shares_->RemoveAllRows();
}

void CLumFileProjectDlg::SetShareMode(ShareMode mode) {
  // Each record is read afresh and written back whole with one field changed. Shares already in
  // the wanted mode cause no write, and a row is redrawn only when the store took the change. The
  // numbers are a copy, so redrawing and sorting do not disturb the loop.
  for (std::int32_t n : shares_->SelectedNumbers()) {
    SharedFileRecord share;
    if (!store_.GetShare(n, share) || share.sharemode == mode) continue;
    share.sharemode = mode;
    if (store_.UpdateShare(share)) RefreshShareRow(n, RowRefresh::Keep);
  }
}

void CLumFileProjectDlg::RemoveFiles() {
  // Ends the sharing only and leaves the files on disk, unlike RemoveAndDeleteFiles below.
  shareFocus_ = -1;
  const std::vector<std::int32_t> numbers = shares_->SelectedNumbers();
  for (std::int32_t n : numbers) store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(n));
  for (std::int32_t n : numbers) shares_->RemoveRow(n);
}

void CLumFileProjectDlg::RemoveAndDeleteFiles() {
  shareFocus_ = -1;
  const std::vector<std::int32_t> numbers = shares_->SelectedNumbers();
  if (numbers.empty()) return;
  if (!Ask(QStringLiteral("Are you sure to remove these files and delete original files?\n"
                          "Warning: the file is deleted for good."))) {
    return;
  }
  for (std::int32_t n : numbers) {
    SharedFileRecord share;
    // The record is read before its row is deleted, because the path to unlink is found nowhere
    // else. The result of unlink is not looked at: if the file cannot be deleted, the share is
    // gone all the same. For a symbolic link the link is removed, not its target.
    const bool found = store_.GetShare(n, share);
    store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(n));
    // unlink, not a recursive remove: a path that has become a folder stays.
    if (found && !share.filepath.empty()) ::unlink(share.filepath.c_str());
  }
  for (std::int32_t n : numbers) shares_->RemoveRow(n);
}

void CLumFileProjectDlg::ToggleAlwaysOnTop() {
  alwaysOnTop_ = !alwaysOnTop_;
  ApplyAlwaysOnTop();
}

void CLumFileProjectDlg::OpenSettings() {
  // The old key is released before the new one is taken.
  const auto applyHotKey = [this](int index) {
    // Index 0 releases the key held so far, so choosing the same key again does not collide with
    // the window's own grab.
    ApplyHotKey(0);
    ApplyHotKey(index);
  };
  // The sheet returning false ends it here, with the service left running as it was.
  if (!RunSettingsSheet(this, applyHotKey)) return;
  const ServiceStart restart = web_.RestartWebService(portInUse_, addresses_);
  listening_ = restart.listening;
  // The port changes only if the service listens, and before the calls below that need it.
  // Likewise an empty status text leaves the present address line standing.
  if (restart.listening) portInUse_ = restart.port;
  if (!restart.statusText.empty()) statusLabel_->SetText(QString::fromStdString(restart.statusText));
  if (restart.listening) ShowHttps(restart);
  // "MapPort" may have changed while the port stayed.
  if (restart.listening && !restart.restarted) web_.ApplyPortMapping(portInUse_);
  // Uses the mapping state as it is at this moment, which may still be unfinished; later results
  // come through RouterNews to the same method.
  OnPortMapChanged(web_.PortMapping());
  if (!restart.messageText.empty()) {
    QMessageBox::information(this, QStringLiteral("Parvane"), MessageText(restart.messageText));
  }
}

void CLumFileProjectDlg::ShowHttps(const ServiceStart& start) {
  // Shows the address with its fingerprint, or else the reason why there is none. If both are
  // empty the label is hidden and takes no space in the row.
  if (!start.httpsAddress.empty()) {
    httpsLabel_->setText(QStringLiteral("%1\nSHA-256 %2").arg(QString::fromStdString(start.httpsAddress),
                                                               QString::fromStdString(start.fingerprint)));
  } else {
    httpsLabel_->setText(QString::fromStdString(start.httpsProblem));
  }
  httpsLabel_->setToolTip(httpsLabel_->text());
  httpsLabel_->setVisible(!httpsLabel_->text().isEmpty());
}

void CLumFileProjectDlg::OpenPortOnRouter() {
  // The setting is written first, because ApplyPortMapping is given only the port and not whether
  // mapping is wanted. While the service is not listening, the wish is saved and nothing is mapped
  // yet.
  SettingsFile::Write(Setting::MapPort, true);
  if (listening_) web_.ApplyPortMapping(portInUse_);
  OnPortMapChanged(web_.PortMapping());
}

void CLumFileProjectDlg::OnPortMapChanged(const PortMapState& state) {
  // An address counts only if the mapping is for the port now in use. Queued news for port 8080
  // that arrives after a change to 8081 is treated as no address.
  const std::string routerAddress =
      state.outcome == PortMapOutcome::Mapped && state.port == portInUse_ ? state.publicAddress : std::string();
  // The address line leads with the router's public address exactly while it is known.
  if (listening_ && routerAddress != shownPublicAddress_) {
    // Asked for anew only when the address differs from the one last shown. This must come before
    // ShowRouterState, which overwrites shownPublicAddress_ and copies the label's text into the
    // tool tip.
    statusLabel_->SetText(QString::fromStdString(web_.AddressLineNow(portInUse_, addresses_)));
  }
  ShowRouterState(state);
}

void CLumFileProjectDlg::ShowRouterState(const PortMapState& state) {
  // The condition must stay the same as in OnPortMapChanged, since the two results are compared;
  // otherwise the address line would be rewritten at each piece of news, or not at all.
  shownPublicAddress_ =
      state.outcome == PortMapOutcome::Mapped && state.port == portInUse_ ? state.publicAddress : std::string();
  routerLine_->setText(RouterStateText(state));
  statusLabel_->setToolTip(statusLabel_->Text().trimmed() + QLatin1Char('\n') +
                           QString::fromStdString(PortMapStateLine(state)));
}

void CLumFileProjectDlg::OpenHelp() {
  OpenWithSystem(QUrl::fromLocalFile(QString::fromStdString(ProgramFile("parvhelp.htm"))));
}

void CLumFileProjectDlg::OpenFaqs() {
  const std::string page = SettingsFile::Read(Setting::FaqPage);
  // A page from the settings comes first and may be written without a scheme, which fromUserInput
  // adds. Otherwise the local help file is opened at its "faq" section.
  if (!page.empty()) {
    OpenWithSystem(QUrl::fromUserInput(QString::fromStdString(page)));
    return;
  }
  QUrl help = QUrl::fromLocalFile(QString::fromStdString(ProgramFile("parvhelp.htm")));
  // The fragment is set separately: as part of the file name, fromLocalFile would encode the "#"
  // and look for a file of that name.
  help.setFragment(QStringLiteral("faq"));
  OpenWithSystem(help);
}

void CLumFileProjectDlg::VisitMyShares() {
  // Port 80 is the default of http and is left out; port 8080 gives an address ending in ":8080".
  OpenWithSystem(QUrl(portInUse_ == 80 ? QStringLiteral("http://127.0.0.1")
                                       : QStringLiteral("http://127.0.0.1:%1").arg(portInUse_)));
}

// ---- Tray, hot key, hand-off, end -----------------------------------------------------

namespace {
// Returned by reference, so the setter and the query share one value. While it is empty the system
// is asked.
std::optional<bool>& NotificationAreaForTesting() {
  static std::optional<bool> available;
  return available;
}
}  // namespace

// Asked again at each call and not remembered, since a notification area can appear or vanish
// while the program runs.
bool NotificationAreaAvailable() {
  if (NotificationAreaForTesting()) return *NotificationAreaForTesting();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetNotificationAreaForTesting(std::optional<bool> available) { NotificationAreaForTesting() = available; }

// Without a notification area a hidden window could not be reached from there, so it is minimised
// instead. changeEvent makes the same test and then leaves the minimised window alone.
void CLumFileProjectDlg::HideToTray() {
  if (!NotificationAreaAvailable()) {
    hidden_ = false;
    showMinimized();
    return;
  }
  hide();
  hidden_ = true;
}

// A right click always shows the window; a left click hides it only when it is on screen and not
// minimised. Minimize and the exit prompt's Hide come through here as left clicks.
void CLumFileProjectDlg::ToggleMainWindow(TrayClick click) {
  if (ended_) return;
  if (hidden_ || !isVisible() || isMinimized() || click == TrayClick::Right) {
    showNormal();
    raise();
    activateWindow();
    hidden_ = false;
    return;
  }
  HideToTray();
}

void CLumFileProjectDlg::ApplyHotKey(int index) {
  if (hotKey_ != nullptr) hotKey_->Apply(index);
}

void CLumFileProjectDlg::FillLists() {
  // While the flag is set, new rows are not scrolled into view, which would otherwise happen for
  // each row in turn. A row that a notification has already added is updated and not doubled,
  // since the refresh looks it up by number.
  fillingLists_ = true;
  std::vector<AccountRecord> accounts;
  store_.ListAccounts(Condition::AllWhitelistFirst(), accounts);
  for (const AccountRecord& a : accounts) RefreshAccountRow(a.accountno, RowRefresh::Keep);
  std::vector<SharedFileRecord> shares;
  store_.ListShares(Condition::All(), shares);
  for (const SharedFileRecord& s : shares) RefreshShareRow(s.fileno, RowRefresh::Keep);
  fillingLists_ = false;
}

void CLumFileProjectDlg::ReloadLists() {
  // The focus numbers are cleared along with the rows, as their records may no longer exist.
  // Emptying first also removes rows that the store no longer has.
  if (ended_) return;
  accountFocus_ = -1;
  shareFocus_ = -1;
  accounts_->RemoveAllRows();
  shares_->RemoveAllRows();
  FillLists();
}

void CLumFileProjectDlg::ImportHandOff() {
  // A marker other than Free shares the paths as Auth. When there is nothing to take, the store is
  // not touched.
  HandOffMarker marker = HandOffMarker::Auth;
  std::vector<std::string> paths;
  if (!TakeHandOff(marker, paths)) return;
  const ShareMode mode = marker == HandOffMarker::Free ? ShareMode::Free : ShareMode::Auth;
  for (const std::string& path : paths) store_.ShareFile(path, mode, ShareOrigin::Local, "");
}

void CLumFileProjectDlg::ShutDownWindow() {
  // Runs once only: the tray icon is deleted further down and must not be used a second time.
  if (ended_) return;
  ApplyHotKey(0);
  clockTimer_.stop();
  tray_->hide();
  delete tray_;
  tray_ = nullptr;
  expiryTimer_.stop();
  lightsTimer_.stop();
  // From here on notifications answer at once; the workers may still be reporting.
  observer_->Withdraw();
  // The observer is withdrawn before the store lets go of it, so a notification already on its way
  // meets an observer that no longer passes it to the window.
  store_.SetObserver(nullptr);
  ended_ = true;
  // A shutdown request may come while a dialog or menu is open: they close too, so that
  // no nested loop keeps the ended window's command running.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    // A popup that refuses to close would stay the active one and keep this loop going for ever,
    // so the loop gives up.
    if (!popup->close()) break;
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Rejecting ends a dialog as if it had been cancelled, so its caller gets the answer for no
    // change. OpenSettings, for example, then returns without restarting the service.
    if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
  }
  // Passes closeEvent because ended_ is already set; before that it would have brought up the exit
  // prompt. The signal comes last, when the window is closed and the timers and the observer are
  // off.
  close();
  emit ended();
}

}  // namespace parvane::desktop
