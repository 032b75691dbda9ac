/*
 * Parses status records from JSON text and compares the whole line, so wording, order and spacing
 * all count. The records cover the switch on and off, timed and untimed, the starting and stopping
 * phases, holds of both kinds, and a problem.
 */
#include "zuvo/app/cli/status_line.hpp"

#include <gtest/gtest.h>

namespace zuvo::cli {
namespace {

TEST(StatusLineTest, SaysTheSwitchThenTheHoldsThenTheProblem) {
  struct Case {
    std::string status;
    std::string line;
  };
  // Keys left out must read as blank: the stopping record has just three and still gives its
  // sentence. With 480 minutes and an end time, the time is said and not the length. Where the
  // switch is off but the phase is "awake", the line still begins with "Off.", and of its two
  // holds only the second, with display true, adds the display clause.
  const Case cases[] = {
      {R"({"on":false,"phase":"off","mode":"open","display":false,"minutes":0,"until":"","problem":""})", "Off."},
      {R"({"on":true,"phase":"awake","mode":"open","display":false,"minutes":120,"until":"14:30"})",
       "On until 14:30, lid open only, display may turn off."},
      {R"({"on":true,"phase":"awake","mode":"open","display":true,"minutes":0,"until":""})",
       "On until turned off, lid open only, display kept on."},
      {R"({"on":true,"phase":"closed","mode":"closed","display":false,"minutes":480,"until":"09:05"})",
       "On until 09:05, even with the lid closed, display may turn off."},
      {R"({"on":true,"phase":"starting","mode":"closed","display":true,"minutes":0,"until":""})",
       "On until turned off, even with the lid closed, display kept on. Keeping it awake with the lid closed is "
       "still starting."},
      {R"({"on":true,"phase":"awake","mode":"open","display":false,"minutes":60,"until":""})",
       "On for an hour, lid open only, display may turn off."},
      {R"({"on":false,"phase":"stopping","mode":"closed"})", "Turning off."},
      {R"({"on":false,"phase":"awake","mode":"open","display":false,"holds":[
          {"id":"a1","kind":"command","description":"make -j8","display":false,"since":"14:05"},
          {"id":"a2","kind":"process","description":"process 1234","display":true,"since":"14:06"}]})",
       "Off. Kept awake while `make -j8` runs. Kept awake while process 1234 runs, display kept on."},
      {R"({"on":true,"phase":"awake","mode":"open","display":false,"minutes":0,"until":"",
          "holds":[{"id":"a1","kind":"command","description":"sleep 60","display":false,"since":"14:05"}]})",
       "On until turned off, lid open only, display may turn off. Kept awake while `sleep 60` runs."},
      {R"({"on":false,"phase":"off","mode":"open","problem":"The battery is at 9 %, so zuvo turned off."})",
       "Off. The battery is at 9 %, so zuvo turned off."},
  };
  for (const Case& c : cases) {
    auto status = halvo::json::parse(c.status);
    // A record that does not parse ends the test here, because the next line dereferences the
    // result.
    ASSERT_TRUE(status) << c.status;
    EXPECT_EQ(statusLine(*status), c.line) << c.status;
  }
}

}  // namespace
}  // namespace zuvo::cli
