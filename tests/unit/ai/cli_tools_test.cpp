/*
 * Checks the argument lists built for the command line tools and the shell line built from a
 * user's own command template. The list builders are compared as plain vectors, since argument
 * order matters to the tools. The template tests go further and run the finished line in a shell,
 * so quoting is judged by its effect.
 */
#include "ai/cli_tools.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vuzel::ai {
namespace {

using Args = std::vector<std::string>;

TEST(CodexArgs, ModelOnlyWhenSet) {
  EXPECT_EQ(CodexArgs("", "/tmp/o.txt", "P"),
            (Args{"exec", "--ephemeral", "--dangerously-bypass-approvals-and-sandbox",
                  "--skip-git-repo-check", "-o", "/tmp/o.txt", "P"}));
  // Index 4 is the slot after exec and its three switches, so a model goes in before -o and the
  // prompt.
  EXPECT_EQ(CodexArgs("m", "/o", "P")[4], "-m");
}

// Only the last path component decides, with case: a directory called agy in front of gemini still
// gives the short form, and so does AGY.
TEST(AgyArgs, ByTheResolvedFileName) {
  EXPECT_EQ(AgyArgs("/usr/bin/agy", "", "P"),
            (Args{"--dangerously-skip-permissions", "--disable-slash-commands", "-p", "P"}));
  EXPECT_EQ(AgyArgs("/opt/agy-1/agy", "m", "P"),
            (Args{"--dangerously-skip-permissions", "--disable-slash-commands", "--model", "m",
                  "-p", "P"}));
  EXPECT_EQ(AgyArgs("/agy/bin/gemini", "m", "P"), (Args{"-m", "m", "-p", "P"}));
  EXPECT_EQ(AgyArgs("/usr/bin/AGY", "", "P"), (Args{"-p", "P"}));
}

// Whatever the prompt holds, the shell hands it to printf as one literal argument.
TEST(CustomCommandLine, PromptStaysOneLiteralArgument) {
  const std::string prompts[] = {
      "plain",
      "it's \"quoted\" $HOME `id` $(id) ; echo x | cat & \\ \n second line",
      "'; exit 7; '",
      "{prompt} {{prompt}} {file}",
      "",
  };
  const std::string commands[] = {
      "printf '%s' {{prompt}}",
      "printf '%s' {prompt}",
      "printf '%s' \"{prompt}\"",
      "printf '%s' '{{prompt}}'",
  };
  // Each of the five prompts runs through each of the four templates, quoted or not. The prompt
  // that itself contains {prompt} shows that inserted text is not expanded a second time.
  for (const std::string& command : commands) {
    for (const std::string& prompt : prompts) {
      auto line = CustomCommandLine(command, prompt);
      ASSERT_TRUE(line.ok()) << command << ": " << line.error().message();
      auto run = RunCommand(ShellCommand(*line));
      ASSERT_TRUE(run.ok());
      EXPECT_EQ(run->Exit.Code, 0) << *line;
      EXPECT_EQ(run->Stdout, prompt) << *line;
    }
  }
}

TEST(CustomCommandLine, RefusesPlacesWhereQuotingCannotHold) {
  EXPECT_FALSE(CustomCommandLine("echo `{prompt}`", "x").ok());
  EXPECT_FALSE(CustomCommandLine("eval {prompt}", "x").ok());
}

TEST(HasPromptPlaceholder, BothForms) {
  EXPECT_TRUE(HasPromptPlaceholder("tool {{prompt}}"));
  EXPECT_TRUE(HasPromptPlaceholder("tool {prompt}"));
  EXPECT_FALSE(HasPromptPlaceholder("tool {prompts} prompt"));
}

}  // namespace
}  // namespace vuzel::ai
