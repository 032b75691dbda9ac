#include "halvo/client/worker_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/profile.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/text.hpp"
#include "halvo/client/internal/diagnostics.hpp"

namespace {

using Failure = std::unexpected<HalvoWorkerBundleError>;

// How long a worker may take to answer -version, its end included, and the
// most it may print: a version is a few bytes.
constexpr auto kVersionPatience = std::chrono::seconds(5);
constexpr std::size_t kMostVersionOutput = 4096;
// Anything smaller is not a whole program.
constexpr off_t kSmallestProgram = 1024;

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
QString fromText(const halvo::Error& e) { return QString::fromStdString(e.text()); }

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool exists(const QString& path) { return halvo::statFile(native(path)).has_value(); }

// Deletes a file whose deletion is only tidying: what is left is found again
// by the next look at the folder.
void removeQuietly(const QString& path) { (void)halvo::removeFile(native(path)); }

// What comparing the two files' digests would say, found without them.
enum class Likeness { Same, Different, NeitherReadable };

constexpr std::size_t kCompareBlock = 256 * 1024;

// Reads into buf until it is full or the file ends: the bytes read, or
// nothing when reading fails.
std::optional<std::size_t> fill(halvo::FdReader& in, std::string& buf) {
  std::size_t have = 0;
  while (have < buf.size()) {
    auto n = in.read(buf.data() + have, buf.size() - have);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
  }
  return have;
}

// Whether two files hold the same bytes. Files of different sizes differ
// unread; others are read side by side, up to the first difference, which
// spares reading and hashing two whole programs on every start.
Likeness compareFiles(const QString& a, const QString& b) {
  auto fa = halvo::openFile(native(a), O_RDONLY);
  auto fb = halvo::openFile(native(b), O_RDONLY);
  if (!fa || !fb) return !fa && !fb ? Likeness::NeitherReadable : Likeness::Different;
  auto sa = halvo::statFile(native(a));
  auto sb = halvo::statFile(native(b));
  if (sa && sb && sa->st_size != sb->st_size) return Likeness::Different;
  halvo::FdReader ra(std::move(*fa));
  halvo::FdReader rb(std::move(*fb));
  std::string ba(kCompareBlock, '\0');
  std::string bb(kCompareBlock, '\0');
  for (;;) {
    auto na = fill(ra, ba);
    auto nb = fill(rb, bb);
    if (!na || !nb) return !na && !nb ? Likeness::NeitherReadable : Likeness::Different;
    if (*na != *nb || std::memcmp(ba.data(), bb.data(), *na) != 0) return Likeness::Different;
    if (*na == 0) return Likeness::Same;
  }
}

bool isExecutableMagic(std::uint32_t magic) {
#ifdef __APPLE__
  switch (magic) {
    case 0xFEEDFACE: case 0xFEEDFACF: case 0xCEFAEDFE: case 0xCFFAEDFE:
    case 0xCAFEBABE: case 0xBEBAFECA: case 0xCAFEBABF: case 0xBFBAFECA:
      return true;
    default:
      return false;
  }
#else
  return magic == 0x464C457F;  // 0x7F 'E' 'L' 'F'
#endif
}

// Copies the carried worker to `to` with permissions 0755. The copy is
// written beside `to`, flushed and renamed over it, so at every moment the
// folder holds the old worker or the new one, whole. A copy that does not
// look like a program is deleted again.
std::expected<void, HalvoWorkerBundleError> copy(const QString& from, const QString& to) {
  auto bytes = halvo::readFile(native(from));
  if (!bytes) return Failure(HalvoWorkerBundleError::copyFailed(fromText(bytes.error())));
  if (auto r = halvo::writeFile(native(to), *bytes, 0755, halvo::FileWrite::ReplaceDurably); !r) {
    return Failure(HalvoWorkerBundleError::copyFailed(fromText(r.error())));
  }
  if (!HalvoWorkerBundle::isUsable(to)) {
    removeQuietly(to);
    return Failure(HalvoWorkerBundleError::copiedWorkerIsUnusable(to));
  }
  halvoDiagnostic("copied the worker from the bundle to " + to);
  return {};
}

// Makes the copy's folder, `parts` below `base`, each folder this makes
// private to the user, and refuses the folders on the way that another user
// owns or others can change: whoever can change them could put a program in
// the worker's place.
std::expected<void, HalvoWorkerBundleError> makeWorkerFolder(const QString& base, const QString& parts) {
  const QString folder = joinPath(base, parts);
  const auto cannotCreate = [&](const halvo::Error& e) {
    return Failure(HalvoWorkerBundleError::cannotCreateDirectory(folder, fromText(e)));
  };
  if (auto r = halvo::makeFolders(native(base), 0700); !r) return cannotCreate(r.error());
  QString path = base;
  for (const QString& part : parts.split(u'/', Qt::SkipEmptyParts)) {
    path = joinPath(path, part);
    auto control = halvo::makePrivateFolder(native(path), halvo::Links::Follow);
    if (!control) return cannotCreate(control.error());
    switch (*control) {
      case halvo::Control::OursAlone:
        break;
      case halvo::Control::AnotherUser:
        return Failure(HalvoWorkerBundleError::directoryOfAnotherUser(path));
      case halvo::Control::OthersToo:
        return Failure(HalvoWorkerBundleError::directoryOthersCanChange(path));
    }
  }
  return {};
}

}  // namespace

