#include "zuvo/app/command_server.hpp"

#include <algorithm>

#include <QCoroTask>

#include "halvo/client/copy_channel.hpp"
#include "halvo/client/json_value.hpp"
#include "zuvo/app/app_log.hpp"
#include "zuvo/app/status_model.hpp"

namespace zuvo::app {
namespace {

// The worker's requests that commands reach.
constexpr char kStatus[] = "status";
constexpr char kTurnOn[] = "turnOn";
constexpr char kTurnOff[] = "turnOff";
constexpr char kSetOptions[] = "setOptions";
constexpr char kHold[] = "hold";
constexpr char kRelease[] = "release";

// A request passed on to the worker with the payload it came with; the reply
// is the worker's status as the worker wrote it, keys this app does not know
// included.
template <const char* Name>
struct PassedOn {
  static constexpr const char* name = Name;
  using Reply = JSONValue;
  QJsonObject payload;
  QJsonValue toJson() const { return payload; }
};

using Connection = QPointer<HalvoChannelConnection>;

// The answer to a request; a hold's names the hold.
QJsonObject answer(const QJsonValue& id, const HalvoResult<JSONValue>& result, const QString& hold = {}) {
  QJsonObject a;
  if (!hold.isEmpty()) a.insert(QStringLiteral("hold"), hold);
  if (!id.isUndefined()) a.insert(QStringLiteral("id"), id);
  a.insert(QStringLiteral("ok"), result.has_value());
  if (result) a.insert(QStringLiteral("status"), result->toJson());
  else a.insert(QStringLiteral("error"), result.error().description());
  return a;
}

// Passes the request on and answers with the worker's reply. In these
// coroutines each request is a named local before it is awaited: g++ 12
// destroys a temporary in a co_await expression twice, and the heap breaks.
template <const char* Name>
void forward(StatusModel& model, Connection c, QJsonValue id, QJsonObject payload) {
  [](StatusModel& model, Connection c, QJsonValue id, QJsonObject payload) -> QCoro::Task<> {
    PassedOn<Name> request{std::move(payload)};
    auto result = co_await model.call(std::move(request), Busy::Hidden);
    if (c) c->send(answer(id, result));
  }(model, std::move(c), std::move(id), std::move(payload));
}

// The worker's release of a hold.
QJsonObject releasing(const QString& holdId) { return {{QStringLiteral("id"), holdId}}; }

// Outside the coroutines, as every QStringLiteral and format string: g++ 12
// cannot compile a string literal's array in one.
void notReleased(const QString& holdId, const HalvoFailure& why) {
  log(fmt::format("hold {} not released: {}", holdId.toStdString(), why.description().toStdString()));
}

// The sentence of a hold that left the status while the status says nothing
// of why.
constexpr const char* kEndedByTheWorker = "zuvo's worker ended this hold.";

}  // namespace

CommandServer::CommandServer(HalvoCopyChannel& channel, StatusModel& model, QObject* parent)
    : QObject(parent), model_(model) {
  connect(&channel, &HalvoCopyChannel::opened, this, &CommandServer::opened);
  connect(&model_, &StatusModel::statusChanged, this, &CommandServer::followStatus);
  followStatus();
}

CommandServer::~CommandServer() = default;

std::vector<Hold> CommandServer::holds() const {
  std::vector<Hold> all;
  for (const Held& h : holds_) all.push_back(h.hold);
  return all;
}

void CommandServer::opened(HalvoChannelConnection* connection) {
  connect(connection, &HalvoChannelConnection::received, this,
          [this, connection](const QJsonObject& message) { received(connection, message); });
  connect(connection, &HalvoChannelConnection::closed, this, [this, connection] { closed(connection); });
}

void CommandServer::received(HalvoChannelConnection* connection, const QJsonObject& message) {
  const QJsonValue id = message.value(QStringLiteral("id"));
  const QString name = message.value(QStringLiteral("request")).toString();
  const QJsonObject args = message.value(QStringLiteral("args")).toObject();
  if (name == QLatin1String(kStatus)) {
    forward<kStatus>(model_, connection, id, {});
  } else if (name == QLatin1String(kTurnOn)) {
    forward<kTurnOn>(model_, connection, id, args);
  } else if (name == QLatin1String(kTurnOff)) {
    forward<kTurnOff>(model_, connection, id, args);
  } else if (name == QLatin1String(kSetOptions)) {
    forward<kSetOptions>(model_, connection, id, args);
  } else if (name == QLatin1String(kHold)) {
    take(connection, id, args);
  } else if (name == QLatin1String(kRelease)) {
    release(connection, id, args);
  } else if (name == QLatin1String("show")) {
    emit showRequested();
    forward<kStatus>(model_, connection, id, {});
  } else {
    connection->send(answer(
        id, HalvoResult<JSONValue>(HalvoError::refused(QStringLiteral("zuvo does not know the request %1.").arg(name)))));
  }
}

void CommandServer::take(HalvoChannelConnection* connection, const QJsonValue& id, const QJsonObject& args) {
  Hold hold{.id = QStringLiteral("h%1").arg(++lastHold_),
            .kind = args.value(QStringLiteral("kind")).toString(),
            .description = args.value(QStringLiteral("description")).toString(),
            .display = args.value(QStringLiteral("display")).toBool()};
  [](QPointer<CommandServer> self, StatusModel& model, Connection c, QJsonValue id, Hold hold) -> QCoro::Task<> {
    PassedOn<kHold> request{hold.toJson()};
    auto result = co_await model.call(std::move(request), Busy::Hidden);
    if (!self) co_return;
    if (!result) {
      if (c) c->send(answer(id, result));
      co_return;
    }
    self->taken(hold, c, result->toJson().toObject());
    if (c && c->isOpen()) c->send(answer(id, result, hold.id));
  }(this, model_, connection, id, std::move(hold));
}

void CommandServer::taken(Hold hold, const QPointer<HalvoChannelConnection>& owner, const QJsonObject& status) {
  if (!owner || !owner->isOpen()) {
    // Its command ended while the worker was taking it.
    letGo(hold.id);
    return;
  }
  // As the worker keeps it: its description cut to size, its since.
  if (auto kept = Status::fromJson(status)) {
    for (const Hold& h : kept->holds)
      if (h.id == hold.id) hold = h;
  }
  log(fmt::format("hold {} taken: {}", hold.id.toStdString(), hold.description.toStdString()));
  holds_.push_back({std::move(hold), owner, Seen::No});
}

void CommandServer::release(HalvoChannelConnection* connection, const QJsonValue& id, const QJsonObject& args) {
  const QString holdId = args.value(QStringLiteral("hold")).toString();
  const auto it = std::ranges::find_if(holds_, [&](const Held& h) { return h.hold.id == holdId && h.owner == connection; });
  // Another command's hold, or one that has ended, changes nothing.
  if (it == holds_.end()) {
    forward<kStatus>(model_, connection, id, {});
    return;
  }
  holds_.erase(it);
  log(fmt::format("hold {} released", holdId.toStdString()));
  forward<kRelease>(model_, connection, id, releasing(holdId));
}

void CommandServer::closed(HalvoChannelConnection* connection) {
  std::vector<QString> owned;
  for (const Held& h : holds_)
    if (h.owner == connection) owned.push_back(h.hold.id);
  std::erase_if(holds_, [&](const Held& h) { return h.owner == connection; });
  for (const QString& holdId : owned) {
    log(fmt::format("hold {} released: its command has ended", holdId.toStdString()));
    letGo(holdId);
  }
}

void CommandServer::letGo(const QString& holdId) {
  [](StatusModel& model, QString holdId, QJsonObject payload) -> QCoro::Task<> {
    PassedOn<kRelease> request{std::move(payload)};
    auto result = co_await model.call(std::move(request), Busy::Hidden);
    if (!result) notReleased(holdId, result.error());
  }(model_, holdId, releasing(holdId));
}

void CommandServer::followStatus() {
  if (!model_.hasStatus()) {
    run_ = Run::None;
    return;
  }
  const Status& status = model_.status();
  if (run_ == Run::None) {
    // A new run of the worker knows none of the holds: each is sent again.
    run_ = Run::Running;
    for (Held& h : holds_) {
      h.seen = Seen::No;
      sendAgain(h.hold);
    }
  }
  std::vector<QString> gone;
  for (Held& h : holds_) {
    const auto kept = std::ranges::find_if(status.holds, [&](const Hold& k) { return k.id == h.hold.id; });
    if (kept != status.holds.end()) {
      h.seen = Seen::Yes;
      h.hold = *kept;
    } else if (h.seen == Seen::Yes) {
      gone.push_back(h.hold.id);
    }
  }
  const QString reason = status.problem.isEmpty() ? QString::fromLatin1(kEndedByTheWorker) : status.problem;
  for (const QString& holdId : gone) end(holdId, reason);
}

void CommandServer::sendAgain(const Hold& hold) {
  [](QPointer<CommandServer> self, StatusModel& model, Hold hold) -> QCoro::Task<> {
    PassedOn<kHold> request{hold.toJson()};
    auto result = co_await model.call(std::move(request), Busy::Hidden);
    if (!self) co_return;
    const bool kept = std::ranges::any_of(self->holds_, [&](const Held& h) { return h.hold.id == hold.id; });
    // Released while it was on its way: the worker lets go of it again.
    if (result && !kept) self->letGo(hold.id);
    // The worker would not take it again (the battery is too low): it has ended.
    else if (!result && result.error().is(HalvoError::Kind::Refused)) self->end(hold.id, result.error().description());
  }(this, model_, hold);
}

void CommandServer::end(const QString& holdId, const QString& reason) {
  const auto it = std::ranges::find_if(holds_, [&](const Held& h) { return h.hold.id == holdId; });
  if (it == holds_.end()) return;
  // From here on the hold's own copy: `holdId` may be the id of the very
  // entry erased (quit() passes the first hold's).
  const Held held = *it;
  holds_.erase(it);
  log(fmt::format("hold {} ended: {}", held.hold.id.toStdString(), reason.toStdString()));
  if (held.owner)
    held.owner->send({{QStringLiteral("event"), QStringLiteral("holdEnded")},
                      {QStringLiteral("hold"), held.hold.id},
                      {QStringLiteral("reason"), reason}});
}

void CommandServer::quit() {
  std::vector<Connection> owners;
  while (!holds_.empty()) {
    Connection owner = holds_.front().owner;
    end(holds_.front().hold.id, QString::fromLatin1(kQuit));
    if (owner && std::ranges::find(owners, owner) == owners.end()) owners.push_back(owner);
  }
  for (const Connection& owner : owners)
    if (owner) owner->close();
}

}  // namespace zuvo::app
