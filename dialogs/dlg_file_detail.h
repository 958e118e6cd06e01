// The file detail dialog "File detail": one shared file with its details from the
// disk; switch its mode, stop sharing it, delete it, or open its folder.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace parvane {
class ShareStore;
}  // namespace parvane

namespace parvane::dialogs {

class CDlgFileDetail : public QDialog {
  Q_OBJECT
 public:
  CDlgFileDetail(ShareStore& store, std::int32_t fileno, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private slots:
  void onModeToggled();
  void onRemove();
  void onDelete();
  void onExplorer();

 private:
  void showModeIcon();

  ShareStore& store_;
  std::int32_t fileno_;
  QString fullPath_;
  QLabel* modeIcon_;
  QLineEdit* name_;
  QLineEdit* folder_;
  QLineEdit* date_;
  QLineEdit* size_;
  QLineEdit* memo_;
  QCheckBox* shareAsAuth_;
};

}  // namespace parvane::dialogs