HalvoAppPlaces HalvoAppPlaces::ofThisApp() {
  HalvoAppPlaces places;
  if (auto exe = halvo::platform::executablePath()) {
    QFileInfo program(fromNative(*exe));
    places.executableFolder = program.absolutePath();
#ifdef __APPLE__
    places.resources = QDir::cleanPath(places.executableFolder + "/../Resources");
#else
    places.resources = QDir::cleanPath(places.executableFolder + "/../libexec/" + program.fileName());
#endif
  }
  if (auto config = halvo::platform::userConfigDir()) places.applicationSupport = fromNative(*config);
  return places;
}

HalvoWorkerBundle::HalvoWorkerBundle(QString bundledName, const QString& directoryName, QStringList supersededNames,
                                     HalvoBundleInDebugBuilds useBundleInDebugBuilds, HalvoReplace replace,
                                     HalvoAppPlaces places)
    : bundledName_(std::move(bundledName)),
      directoryName_(forProfile(directoryName)),
      supersededNames_(std::move(supersededNames)),
      useBundleInDebugBuilds_(useBundleInDebugBuilds),
      replace_(replace),
      places_(std::move(places)) {}

std::expected<QString, HalvoWorkerBundleError> HalvoWorkerBundle::prepare() const {
  auto bundled = bundledPath();
  if (!bundled) return Failure(bundled.error());
  if (sandboxed()) {
    halvoDiagnostic("sandboxed: running the bundled worker where it is");
    return *bundled;
  }
  auto writable = writablePath();
  if (!writable) return Failure(writable.error());
  removeSuperseded(*writable);
  removeUnfinishedCopies(*writable);
  if (shouldReplace(*bundled, *writable)) {
    if (auto r = copy(*bundled, *writable); !r) return Failure(r.error());
    return *writable;
  }
  halvoDiagnostic("using the worker already on disk: " + *writable);
  return *writable;
}

std::expected<QString, HalvoWorkerBundleError> HalvoWorkerBundle::restoreFromBundle() const {
  auto bundled = bundledPath();
  if (!bundled) return Failure(bundled.error());
  auto writable = writablePath();
  if (!writable) return Failure(writable.error());
  removeUnfinishedCopies(*writable);
  if (auto r = copy(*bundled, *writable); !r) return Failure(r.error());
  return *writable;
}

std::optional<QString> HalvoWorkerBundle::bundledVersion() const {
  auto bundled = bundledPath();
  if (!bundled) return std::nullopt;
  return versionOf(*bundled);
}

// A Mac's first step, a "-macos12" variant preferred on macOS 12 and older,
// has no counterpart here.
std::expected<QString, HalvoWorkerBundleError> HalvoWorkerBundle::bundledPath() const {
  for (const QString& folder : {places_.resources, places_.executableFolder}) {
    if (folder.isEmpty()) continue;
    QString path = joinPath(folder, bundledName_);
    if (exists(path)) return path;
  }
  return Failure(HalvoWorkerBundleError::notInBundle(bundledName_));
}

std::expected<QString, HalvoWorkerBundleError> HalvoWorkerBundle::writablePath() const {
  if (places_.applicationSupport.isEmpty()) return Failure(HalvoWorkerBundleError::noApplicationSupport());
  if (auto r = makeWorkerFolder(places_.applicationSupport, directoryName_); !r) return Failure(r.error());
  return joinPath(joinPath(places_.applicationSupport, directoryName_), bundledName_);
}

