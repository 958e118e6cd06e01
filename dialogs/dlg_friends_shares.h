// "Visit more shares": opens a friend's share address in the web browser, keeps a ring
// of nine remembered addresses in section "Friends" of the settings, and offers the
// user's own addresses for copying.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;

namespace parvane::dialogs {

class CDlgFriendsShares : public QDialog {
  Q_OBJECT
 public:
  // Slots of the ring that remembering writes.
  static constexpr int kRingSlots = 9;
  // Most slots ever read: the key format "URL%.2d" names two-digit slots, and a wild
  // "Count" must not stall the dialog.
  static constexpr long kMaxSlotCount = 99;

  // "http://address" on port 80, "http://address:port" otherwise.
  static QString AddressUrl(const std::string& address, int port);

  CDlgFriendsShares(const std::vector<std::string>& ownAddresses, int port, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private slots:
  void onRemove();
  void onCopy();

 private:
  static bool isBlankAddress(const QString& address);
  static void remember(const QString& address);

  QComboBox* address_;
  QCheckBox* remember_;
  int chosen_ = -1;  // the list item chosen for the address, -1 once the text is typed
};

}  // namespace parvane::dialogs
