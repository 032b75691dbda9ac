#pragma once
// HalvoTest: plays a file of scripted steps against the running worker when
// the program is started with HALVO_TEST set. It sends requests, waits until
// the worker's published state satisfies conditions, pauses and copies files,
// then writes a result file and log lines. Nothing else in a program knows
// about it: the wrapper hands it every newly started Halvo.
//
// Guarantees: it plays on a thread of its own, which it blocks freely; it
// reads the worker only through Halvo::state() and Halvo::latest(), never
// through the event stream, so it never competes with a program's own event
// follower; it never stops the worker or the program. The result file, when
// asked for, appears whole or not at all.
//
// Only a steps file that this user alone can change is played: HALVO_TEST
// must be an absolute path to a regular file (not a link) of the user's that
// neither the group nor others may write. Any other non-empty value is
// ignored with one line on standard output saying why ("halvo: HALVO_TEST is
// ignored: 1 is not an absolute path."), and nothing is played.
//
// Environment:
//   HALVO_TEST         the steps file; a non-empty value starts the player
//   HALVO_TEST_FILES   the folder relative "from" paths of copy steps start
//                      in, and the value of "{files}"
//   HALVO_TEST_RESULT  the result file; none is written when unset or empty

#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>

#include <expected>

#include "halvo/client/halvo.hpp"

class HalvoTest {
 public:
  // Why a step, or the start of a run, failed; the message is its text.
  struct Failure {
    QString message;
    // The failed outcome that carries `message`.
    static std::unexpected<Failure> because(QString message) { return std::unexpected(Failure{std::move(message)}); }
  };
  using Outcome = std::expected<void, Failure>;

  // What "{tmp}" and "{files}" stand for in a step's texts.
  struct Placeholders {
    QString tmp;
    QString files;
  };

  // Whether a value's text is written as it reads or as JSON in quotes.
  enum class Quoting { Unquoted, Quoted };

  // Starts playing HALVO_TEST's steps on a detached thread when it names a
  // steps file of the user's own (see above), and otherwise says why not when
  // it is set and not empty; returns at once.
  static void startIfAsked(const Halvo& halvo);

  // Plays the steps file, logs each step and writes the result file; whether
  // every step passed. A file that is not the user's own alone fails the
  // start, as one that cannot be read does.
  static bool play(const Halvo& halvo, const QString& stepsFile, const QProcessEnvironment& environment);

  // Runs one step (its placeholders filled), failing with the step's failure.
  static Outcome run(const Halvo& halvo, const QJsonValue& step, const QProcessEnvironment& environment);

  // The one line that names a step in the log and the result file.
  static QString describe(const QJsonValue& step);

  // Whether `condition` ({"path": ..., and "is", "not", "at_least" or
  // "contains"}) holds for `value`.
  static bool holds(const QJsonValue& value, const QJsonValue& condition);

  // The value at a dotted path: keys, list indexes (negative ones count from
  // the end) and "#" for a count; null where the path leads nowhere.
  static QJsonValue at(const QJsonValue& value, const QString& path);

  // The value with "{tmp}" and "{files}" replaced in every text but keys.
  static QJsonValue fill(const QJsonValue& value, const Placeholders& placeholders);

  // The value as shown in descriptions and failures: whole numbers as
  // integers, texts as they are or quoted, anything else as compact JSON.
  static QString text(const QJsonValue& value, Quoting quoting);

  // Writes "halvo test: ", the text and a line feed to standard error.
  static void log(const QString& text);
};
