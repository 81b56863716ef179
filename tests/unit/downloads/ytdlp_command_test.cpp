/*
 * Checks how the yt-dlp command is put together and how its output is read back. Arguments and
 * process settings are compared as values without starting the program, while the reader is fed
 * through a real pipe. Output is cut into lines at CR, LF or CR LF, then decoded, trimmed and
 * passed to a callback unless blank. The splitter and its caller share a contract: the caller
 * removes the reported number of bytes after each call, and zero means that more data is needed.
 */
#include "downloads/ytdlp_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vuzel {
namespace {

// Every line the splitter hands out for `data` given in one piece or byte by byte.
std::vector<std::string> splitAll(const std::string& data, bool bytewise) {
  std::vector<std::string> lines;
  std::string buf;
  auto drain = [&](bool eof) {
    for (;;) {
      LineSplit s = splitLinesCRorLF(buf, eof);
      if (s.advance == 0) return;
      // Copied before the erase below, so the stored line stays valid even if the splitter's
      // result refers to bytes in buf.
      if (s.line) lines.emplace_back(*s.line);
      buf.erase(0, s.advance);
    }
  };
  // One byte at a time puts the CR and LF of a pair into separate calls, the case where a splitter
  // could report an extra empty line.
  if (bytewise) {
    for (char c : data) {
      buf += c;
      drain(false);
    }
  } else {
    buf = data;
    drain(false);
  }
  // The end-of-input pass releases what was held back: a last line without an end, or one ending
  // in a single CR.
  drain(true);
  return lines;
}

TEST(SplitLinesCRorLF, Table) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"[download]  1%\r[download]  2%\r[download] 100%\n",
       {"[download]  1%", "[download]  2%", "[download] 100%"}},
      {"a\r", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  // In "a\r\r\nb" the first CR ends "a", and the following CR LF is one end that closes an empty
  // line, giving "a", "" and "b".
  for (const auto& c : cases) {
    EXPECT_EQ(splitAll(c.in, false), c.want) << c.in;
    EXPECT_EQ(splitAll(c.in, true), c.want) << "bytewise " << c.in;
  }
}

TEST(SplitLinesCRorLF, LoneCRWaitsForMoreData) {
  // A CR at the end of the buffer may be the first half of CR LF. Cutting there would turn the LF
  // that follows into an empty line, so nothing is consumed until more data or the end of input.
  LineSplit s = splitLinesCRorLF("abc\r", false);
  EXPECT_EQ(s.advance, 0u);
  EXPECT_FALSE(s.line);
  s = splitLinesCRorLF("abc", false);
  EXPECT_EQ(s.advance, 0u);
}

TEST(BuildYtDlpDownloadArgs, Forms) {
  using V = std::vector<std::string>;
  // "--" stands directly before the URL so that the URL cannot be read as an option. An empty
  // ffmpeg path leaves out --ffmpeg-location.
  EXPECT_EQ(buildYtDlpDownloadArgs("/t/.w", kOutputNameTemplate, false, "", false, "https://h/v"),
            (V{"--ignore-config", "--no-playlist", "--newline", "--windows-filenames",
               "--merge-output-format", "mp4", "-o", "/t/.w/%(title).150B [%(id)s].%(ext)s", "--",
               "https://h/v"}));
  // With both flags set, the mp4 merge option gives way to mp3 extraction, and the pause between
  // requests is added.
  EXPECT_EQ(
      buildYtDlpDownloadArgs("/t/.w", "x.%(ext)s", true, "/usr/bin/ffmpeg", true, "http://h/-v"),
      (V{"--ignore-config", "--no-playlist", "--newline", "--windows-filenames", "--sleep-requests",
         "1", "--extract-audio", "--audio-format", "mp3", "-o", "/t/.w/x.%(ext)s",
         "--ffmpeg-location", "/usr/bin/ffmpeg", "--", "http://h/-v"}));
}

TEST(ConfigureYtDlpCmd, DirectArgumentsWithInterruptStop) {
  Command cmd = configureYtDlpCmd(nullptr, "/usr/bin/yt-dlp", {"/opt/tools"}, "/w", {"--", "u"});
  EXPECT_EQ(cmd.Args, (std::vector<std::string>{"/usr/bin/yt-dlp", "--", "u"}));
  EXPECT_EQ(cmd.Dir, "/w");
  EXPECT_EQ(cmd.Stop, StopMode::kInterrupt);
  EXPECT_EQ(cmd.KillDelay, std::chrono::seconds(5));
  // Merging the two streams lets error lines reach the same reader as progress lines.
  EXPECT_TRUE(cmd.StderrToStdout);
  ASSERT_TRUE(cmd.Env);
  bool pathFirst = false;
  // The custom folder must come first in PATH so that programs in it are found before those
  // installed elsewhere.
  for (const std::string& e : *cmd.Env) pathFirst |= e.rfind("PATH=/opt/tools", 0) == 0;
  EXPECT_TRUE(pathFirst);
}

TEST(ReadOutputLines, DecodesTrimsAndSkipsBlankLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  std::thread writer([w = fds[1]] {
    // The four escaped bytes are Shift_JIS for "コマ" and are not valid UTF-8, so they check the
    // decoding. The blank lines must vanish, and "last" must arrive though no line end follows it.
    const std::string data = "  one  \r\n\n\x83\x52\x83\x7d\r  \rlast";
    ASSERT_EQ(::write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(w);
  });
  std::vector<std::string> lines;
  readOutputLines(std::move(readEnd), nullptr, [&](const std::string& l) { lines.push_back(l); });
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "コマ", "last"}));
}

TEST(ReadOutputLines, StopsAtOverlongLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  // The data is larger than a pipe normally buffers, so writing it on the test's own thread would
  // block before the reader starts.
  std::thread writer([w = fds[1]] {
    const std::string chunk(64 * 1024, 'x');
    // More than the line limit without a line end; the reader gives up and closes its end.
    for (size_t sent = 0; sent <= kOutputLineLimit + chunk.size(); sent += chunk.size()) {
      if (::write(w, chunk.data(), chunk.size()) < 0) break;
    }
    ::close(w);
  });
  std::vector<std::string> lines;
  readOutputLines(std::move(readEnd), nullptr, [&](const std::string& l) { lines.push_back(l); });
  writer.join();
  // The overlong line is dropped as a whole; no part of it reaches the callback.
  EXPECT_TRUE(lines.empty());
}

TEST(AppendErrorText, StopsGrowingPastLimit) {
  std::string buf;
  appendErrorText(buf, "a");
  appendErrorText(buf, "b");
  EXPECT_EQ(buf, "a\nb");
  // The size is checked before appending, so one call may overshoot: 32767 plus a newline and two
  // characters is 32770. The next call finds the text past the limit and adds nothing.
  buf.assign(32767, 'x');
  appendErrorText(buf, "yy");
  EXPECT_EQ(buf.size(), 32770u);
  appendErrorText(buf, "z");
  EXPECT_EQ(buf.size(), 32770u);
}

}  // namespace
}  // namespace vuzel
