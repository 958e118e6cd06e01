// The share files dialog "Share files": pick local files and share them all as auth
// or all as free. Nothing reaches the store before OK.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace parvane {
class ShareStore;
}  // namespace parvane

namespace parvane::dialogs {

class CDlgShareFiles : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgShareFiles(ShareStore& store, QWidget* parent = nullptr);
  // The selected paths, in the order they were picked.
  const QStringList& selection() const { return selection_; }
  // The folder the file picker opens in next.
  const QString& startFolder() const { return startFolder_; }

 public slots:
  void accept() override;

 private slots:
  void onPickDocuments();
  void onPickDesktop();
  void onPickRoot();
  void onPickMedia();
  void onBrowse();
  void onExplorer();
  void onRemove();

 private:
  void pickFrom(const QString& startFolder);
  void rewriteCountLine();

  ShareStore& store_;
  QStringList selection_;
  QString startFolder_;
  QComboBox* folder_;
  QCheckBox* shareAsAuth_;
  QComboBox* selected_;
};

}  // namespace parvane::dialogs
