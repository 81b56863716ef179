/*
 * Checks how a command line becomes a Command for /bin/sh, and that such a command finds tools
 * through an enhanced PATH. The table tests only inspect the prepared Command; the last test also
 * runs one with RunCommand and reads its output.
 */
#include "platform/exec.h"

#include <gtest/gtest.h>

#include "platform/env_path.h"
#include "support/executable_dirs.h"

namespace vuzel {
namespace {

TEST(PrepareCommand, ShellLine) {
  struct Case {
    const char* command;
    // The "cmd /c" prefix is removed in either letter case, but only as a whole word with a
    // command after it: "cmd /cecho" and a bare "cmd /c" stay as they are, apart from outer
    // spaces.
    std::string wantLine;
  } cases[] = {
      {"  echo hi \t", "echo hi"},  {"cmd /c dir", "dir"}, {"CMD /C  echo x ", "echo x"},
      {"cmd /cecho", "cmd /cecho"}, {" cmd /c", "cmd /c"}, {"mycmd /c x", "mycmd /c x"},
  };
  for (const auto& c : cases) {
    Command cmd = prepareCommand(nullptr, c.command, "");
    EXPECT_EQ(cmd.Args, (std::vector<std::string>{"/bin/sh", "-c", c.wantLine})) << c.command;
    EXPECT_FALSE(cmd.Env.has_value());
    EXPECT_EQ(cmd.Stop, StopMode::kKill);
  }
}

TEST(PrepareCommand, EnvironmentDirectoryAndContext) {
  auto ctx = Context::WithCancel(nullptr);
  Command cmd = prepareCommandWithEnv(ctx, "pwd", "/tmp", {"A=1"});
  EXPECT_EQ(cmd.Env, (std::vector<std::string>{"A=1"}));
  EXPECT_EQ(cmd.Dir, "/tmp");
  EXPECT_EQ(cmd.Ctx, ctx);
}

TEST_F(ExecutableDirs, CommandFindsToolsInCustomDirectories) {
  const std::string custom = (root_ / "custom").string();
  {
    std::ofstream(root_ / "custom" / "hello-tool") << "#!/bin/sh\necho \"custom $PWD\"\n";
    std::filesystem::permissions(root_ / "custom" / "hello-tool", std::filesystem::perms(0755));
  }
  // Brings the pieces together: the prefix is stripped, the shell looks up hello-tool in the
  // child's PATH, and the script prints its working directory, which must be root_.
  Command cmd = prepareCommandWithEnv(nullptr, "cmd /c hello-tool", root_.string(),
                                      BuildEnhancedEnv({custom}, {}));
  cmd.StderrToStdout = true;
  Result<RunResult> r = RunCommand(cmd);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Stdout, "custom " + root_.string() + "\n");
  EXPECT_TRUE(r->Exit.Success());
}

}  // namespace
}  // namespace vuzel
