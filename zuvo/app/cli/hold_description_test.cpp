/*
 * Checks the text that describes a hold: how words are quoted for a shell, where a long line is
 * cut, and the singular and plural forms for process ids.
 */
#include "zuvo/app/cli/hold_description.hpp"

#include <gtest/gtest.h>

namespace zuvo::cli {
namespace {

TEST(HoldDescriptionTest, ACommandReadsAsAShellLineCutTo60Characters) {
  struct Case {
    std::vector<std::string> argv;
    std::string description;
  };
  const std::string long_(70, 'x');
  // 59 plain characters, then a two-byte one as the 60th and another after it.
  const std::string accents = std::string(59, 'a') + "\xC3\xA9\xC3\xA9";
  // An apostrophe closes the quotes, stands escaped, then opens them again. The accented word
  // needs no quotes, and its cut keeps 60 characters in 61 bytes.
  const Case cases[] = {
      {{"make", "-j8"}, "make -j8"},
      {{"sh", "-c", "exit 7"}, "sh -c 'exit 7'"},
      {{"echo", "it's"}, "echo 'it'\\''s'"},
      {{"touch", ""}, "touch ''"},
      {{long_}, std::string(60, 'x')},
      {{accents}, std::string(59, 'a') + "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandDescription(c.argv), c.description);
}

TEST(HoldDescriptionTest, ProcessesAreNamedByTheirIds) {
  EXPECT_EQ(processDescription({1234}), "process 1234");
  EXPECT_EQ(processDescription({1234, 5678}), "processes 1234, 5678");
}

}  // namespace
}  // namespace zuvo::cli
