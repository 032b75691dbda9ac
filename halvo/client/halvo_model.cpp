#include "halvo/client/halvo_model.hpp"

namespace {

std::expected<std::unique_ptr<HalvoClient>, HalvoStartFailure> startClient(const HalvoWorkerSource& source,
                                                                            const QStringList& arguments,
                                                                            HalvoClientTiming timing) {
  if (const auto* at = std::get_if<HalvoWorkerAt>(&source)) return HalvoClient::start(at->path, arguments, timing);
  if (const auto* b = std::get_if<HalvoBundledWorker>(&source)) {
    // The bundle's own constructor applies the profile to the folder's name.
    return HalvoClient::startBundled(HalvoWorkerBundle(b->bundledWorker, b->directoryName, b->supersededNames,
                                                       HalvoBundleInDebugBuilds::Use, b->replace, b->places),
                                     arguments, timing);
  }
  return HalvoClient::startCompiledIn(arguments, timing);
}

constexpr const char* kKeepsStopping = "The worker keeps stopping. Try reinstalling.";

}  // namespace

HalvoModel::HalvoModel(HalvoWorkerSource source, const QStringList& arguments, StateReader reads,
                       HalvoClientTiming timing, QObject* parent)
    : QObject(parent), reads_(std::move(reads)) {
  auto client = startClient(source, arguments, timing);
  if (!client) {
    // worker_ stays null from here on, which is why the accessors, stop and both forms of call
    // test it first.
    failed(client.error());
    return;
  }
  adopt(std::shared_ptr<HalvoClient>(std::move(*client)));
}

HalvoModel::~HalvoModel() = default;

void HalvoModel::adopt(std::shared_ptr<HalvoClient> client) {
  worker_ = std::move(client);
  HalvoClient* c = worker_.get();
  for (auto signal : {&HalvoClient::stateChanged, &HalvoClient::restartsChanged, &HalvoClient::inFlightChanged,
                      &HalvoClient::inFlightByTagChanged, &HalvoClient::lastErrorChanged}) {
    connect(c, signal, this, &HalvoModel::workerChanged);
  }
  // The client may outlive the model while requests still hold it.
  c->onEvent([self = QPointer<HalvoModel>(this)](const QJsonValue& value) {
    if (!self) return;
    ++self->heard_;
    self->apply(value);
  });
  connect(c, &HalvoClient::runEnded, this, &HalvoModel::forgetState);
  if (auto latest = c->latest()) apply(*latest);
  c->restoreBundledWorkerAfterRepeatedRestarts(
      kRestoreThreshold,
      [self = QPointer<HalvoModel>(this)] {
        if (self) self->gaveUp();
      },
      [self = QPointer<HalvoModel>(this)] {
        if (self) self->steadyAgain();
      });
}

void HalvoModel::failed(const HalvoStartFailure& failure) {
  if (failure.alreadyRunning()) {
    isAlreadyRunning_ = true;
    emit isAlreadyRunningChanged();
  }
  setProblem(failure.description());
}

void HalvoModel::apply(const QJsonValue& value) {
  // An unreadable state leaves the previous state and problem standing. The reader must not be
  // empty, as calling an empty std::function throws.
  if (!reads_(value)) return;
  state_ = value;
  emit stateChanged();
  // This emits problemChanged for each state accepted, even when the text stays the same.
  setProblem(standingProblem());
}

// The state of a run that ended is no longer the machine's: views show that
// no worker reports until the next run's first state.
void HalvoModel::forgetState() {
  ++heard_;
  if (!state_) return;
  state_.reset();
  emit stateChanged();
}

void HalvoModel::gaveUp() {
  standing_ = Standing::GivenUp;
  setProblem(standingProblem());
}

void HalvoModel::steadyAgain() {
  // Compared before standing_ is reset, because standingProblem() gives nothing afterwards and the
  // give-up text would no longer match. A refusal that has since replaced that text differs from
  // it and stays.
  const bool showsGiveUp = problem_ == standingProblem();
  standing_ = Standing::Working;
  if (showsGiveUp) setProblem(std::nullopt);
}

std::optional<QString> HalvoModel::standingProblem() const {
  if (standing_ == Standing::GivenUp) return QString::fromUtf8(kKeepsStopping);
  return std::nullopt;
}

void HalvoModel::setProblem(std::optional<QString> problem) {
  problem_ = std::move(problem);
  emit problemChanged();
}

void HalvoModel::stop() {
  if (worker_) worker_->stop();
}
