#pragma once
// HalvoSingleCopy keeps one running copy of an app per user. A copy that
// starts while another runs asks that one to show itself and ends at once,
// before it has made any window or started any worker.
//
// Copies are the same app when they belong to the same installation (see
// HalvoInstallation): every version of a self-updating installation counts as
// one app, so a copy started after an update hands over to the copy still
// running the version before. The copy that runs holds a lock named after the
// reopen request for as long as it lives (the system drops it when the copy
// ends, however it ends), or until it steps aside to start the copy that
// follows it (stepAside); a copy that finds the lock held quits, whether or
// not its request reaches the holder. The request travels over a local socket
// named after it, in a folder only this user can change (see socketPath),
// which the running copy keeps listening on for its whole life (channel()).
// Taking the lock and listening, or finding it held and asking, is done under
// a claim lock beside the socket, so that the copy that runs already listens
// when another asks. A copy waits at most 5 seconds for that claim and then
// decides without it, so a copy that hangs never locks out the next.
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

class HalvoCopyChannel;

class HalvoSingleCopy {
 public:
  // Returns only when no other copy runs, and from then on this copy listens
  // for reopen requests (or when the socket's folder or the lock cannot be
  // used: the copy then runs on its own). Otherwise it sends the other copy
  // the reopen request, writes "halvo: this application is already running
  // (pid N); showing that copy and quitting this one." to standard output and
  // ends this process with exit status 0, whether or not the request got
  // through. `key` stands in for a bundle identifier; without one the
  // installation's start path is it.
  static void yieldToRunningCopy(const std::optional<QString>& key = std::nullopt);

  // Ends this copy's place as the running copy: it stops listening and lets
  // go of the lock, so that the next copy to start stays. For a copy that is
  // ending and starts the one that follows it (a restart into an update).
  static void stepAside();

  // The process id of another running copy: the holder of the lock. A copy
  // that has ended but is not reaped yet does not count.
  static std::optional<pid_t> runningCopy(const std::optional<QString>& key = std::nullopt);

  // The requests other copies send here; one event per request.
  static HalvoReopenRequests* reopenRequests();

  // The channel this copy listens on once yieldToRunningCopy has found no
  // other copy: besides the reopen requests, any program of this user may
  // connect to socketPath(reopenNotification(key)) and exchange JSON lines
  // with the app (see HalvoCopyChannel). It exists, not listening, before
  // that and in a copy that runs on its own.
  static HalvoCopyChannel* channel();

  // "halvo.reopen." and the key: the identifier when one is given, else where
  // this program's installation starts from, else the process's name.
  static QString reopenNotification(const std::optional<QString>& key = std::nullopt);

  // The socket a request named `notification` travels over: "halvo-", 16
  // hexadecimal digits of the name's SHA-256 and ".sock" (so that no "/" of the
  // key reaches the file name), in $XDG_RUNTIME_DIR, else in the "halvo"
  // folder of the user's cache folder, else in "halvo-" and the user's id in
  // ${TMPDIR:-/tmp}.
  static QString socketPath(const QString& notification);
};