// A copy cut short by the end of an earlier run leaves its unfinished file
// beside the worker; the worker itself was never touched. Tidying only, so a
// failure is said and left for the next start.
void HalvoWorkerBundle::removeUnfinishedCopies(const QString& writable) const {
  if (auto r = halvo::removeUnfinishedReplacements(native(writable)); !r)
    halvoDiagnostic("cannot remove unfinished copies of the worker: " + fromText(r.error()));
}

void HalvoWorkerBundle::removeSuperseded(const QString& besides) const {
  QString folder = QFileInfo(besides).path();
  for (const QString& name : supersededNames_) {
    if (name == bundledName_) continue;
    QString path = joinPath(folder, name);
    if (!exists(path)) continue;
    removeQuietly(path);
    halvoDiagnostic("removed superseded worker: " + name);
  }
}

bool HalvoWorkerBundle::shouldReplace(const QString& bundled, const QString& writable) const {
  if (!exists(writable)) {
    halvoDiagnostic("no worker on disk yet");
    return true;
  }
  if (!isUsable(writable)) {
    halvoDiagnostic("the worker on disk is unusable, replacing it");
    return true;
  }
  if (compareFiles(bundled, writable) != Likeness::Different) return false;  // the same bytes, or neither readable
  if (replace_ == HalvoReplace::WhenDifferent) {
    halvoDiagnostic("the worker on disk differs from the bundled one, replacing it");
    return true;
  }
  return replaceWhenNewer(bundled, writable);
}

// The two files differ; the carried worker replaces the copy on disk when it
// reports a newer version, or when only it reports one.
bool HalvoWorkerBundle::replaceWhenNewer(const QString& bundled, const QString& writable) const {
  auto onDisk = versionOf(writable);
  auto inBundle = versionOf(bundled);
  if (onDisk && inBundle) {
    if (compare(*inBundle, *onDisk) == HalvoOrder::Descending) {
      halvoDiagnostic("bundled " + *inBundle + " is newer than " + *onDisk + " on disk");
      return true;
    }
    halvoDiagnostic("keeping the worker on disk (" + *onDisk + "), which differs from the bundled one (" +
                    *inBundle + "); replace: .whenDifferent would replace it");
    return false;
  }
  if (onDisk) {
    halvoDiagnostic("the bundled worker predates -version, keeping the one on disk");
    return false;
  }
  if (inBundle) {
    halvoDiagnostic("the worker on disk predates -version");
    return true;
  }
  if (compareFiles(bundled, writable) == Likeness::Same) return false;
  halvoDiagnostic("neither worker reports a version and they differ");
  return true;
}

bool HalvoWorkerBundle::sandboxed() { return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

QString HalvoWorkerBundle::forProfile(const QString& name) {
  QString profile = QString::fromStdString(halvo::profile::name());
  if (profile.isEmpty()) return name;
  QStringList parts = name.split(u'/', Qt::KeepEmptyParts);
  parts[0] += u'-' + profile;
  return parts.join(u'/');
}

std::optional<QString> HalvoWorkerBundle::versionOf(const QString& file) {
  halvo::SpawnOptions opts;
  opts.path = native(file);
  opts.args = {"-version"};
  auto ran = halvo::run(opts, halvo::Collect::Separate, halvo::TimeLimit{kVersionPatience},
                        halvo::OutputCap{kMostVersionOutput});
  if (!ran.status) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArray::fromStdString(ran.out));
  if (utf8.hasError()) return std::nullopt;
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

bool HalvoWorkerBundle::isUsable(const QString& file) {
  std::string path = native(file);
  if (!halvo::checkAccess(path, R_OK)) return false;
  // A size that cannot be read is no reason to refuse; the read below decides.
  if (auto st = halvo::statFile(path); st && st->st_size < kSmallestProgram) return false;
  auto fd = halvo::openFile(path, O_RDONLY);
  if (!fd) return false;
  unsigned char bytes[4];
  auto n = halvo::FdReader(std::move(*fd)).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!n || *n != sizeof bytes) return false;
  std::uint32_t magic = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
  return isExecutableMagic(magic);
}

HalvoOrder HalvoWorkerBundle::compare(const QString& a, const QString& b) {
  std::strong_ordering order = halvo::compareVersions(a.toStdString(), b.toStdString());
  if (order < 0) return HalvoOrder::Ascending;
  return order > 0 ? HalvoOrder::Descending : HalvoOrder::Same;
}
