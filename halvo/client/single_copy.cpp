#include "halvo/client/single_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/lock.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/client/copy_channel.hpp"
#include "halvo/client/installation.hpp"
#include "halvo/client/internal/diagnostics.hpp"
#include "internal/running_copies.hpp"

namespace {

constexpr int kConnectMs = 2000;
constexpr int kWriteMs = 2000;
// How long a copy waits for another one to finish deciding. Deciding takes
// milliseconds; a lock held longer belongs to a copy that hangs.
constexpr auto kClaimPatience = std::chrono::seconds(5);

// What a copy that cannot keep the single-copy rule does, said after the reason.
constexpr const char* kOnItsOwn = ", so this copy does not look for another running copy.";

// Where this program's installation starts from; empty when unknown.
QString program() { return HalvoInstallation::ofThisProgram().startPath(); }

// The user's runtime folder; else the "halvo" folder of the cache folder; and
// without either, a folder of this user's own in the temporary folder, since
// the temporary folder itself is everyone's.
QString socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) return runtime;
  if (auto cache = halvo::platform::userCacheDir(); cache && !cache->empty())
    return QString::fromLocal8Bit(cache->c_str()) + "/halvo";
  QString tmp = qEnvironmentVariable("TMPDIR");
  if (tmp.isEmpty()) tmp = QStringLiteral("/tmp");
  return tmp + "/halvo-" + QString::number(::getuid());
}

// Makes the socket's folder when it is missing (0700, and its parents as
// needed) and accepts only a real folder that this user alone can change: a
// folder that others can change, or a link to one, could hold another user's
// socket or lock file. An existing folder is used as it is, never changed.
// Why it cannot be used, otherwise.
std::optional<QString> refusalOf(const QString& folder) {
  const std::string native = QFile::encodeName(folder).toStdString();
  const QString parent = QFileInfo(folder).path();
  if (auto r = halvo::makeFolders(QFile::encodeName(parent).toStdString(), 0700); !r)
    return QString::fromStdString(r.error().text());
  auto control = halvo::makePrivateFolder(native, halvo::Links::Refuse);
  if (!control) return QString::fromStdString(control.error().text());
  switch (*control) {
    case halvo::Control::OursAlone:
      return std::nullopt;
    case halvo::Control::AnotherUser:
      return folder + " belongs to another user";
    case halvo::Control::OthersToo:
      break;
  }
  return "other users can change " + folder;
}

// An exclusive lock on a file beside the socket, held while a copy decides
// whether it yields or listens. It waits for another copy's decision for
// kClaimPatience at most; then, or when the file cannot be opened or locked,
// copies decide unguarded, as they would on a system without locks.
class ClaimLock {
 public:
  explicit ClaimLock(const QString& path) {
    auto fd = halvo::openFile(QFile::encodeName(path).toStdString(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd) {
      halvoDiagnostic(QStringLiteral("cannot open %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(fd.error().errnoValue()))));
      return;
    }
    fd_ = std::move(*fd);
    if (!takeWithin(kClaimPatience, path)) fd_.reset();
  }

 private:
  // Tries the lock until it is taken or `patience` has passed; whether it was taken.
  bool takeWithin(std::chrono::seconds patience, const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
      auto taken = halvo::lockFd(fd_.get(), halvo::LockWait::No, QFile::encodeName(path).toStdString());
      if (!taken) {
        halvoDiagnostic(QString::fromStdString(taken.error().text()));
        return false;
      }
      if (*taken) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
      nap = std::min(nap * 2, std::chrono::milliseconds(50));
    }
    halvoDiagnostic(QStringLiteral("another process has held %1 for %2s, so this copy stopped waiting for it.")
                        .arg(path)
                        .arg(patience.count()));
    return false;
  }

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
  socket.write((notification + "\n").toUtf8());
  socket.waitForBytesWritten(kWriteMs);
  socket.disconnectFromServer();
  return listener;
}

// Listens at `path` for reopen requests and the channel's other lines for the
// rest of the process.
void listen(const QString& path, const QString& notification) {
  HalvoCopyChannel* channel = HalvoSingleCopy::channel();
  QObject::connect(channel, &HalvoCopyChannel::reopenRequested, HalvoSingleCopy::reopenRequests(),
                   &HalvoReopenRequests::requested);
  if (auto listening = channel->listen(path, notification); !listening)
    halvoDiagnostic(QStringLiteral("cannot listen for reopen requests at %1: %2").arg(path, listening.error()));
}

// The lock of the copy that runs, held from yieldToRunningCopy on.
halvo::LockFile& runningLock() {
  static halvo::LockFile lock;
  return lock;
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

std::optional<pid_t> HalvoSingleCopy::runningCopy(const std::optional<QString>& key) {
  const std::string lock = reopenNotification(key).toStdString();
  // Taken, it is released at once: nobody held it.
  auto taken = halvo::takeLock(lock);
  if (taken || !taken.error().is(halvo::ErrAlreadyRunning())) return std::nullopt;
  auto holder = halvo::lockHolder(lock);
  if (holder == ::getpid()) return std::nullopt;
  return holder;
}

HalvoReopenRequests* HalvoSingleCopy::reopenRequests() {
  // Made on first use, on the thread that uses it first; never destroyed, so
  // subscribers may hold it for the life of the process.
  static auto* requests = new HalvoReopenRequests;
  return requests;
}

HalvoCopyChannel* HalvoSingleCopy::channel() {
  // Made on first use. Owned by the application when there is one, so that
  // its end removes the socket file; otherwise it lives as long as the process.
  static QPointer<HalvoCopyChannel> channel = new HalvoCopyChannel(QCoreApplication::instance());
  return channel;
}

void HalvoSingleCopy::yieldToRunningCopy(const std::optional<QString>& key) {
  const QString notification = reopenNotification(key);
  const QString path = socketPath(notification);
  if (auto refusal = refusalOf(QFileInfo(path).path())) {
    halvoDiagnostic(*refusal + QLatin1String(kOnItsOwn));
    return;
  }
  ClaimLock claim(path + ".lock");
  const std::string lockKey = notification.toStdString();
  auto held = halvo::takeLock(lockKey);
  if (held) {
    // Held for the rest of the process (or until the copy steps aside): the
    // system drops it when this copy ends, however it ends, and only then may
    // another copy stay.
    runningLock() = std::move(*held);
    reopenRequests();
    listen(path, notification);
    return;
  }
  if (!held.error().is(halvo::ErrAlreadyRunning())) {
    halvoDiagnostic(QString::fromStdString(held.error().text()) + QLatin1String(kOnItsOwn));
    return;
  }
  const std::optional<pid_t> holder = halvo::lockHolder(lockKey);
  if (holder == ::getpid()) return;  // this copy is the one that runs
  // Another copy holds the lock, so it runs: this one asks it to show itself
  // and quits, whatever comes of the request.
  const std::optional<pid_t> listener = ask(path, notification);
  if (const auto other = holder ? holder : listener) {
    halvoDiagnostic(QStringLiteral("this application is already running (pid %1); showing that copy and quitting "
                                   "this one.")
                        .arg(*other));
  } else {
    halvoDiagnostic(QStringLiteral("this application is already running; quitting this copy."));
  }
  halvo::exitProcess(0);
}

void HalvoSingleCopy::stepAside() {
  channel()->stopListening();
  runningLock().release();
}
