// The per-user instance marker: a local socket "Parvane" in the user's runtime folder.
// Holding it makes this process the running instance; a second start connects to it
// and sends one request line: "show", "clipboard" or "shutdown"; parvaned's commands
// send "refresh" after they changed the store.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace parvane::desktop {

// Full path of the socket; "" without a runtime folder.
QString InstanceSocketPath();

// Sends one request to the running instance. False when none answers.
bool SendInstanceRequest(const QString& request);

class InstanceServer : public QObject {
  Q_OBJECT

 public:
  // Request lines are short words; anything longer is no request.
  static constexpr int kMaxRequestBytes = 64;

  explicit InstanceServer(QObject* parent = nullptr);
  ~InstanceServer() override;

  // Takes the marker; a socket left by an instance that died is removed and taken
  // over. False when another instance holds it (or no runtime folder exists).
  bool Listen();
  bool IsListening() const { return server_.isListening(); }
  void Close();

 signals:
  void showRequested();
  void clipboardRequested();
  void shutdownRequested();
  void refreshRequested();

 private:
  void OnConnection();

  QLocalServer server_;
};

}  // namespace parvane::desktop
