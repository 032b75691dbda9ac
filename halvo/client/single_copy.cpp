#include "halvo/client/single_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "internal/running_copies.hpp"

namespace {

constexpr int kConnectMs = 2000;
constexpr int kWriteMs = 2000;

void say(const QString& line) {
  std::fputs(("halvo: " + line + "\n").toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

// This program's path with symbolic links resolved; empty when unknown.
QString program() {
  auto exe = halvo::platform::executablePath();
  if (!exe) return {};
  const QString path = QString::fromLocal8Bit(exe->c_str());
  const QString resolved = QFileInfo(path).canonicalFilePath();
  return resolved.isEmpty() ? path : resolved;
}

QString socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) return runtime;
  auto cache = halvo::platform::userCacheDir();
  const QString base = cache ? QString::fromLocal8Bit(cache->c_str()) : QDir::tempPath();
  return base + "/halvo";
}

// An exclusive lock on a file beside the socket, held while a copy decides
// whether it yields or listens. Without it (the file cannot be opened or
// locked) copies decide unguarded, as they would on a system without locks.
class ClaimLock {
 public:
  explicit ClaimLock(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    fd_.reset(::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
      say(QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
      return;
    }
    int rc;
    do rc = ::flock(fd_.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) say(QStringLiteral("flock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }

 private:
  halvo::UniqueFd fd_;  // closing it releases the lock
};

// Sends the reopen request to whoever listens at `path`; their process id when
// someone listened.
std::optional<pid_t> ask(const QString& path, const QString& notification) {
  QLocalSocket socket;
  socket.connectToServer(path, QIODevice::ReadWrite);
  if (!socket.waitForConnected(kConnectMs)) return std::nullopt;
  const auto listener = halvo::client::listenerOf(static_cast<int>(socket.socketDescriptor()));
  if (!listener) return std::nullopt;
  // Whether the request gets through or not, the copy that listens stays.
  socket.write((notification + "\n").toUtf8());
  socket.waitForBytesWritten(kWriteMs);
  socket.disconnectFromServer();
  return listener;
}

// Listens at `path` for reopen requests for the rest of the process, after
// removing a socket file that nobody listens on any more.
void listen(const QString& path, const QString& notification) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::setPermissions(QFileInfo(path).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QLocalServer::removeServer(path);
  // Owned by the application when there is one, so that its end removes the
  // socket file; otherwise it lives as long as the process.
  auto* server = new QLocalServer(QCoreApplication::instance());
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    say(QStringLiteral("cannot listen for reopen requests at %1: %2").arg(path, server->errorString()));
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, notification] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, notification] {
        while (socket->canReadLine()) {
          if (QString::fromUtf8(socket->readLine()).trimmed() == notification)
            emit HalvoSingleCopy::reopenRequests()->requested();
        }
      });
    }
  });
}

}  // namespace

QString HalvoSingleCopy::reopenNotification(const std::optional<QString>& key) {
  if (key && !key->isEmpty()) return "halvo.reopen." + *key;
  const QString path = program();
  if (!path.isEmpty()) return "halvo.reopen." + path;
  return "halvo.reopen." + QString::fromLocal8Bit(program_invocation_short_name);
}

QString HalvoSingleCopy::socketPath(const QString& notification) {
  const QByteArray digest = QCryptographicHash::hash(notification.toUtf8(), QCryptographicHash::Sha256);
  return socketFolder() + "/halvo-" + QString::fromLatin1(digest.left(8).toHex()) + ".sock";
}

std::optional<pid_t> HalvoSingleCopy::runningCopy() {
  const QString path = program();
  if (path.isEmpty()) return std::nullopt;
  return halvo::client::firstProcessRunning(QFile::encodeName(path).toStdString());
}

HalvoReopenRequests* HalvoSingleCopy::reopenRequests() {
  // Made on first use, on the thread that uses it first; never destroyed, so
  // subscribers may hold it for the life of the process.
  static auto* requests = new HalvoReopenRequests;
  return requests;
}

void HalvoSingleCopy::yieldToRunningCopy(const std::optional<QString>& key) {
  const QString notification = reopenNotification(key);
  const QString path = socketPath(notification);
  QDir().mkpath(QFileInfo(path).absolutePath());
  ClaimLock claim(path + ".lock");
  if (runningCopy()) {
    if (auto other = ask(path, notification)) {
      std::printf("halvo: this application is already running (pid %d); showing that copy and quitting this one.\n",
                  static_cast<int>(*other));
      halvo::exitProcess(0);
    }
  }
  // No copy, or one that does not listen yet: it is still starting and will
  // find this one when it claims in turn, or it is ending.
  reopenRequests();
  listen(path, notification);
}
