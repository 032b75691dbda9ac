#pragma once
// CommandServer answers the zuvo commands that connect to the app's channel
// (HalvoCopyChannel). Each line a command sends is a request with an id of
// its choosing, {"id":1,"request":"setOptions","args":{...}}, answered by
// {"id":1,"ok":true,"status":{...}} with the worker's status, or by
// {"id":1,"ok":false,"error":"..."} with the sentence the panel would show.
// "status", "turnOn", "turnOff" and "setOptions" go to the app's one worker
// as they are, waiting for a worker that is starting as the panel's requests
// do; "show" shows the panel; anything else is refused with "zuvo does not
// know the request NAME.".
//
// "hold" keeps the machine awake for as long as the command's connection
// lasts: the server picks the hold's id (unique for the app's life), asks the
// worker to hold, and answers with "hold" set to the id. It guarantees that
// no hold outlives its connection: when the connection closes, however the
// command ended, its holds are released at once, and a hold whose answer
// comes after that is released as soon as it comes. "release" lets a command
// end one of its own holds sooner. Every hold is sent again, with its id,
// description and since, when the worker runs again after a restart. A hold
// that leaves the worker's status without being released (the battery guard
// ended it) is told to its command as {"event":"holdEnded","hold":ID,
// "reason":...} with the status's problem, and so is every hold, with
// "zuvo quit.", when the app quits.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

#include "zuvo/app/status.hpp"

class HalvoCopyChannel;
class HalvoChannelConnection;

namespace zuvo::app {

class StatusModel;

class CommandServer : public QObject {
  Q_OBJECT
 public:
  // The reason given when the app quits.
  static constexpr const char* kQuit = "zuvo quit.";

  CommandServer(HalvoCopyChannel& channel, StatusModel& model, QObject* parent = nullptr);
  ~CommandServer() override;

  // Ends every hold with kQuit: its command is told, then its connection closed.
  void quit();

  // The holds taken and not yet ended, in the order they were taken.
  std::vector<Hold> holds() const;

 signals:
  // A command asked for the panel.
  void showRequested();

 private:
  // Whether the worker's statuses of this run have shown a hold yet.
  enum class Seen { No, Yes };
  struct Held {
    Hold hold;
    QPointer<HalvoChannelConnection> owner;
    Seen seen = Seen::No;
  };
  enum class Run { None, Running };

  void opened(HalvoChannelConnection* connection);
  void received(HalvoChannelConnection* connection, const QJsonObject& message);
  void closed(HalvoChannelConnection* connection);
  void take(HalvoChannelConnection* connection, const QJsonValue& id, const QJsonObject& args);
  void release(HalvoChannelConnection* connection, const QJsonValue& id, const QJsonObject& args);
  // A hold the worker has taken, kept from now on unless its command is gone.
  void taken(Hold hold, const QPointer<HalvoChannelConnection>& owner, const QJsonObject& status);
  void followStatus();
  void sendAgain(const Hold& hold);
  void end(const QString& holdId, const QString& reason);
  // Tells the worker to let go of a hold nobody keeps any more.
  void letGo(const QString& holdId);

  StatusModel& model_;
  std::vector<Held> holds_;
  qint64 lastHold_ = 0;
  Run run_ = Run::None;
};

}  // namespace zuvo::app
