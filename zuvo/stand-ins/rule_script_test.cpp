/*
 * Checks the script parser from both sides: well-formed bodies must give back their unescaped
 * path, folder and privileges flag, and near misses must give nothing. One helper builds the
 * bodies around the parser's own shell tail, so a case differs only in the parts it passes in.
 */
#include "zuvo/stand-ins/rule_script.hpp"

#include <gtest/gtest.h>

namespace zuvo::sim {
namespace {

// The literals come with their own quotes, so a test can pass a broken one or none.
std::string body(std::string_view pathLit, std::string_view dirLit, std::string_view suffix) {
  return "set f to quoted form of " + std::string(pathLit) +
         "\ndo shell script \"umask 077; mkdir -p \" & quoted form of " + std::string(dirLit) +
         std::string(kRuleShellTail) + std::string(suffix);
}

TEST(RuleScript, ReadsBothLiteralsAndThePrivileges) {
  auto plain = parseRuleScript(body(R"("/private/etc/sudoers.d/zuvo-501")", R"("/private/etc/sudoers.d")",
                                    " with administrator privileges"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->path, "/private/etc/sudoers.d/zuvo-501");
  EXPECT_EQ(plain->dir, "/private/etc/sudoers.d");
  EXPECT_TRUE(plain->administrator);

  auto escaped = parseRuleScript(body(R"("/tmp/a \"b\" \\c")", R"("/tmp")", ""));
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->path, R"(/tmp/a "b" \c)");
  EXPECT_FALSE(escaped->administrator);
}

TEST(RuleScript, AnyOtherScriptIsRefused) {
  const std::string good = body(R"("/p/f")", R"("/p")", " with administrator privileges");
  const std::string cases[] = {
      "",
      "display dialog \"hi\"",
      good + "\n",
      good + " and more",
      "set f to quoted form of \"/p/f\"\ndo shell script \"rm -rf /\" with administrator privileges",
      body(R"("/p/f)", R"("/p")", ""),       // unterminated literal
      body(R"("/p/\q")", R"("/p")", ""),     // unknown escape
      body("/p/f", R"("/p")", ""),           // not a literal
      body(R"("/p/f")", R"("/p" & "x")", ""),  // something spliced after the folder
  };
  for (const auto& c : cases) EXPECT_FALSE(parseRuleScript(c).has_value()) << c;
}

}  // namespace
}  // namespace zuvo::sim
