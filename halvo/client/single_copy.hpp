#pragma once
// HalvoSingleCopy keeps one running copy of an app per user. A copy that
// starts while another runs asks that one to show itself and ends at once,
// before it has made any window or started any worker.
//
// Running copies are the current user's processes whose program file, with
// symbolic links resolved, is this one's. The reopen request travels over a
// local socket named after the request, in a folder only this user can change
// (see socketPath); the copy that listens on it is the one that stays. Looking
// for a copy and then either asking it or listening is done under a lock file
// beside the socket, so two copies started at the same moment never both
// yield and never both stay. A copy waits at most 5 seconds for that lock and
// then decides without it, so a copy that hangs never locks out the next.
//
// A socket folder that another user owns or others can change, or a symbolic
// link in its place, is refused: the copy says why on standard output and
// runs on its own, neither asking nor listening. The folder is never changed
// unless this made it.

#include <sys/types.h>

#include <QObject>
#include <QString>

#include <optional>

// The reopen requests addressed to this copy, delivered on the thread that
// first asked for them (the UI thread).
class HalvoReopenRequests : public QObject {
  Q_OBJECT
 signals:
  void requested();
};

class HalvoSingleCopy {
 public:
  // Returns only when no other copy runs, and from then on this copy listens
  // for reopen requests (or when the socket's folder is refused, above). Otherwise it sends the other copy the reopen request,
  // writes "halvo: this application is already running (pid N); showing that
  // copy and quitting this one." to standard output and ends this process
  // with exit status 0, whether or not the request got through. `key` stands
  // in for a bundle identifier; without one the program's resolved path is it.
  static void yieldToRunningCopy(const std::optional<QString>& key = std::nullopt);

  // The process id of another running copy, the first the system lists.
  // Processes that have ended but are not reaped yet do not count.
  static std::optional<pid_t> runningCopy();

  // The requests other copies send here; one event per request.
  static HalvoReopenRequests* reopenRequests();

  // "halvo.reopen." and the key: the identifier when one is given, else the
  // program's path with symbolic links resolved, else the process's name.
  static QString reopenNotification(const std::optional<QString>& key = std::nullopt);

  // The socket a request named `notification` travels over: "halvo-", 16
  // hexadecimal digits of the name's SHA-256 and ".sock" (so that no "/" of the
  // key reaches the file name), in $XDG_RUNTIME_DIR, else in the "halvo"
  // folder of the user's cache folder, else in "halvo-" and the user's id in
  // ${TMPDIR:-/tmp}.
  static QString socketPath(const QString& notification);
};
