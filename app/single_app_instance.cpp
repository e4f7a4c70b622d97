#include "app/single_app_instance.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

constexpr int kConnectTimeoutMs = 2000;
const QByteArray kActivateRequest = "activate\n";

// The first instance's socket, from the check to the end of the program.
std::unique_ptr<QLocalServer>& Server() {
  static std::unique_ptr<QLocalServer> server;
  return server;
}

std::function<void()>& ActivationHandler() {
  static std::function<void()> handler;
  return handler;
}

// Asks a running instance to come forward; false when none answers.
bool ReachRunningInstance(const QString& path, bool activate) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  if (activate) {
    socket.write(kActivateRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
  return true;
}

void ServeRequests(QLocalServer& server) {
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
    while (QLocalSocket* client = server.nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      auto handle = [client] {
        if (!client->canReadLine()) return;
        const QByteArray request = client->readLine();
        if (request == kActivateRequest && ActivationHandler()) ActivationHandler()();
      };
      QObject::connect(client, &QLocalSocket::readyRead, client, handle);
      handle();
    }
  });
}

}  // namespace

QString SingleInstanceSocketPath(const QString& name) {
  // Qt makes sure the runtime folder exists, belongs to the user and has
  // mode 0700.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(name);
}

bool CheckSingleInstance(const QString& name, bool activate, bool closeAtOnce) {
  const QString path = SingleInstanceSocketPath(name);
  // Two tries: a first instance may be starting at the same moment.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ReachRunningInstance(path, activate)) return true;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(path)) {
      if (closeAtOnce) return false;
      ServeRequests(*server);
      Server() = std::move(server);
      return false;
    }
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
      // Nobody answered on it: the socket of an instance that ended without
      // removing it.
      if (!ReachRunningInstance(path, activate)) QLocalServer::removeServer(path);
      else return true;
    }
  }
  throw std::runtime_error("Cannot create file mapping");
}

void SetActivationHandler(std::function<void()> handler) { ActivationHandler() = std::move(handler); }

void CloseSingleInstance() { Server().reset(); }

void BringApplicationForward(QWidget& mainWindow) {
  // A window hidden in the tray may still count as minimised: it stays hidden.
  if (mainWindow.isVisible() && mainWindow.isMinimized()) mainWindow.showNormal();
  QWidget* popup = QApplication::activeModalWidget();
  if (!popup) popup = &mainWindow;
  if (popup->isVisible() && popup->isEnabled()) {
    popup->raise();
    popup->activateWindow();
  }
}
