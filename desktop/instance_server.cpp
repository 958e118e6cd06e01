#include "desktop/instance_server.h"

#include <QLocalSocket>
#include <QPointer>

#include "base/base.h"
#include "handoff/hand_off.h"

namespace parvane::desktop {

namespace {
constexpr int kConnectMs = 1000;  // a running instance answers at once; a hung one is given up on
constexpr int kWriteMs = 1000;
}  // namespace

QString InstanceSocketPath() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return QString::fromStdString(folder) + QStringLiteral("/Parvane");
}

bool SendInstanceRequest(const QString& request) {
  const QString path = InstanceSocketPath();
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(request.toUtf8() + '\n');
  const bool sent = socket.waitForBytesWritten(kWriteMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteMs);
  return sent;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
  // No socket options: with them the toolkit renames its socket over any file at the
  // path, which would take the marker from a running instance. The folder is the
  // user's own (0700), so nobody else can reach the socket anyway.
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::OnConnection);
}

InstanceServer::~InstanceServer() { Close(); }

bool InstanceServer::Listen() {
  const QString path = InstanceSocketPath();
  if (path.isEmpty()) return false;
  if (server_.listen(path)) return true;
  // A socket file with nobody behind it is left from an instance that died.
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(kConnectMs)) {
    probe.disconnectFromServer();
    return false;
  }
  QLocalServer::removeServer(path);
  return server_.listen(path);
}

void InstanceServer::Close() {
  if (server_.isListening()) server_.close();
}

void InstanceServer::OnConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kMaxRequestBytes + 1).trimmed();
      socket->disconnectFromServer();
      if (line == "show") emit showRequested();
      else if (line == "clipboard") emit clipboardRequested();
      else if (line == "shutdown") emit shutdownRequested();
      else if (line == "refresh") emit refreshRequested();
    });
  }
}

}  // namespace parvane::desktop
