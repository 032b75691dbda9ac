#include "halvo/client/steps_player.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/client/internal/diagnostics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Failure = HalvoTest::Failure;

template <class T>
using Expected = std::expected<T, Failure>;

// Seconds to two decimals, as the result file holds them.
double secondsSince(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::round(seconds * 100) / 100;
}

// A fresh folder for the run's own files. It is kept after the run, for
// whoever looks into a failure; a folder that cannot be made fails the steps
// that use it instead.
QString scratchFolder() {
  const QString path =
      QDir::tempPath() + QStringLiteral("/halvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  (void)QDir().mkpath(path);
  return path;
}

QString textOf(const halvo::Error& e) { return QString::fromStdString(e.text()); }

// The steps file, opened only when only this user can change it: an absolute
// path to a regular file of the user's, not a link to one, that neither the
// group nor others may write. What is judged is the file opened, so a path
// swapped for a link or another file after a look changes nothing. Opening
// does not wait for a writer, so a FIFO in its place is refused, not waited on.
Expected<halvo::UniqueFd> openOwnStepsFile(const QString& path) {
  if (!QDir::isAbsolutePath(path)) return Failure::because(path + QStringLiteral(" is not an absolute path"));
  const std::string native = QFile::encodeName(path).toStdString();
  auto fd = halvo::openFile(native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd && fd.error().errnoValue() == ELOOP) return Failure::because(path + QStringLiteral(" is a symbolic link"));
  if (!fd) return Failure::because(textOf(fd.error()));
  auto st = halvo::statFd(fd->get(), native);
  if (!st) return Failure::because(textOf(st.error()));
  if (!S_ISREG(st->st_mode)) return Failure::because(path + QStringLiteral(" is not a regular file"));
  switch (halvo::controlOf(*st)) {
    case halvo::Control::OursAlone:
      return std::move(*fd);
    case halvo::Control::AnotherUser:
      return Failure::because(path + QStringLiteral(" belongs to another user"));
    case halvo::Control::OthersToo:
      break;
  }
  return Failure::because(QStringLiteral("other users can change ") + path);
}

// The steps file's list; a file without "steps" has none.
Expected<QJsonArray> readSteps(const QString& path) {
  auto file = openOwnStepsFile(path);
  if (!file) return std::unexpected(file.error());
  const auto bytes = halvo::readFile(std::move(*file), QFile::encodeName(path).toStdString());
  if (!bytes) return Failure::because(textOf(bytes.error()));
  const auto document = parseJson(QByteArrayView(*bytes));
  if (!document) return Failure::because(document.error());
  const QJsonObject top = document->toObject();
  const QJsonValue steps = top.value(QLatin1String("steps"));
  if (document->isObject() && steps.isUndefined()) return QJsonArray();
  if (!document->isObject() || !steps.isArray()) return Failure::because(path + QStringLiteral(" has no steps"));
  return steps.toArray();
}

// Waits until the worker runs and has published a state.
HalvoTest::Outcome waitForWorker(const Halvo& halvo) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (halvo.state() == WorkerState::Running && halvo.latest()) return {};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Failure::because(QStringLiteral("the worker wasn't running after 60s (%1)").arg(workerStateText(halvo.state())));
}

// Fills, describes and runs each step in turn, adding its entry to `results`
// and logging it; stops at the first failure. Whether every step passed.
bool playSteps(const Halvo& halvo, const QJsonArray& steps, const HalvoTest::Placeholders& placeholders,
               const QProcessEnvironment& environment, QJsonArray& results) {
  const QString total = QString::number(steps.size());
  for (qsizetype i = 0; i < steps.size(); ++i) {
    const QJsonValue step = HalvoTest::fill(steps.at(i), placeholders);
    if (!step.isObject()) continue;
    const auto began = Clock::now();
    const QString description = HalvoTest::describe(step);
    const auto outcome = HalvoTest::run(halvo, step, environment);
    const double seconds = secondsSince(began);
    QJsonObject entry{{QStringLiteral("step"), description}, {QStringLiteral("seconds"), seconds}};
    const QString line = QStringLiteral("step %1/%2, %3: ").arg(QString::number(i + 1), total, description);
    if (outcome) {
      results.append(entry);
      HalvoTest::log(line + QString::asprintf("ok (%.1fs)", seconds));
      continue;
    }
    entry.insert(QStringLiteral("error"), outcome.error().message);
    results.append(entry);
    HalvoTest::log(line + QStringLiteral("FAILED: ") + outcome.error().message);
    return false;
  }
  return true;
}

// Writes the result beside its place and renames it there, so that a reader
// finds the whole result or none. rename replaces an earlier result in one
// step, or moves the new one in when there was none. The result is the run's
// report, so a failure to write it has nowhere to go and is dropped.
void writeResult(const QString& path, bool ok, double seconds, const QJsonArray& steps) {
  if (path.isEmpty()) return;
  const QJsonObject result{{QStringLiteral("ok"), ok}, {QStringLiteral("seconds"), seconds},
                           {QStringLiteral("steps"), steps}};
  const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Indented);
  const std::string part = (path + QStringLiteral(".part")).toStdString();
  if (!halvo::writeFile(part, json.toStdString(), 0644, halvo::FileWrite::InPlace)) return;
  std::error_code error;
  std::filesystem::rename(part, path.toStdString(), error);
}

}  // namespace

void HalvoTest::startIfAsked(const Halvo& halvo) {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString steps = environment.value(QStringLiteral("HALVO_TEST"));
  if (steps.isEmpty()) return;
  // Looked at here so that the reason is said once, on standard output with
  // the app's other diagnostics; the player looks again when it reads.
  if (auto file = openOwnStepsFile(steps); !file) {
    halvoDiagnostic(QStringLiteral("HALVO_TEST is ignored: %1.").arg(file.error().message));
    return;
  }
  try {
    std::thread([halvo, steps, environment] { play(halvo, steps, environment); }).detach();
  } catch (const std::system_error& e) {
    log(QStringLiteral("cannot start the steps player: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

bool HalvoTest::play(const Halvo& halvo, const QString& stepsFile, const QProcessEnvironment& environment) {
  const auto started = Clock::now();
  const Placeholders placeholders{scratchFolder(), environment.value(QStringLiteral("HALVO_TEST_FILES"))};
  QJsonArray results;
  bool ok = false;
  auto steps = readSteps(stepsFile);
  if (steps) {
    if (auto running = waitForWorker(halvo); !running) steps = std::unexpected(running.error());
  }
  if (steps) {
    ok = playSteps(halvo, *steps, placeholders, environment, results);
  } else {
    log(steps.error().message);
    results.append(QJsonObject{{QStringLiteral("step"), QStringLiteral("starting")},
                               {QStringLiteral("error"), steps.error().message}});
  }
  writeResult(environment.value(QStringLiteral("HALVO_TEST_RESULT")), ok, secondsSince(started), results);
  return ok;
}

void HalvoTest::log(const QString& text) {
  // One write per line, so that lines from several threads never interleave.
  const QByteArray line = QByteArrayLiteral("halvo test: ") + text.toUtf8() + '\n';
  (void)std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}
