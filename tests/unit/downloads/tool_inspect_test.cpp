/*
 * Checks how an external program is located and asked for its version, with small shell scripts
 * taking the place of real tools. An inspection resolves the path, runs the script with the
 * version flag, and turns exit status and output into one status record. The last test fixes the
 * JSON form of two such records.
 */
#include "downloads/tool_inspect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

std::string script(const TempFolder& tmp, const std::string& name, const std::string& body) {
  const std::string path = tmp / name;
  // The temporary stream closes the file at the end of this statement, so the script is complete
  // before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(InspectExternalTool, Outcomes) {
  TempFolder tmp;
  // The shell's printf expands the escapes into an empty line, a blank line, " v1.2 " and "more".
  // The version is the first line that is not blank, with its spaces trimmed.
  const std::string ok = script(tmp, "ok", "printf '\\n  \\n v1.2 \\nmore\\n'");
  const std::string silent = script(tmp, "silent", "exit 0");
  const std::string fails = script(tmp, "fails", "echo broken >&2; exit 3");
  const std::string quiet = script(tmp, "quiet", "exit 2");
  struct Case {
    std::string configured;
    bool available;
    std::string version;
    std::string error;
  } cases[] = {
      {" " + ok + " ", true, "v1.2", ""},
      {silent, true, "", ""},
      {fails, false, "", "バージョン確認に失敗しました: exit status 3 (broken)"},
      {quiet, false, "", "バージョン確認に失敗しました: exit status 2"},
      {tmp.path(), false, "", "実行ファイルにアクセスできません (" + tmp.path() + ")"},
      {"no-such-tool-zz", false, "", "no-such-tool-zz が見つかりませんでした"},
  };
  // Exit status 0 makes a tool available even if it prints nothing. Otherwise the message carries
  // the exit status, followed by the error output in parentheses if there was some. A directory is
  // refused as not executable, and a bare name that cannot be found gets its own message.
  for (const auto& c : cases) {
    ToolCheckStatus st = inspectExternalTool(nullptr, "x", c.configured, {}, "--version");
    EXPECT_EQ(st.Available, c.available) << c.configured;
    EXPECT_EQ(st.Version, c.version) << c.configured;
    EXPECT_EQ(st.Error, c.error) << c.configured;
  }
}

TEST(InspectExternalTool, DefaultNameFromCustomPaths) {
  TempFolder tmp;
  script(tmp, "mytool", "echo \"got $1\"");
  // A blank configured path falls back to the default name, which is then found in the custom
  // folder. The script echoes its first argument, proving that the version flag reaches it.
  ToolCheckStatus st = inspectExternalTool(nullptr, "mytool", "  ", {tmp.path()}, "-version");
  EXPECT_EQ(st.ConfiguredPath, "");
  EXPECT_EQ(st.ResolvedPath, tmp / "mytool");
  EXPECT_TRUE(st.Available);
  EXPECT_EQ(st.Version, "got -version");
}

TEST(InspectExternalTool, HangingVersionIsStoppedAfterThreeSeconds) {
  TempFolder tmp;
  const std::string hang = script(tmp, "hang", "sleep 30");
  const auto t0 = std::chrono::steady_clock::now();
  ToolCheckStatus st = inspectExternalTool(nullptr, "x", hang, {}, "--version");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(st.Available);
  EXPECT_EQ(st.Error.rfind("バージョン確認に失敗しました: ", 0), 0u) << st.Error;
  // Ten seconds leaves slack above the three-second stop for a slow machine, yet fails if the
  // script were allowed to sleep its full 30 seconds.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ToolCheckStatus, JsonKeys) {
  ExternalToolsStatusResponse r;
  r.YtDlp.Error = "e";
  // An empty error drops its key, as in the ffmpeg part, while empty paths and versions are still
  // written. The final newline belongs to the output.
  EXPECT_EQ(ToJson(r),
            R"({"yt_dlp":{"configured_path":"","resolved_path":"","available":false,)"
            R"("version":"","error":"e"},"ffmpeg":{"configured_path":"","resolved_path":"",)"
            R"("available":false,"version":""}})"
            "\n");
}

}  // namespace
}  // namespace vuzel
