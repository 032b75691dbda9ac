/*
 * Runs a table of reply texts through unwrap and compares the bytes on success and the error
 * otherwise, so one loop covers payloads, failures, a cancellation and a null reply.
 */
#include "halvo/client/internal/unwrap.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each text as the bridge hands it over: malloc'd, given back by unwrap.
HalvoResult<QByteArray> read(const char* text) { return unwrap(text ? ::strdup(text) : nullptr); }

TEST(UnwrapTest, ReadsEveryFormTheBridgeGives) {
  struct Row {
    const char* text;
    HalvoResult<QByteArray> want;
  };
  // A failure wins over a payload in the same reply, but an "e" that is not a string is ignored:
  // {"e":3,"p":1} gives the bytes 1. The space in {"on": true} is gone from the expected bytes
  // because the payload is parsed and written out again.
  const Row rows[] = {
      {R"({"p":{"on": true}})", QByteArray(R"({"on":true})")},
      {R"({"p":"running"})", QByteArray(R"("running")")},
      {"{}", QByteArray()},
      {R"({"p":null})", QByteArray()},
      {"not json", QByteArray()},
      {R"({"code":"refused","e":"The timer can be up to 24 hours."})",
       HalvoError::refused("The timer can be up to 24 hours.")},
      {R"({"code":"already_running","e":"held by 42"})", HalvoError::alreadyRunning("held by 42")},
      {R"({"code":"not_running","e":"halvo: the worker is not running"})", HalvoError::notRunning()},
      {R"({"code":"cancelled","e":"halvo: the request was cancelled: context canceled"})", HalvoCancelled{}},
      {R"({"code":"failed","e":"already started"})", HalvoError::failed("already started")},
      {R"({"e":"no code"})", HalvoError::failed("no code")},
      {R"({"code":"refused","e":"both","p":1})", HalvoError::refused("both")},
      {R"({"e":3,"p":1})", QByteArray("1")},
      {nullptr, HalvoError::notRunning()},
  };
  for (const Row& row : rows) {
    const auto got = read(row.text);
    const char* name = row.text ? row.text : "null";
    // A mismatch must end the test here: the comparisons below read the same side, value or error,
    // of both results.
    ASSERT_EQ(got.has_value(), row.want.has_value()) << name;
    if (got) EXPECT_EQ(*got, *row.want) << name;
    else EXPECT_EQ(got.error(), row.want.error()) << name;
  }
}

}  // namespace
