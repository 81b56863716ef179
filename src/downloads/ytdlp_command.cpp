/*
 * Builds the yt-dlp command and turns its merged output into lines. The argument list goes to
 * configureYtDlpCmd, which puts the executable in front and sets up the pipe and the stop
 * behaviour. Once the process runs, readOutputLines alternates between splitting the bytes it
 * holds and polling for more, carrying an unfinished line over to the next read.
 */
#include "downloads/ytdlp_command.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "base/strings.h"
#include "platform/encoding.h"
#include "platform/env_path.h"

namespace vuzel {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kPollMillis = 200;
constexpr size_t kErrorTextLimit = 32767;

}  // namespace

std::vector<std::string> buildYtDlpDownloadArgs(std::string_view workDir,
                                                std::string_view nameTemplate, bool audioOnly,
                                                std::string_view ffmpegLocation, bool requestPause,
                                                std::string_view url) {
  // Ignoring config files keeps a user's own settings from changing these options; --newline puts
  // each progress update on its own line.
  std::vector<std::string> args = {"--ignore-config", "--no-playlist", "--newline",
                                   "--windows-filenames"};
  if (requestPause) args.insert(args.end(), {"--sleep-requests", "1"});
  if (audioOnly) {
    args.insert(args.end(), {"--extract-audio", "--audio-format", "mp3"});
  } else {
    args.insert(args.end(), {"--merge-output-format", "mp4"});
  }
  args.push_back("-o");
  args.push_back(JoinPath(workDir, nameTemplate));
  if (!ffmpegLocation.empty()) {
    args.push_back("--ffmpeg-location");
    args.push_back(std::string(ffmpegLocation));
  }
  // Ends option parsing, so a URL that begins with "-" is not read as an option.
  args.push_back("--");
  args.push_back(std::string(url));
  return args;
}

Command configureYtDlpCmd(ContextPtr ctx, std::string_view exe,
                          const std::vector<std::string>& customPaths, std::string_view workDir,
                          std::vector<std::string> args) {
  Command cmd;
  cmd.Args.reserve(args.size() + 1);
  cmd.Args.push_back(std::string(exe));
  for (std::string& a : args) cmd.Args.push_back(std::move(a));
  cmd.Env = BuildEnhancedEnv(customPaths, {});
  cmd.Dir = std::string(workDir);
  cmd.Stdout = StdStream::kPipe;
  cmd.StderrToStdout = true;
  cmd.Ctx = std::move(ctx);
  cmd.Stop = StopMode::kInterrupt;
  cmd.KillDelay = std::chrono::seconds(5);
  return cmd;
}

LineSplit splitLinesCRorLF(std::string_view data, bool atEOF) {
  if (atEOF && data.empty()) return {};
  const size_t pos = data.find_first_of("\r\n");
  if (pos != std::string_view::npos) {
    if (data[pos] == '\n') return {pos + 1, data.substr(0, pos)};
    if (pos + 1 < data.size()) {
      // "a\r\nb" consumes 3 bytes and "a\rb" consumes 2; both give "a".
      return {data[pos + 1] == '\n' ? pos + 2 : pos + 1, data.substr(0, pos)};
    }
    if (atEOF) return {pos + 1, data.substr(0, pos)};
    // The "\n" of a "\r\n" may still be on its way; consuming the "\r" now would turn it into an
    // extra empty line.
    return {};
  }
  if (atEOF) return {data.size(), data};
  return {};
}

void readOutputLines(UniqueFd fd, const Process* proc,
                     const std::function<void(const std::string&)>& onLine) {
  std::string buf;
  size_t start = 0;  // consumed bytes at the front of buf
  bool eof = false;
  auto emit = [&](std::string_view raw) {
    // Decoding whole lines keeps a multi-byte character intact when it was split between two
    // reads.
    std::string decoded = DecodeOutput(raw);
    std::string_view line = TrimSpace(decoded);
    if (!line.empty()) onLine(std::string(line));
  };
  char chunk[kReadChunk];
  while (true) {
    // Hand out every complete line held.
    while (true) {
      LineSplit s = splitLinesCRorLF(std::string_view(buf).substr(start), eof);
      if (s.advance == 0) break;
      if (s.line) emit(*s.line);
      start += s.advance;
    }
    // Checked after the inner loop, so a last line without a terminator is still delivered.
    if (eof) return;
    if (start > 0) {
      buf.erase(0, start);
      start = 0;
    }
    // What remains here is a single unfinished line, so this bounds the memory one line can take.
    if (buf.size() > kOutputLineLimit) return;
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      // The poll timeout brings control here about every 200 ms even when the pipe is silent, so a
      // stopped process is noticed while the pipe stays open.
      if (proc != nullptr && proc->StopOverdue()) return;
      continue;
    }
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) {
      eof = true;
      continue;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void appendErrorText(std::string& buffer, std::string_view line) {
  // The size is tested before appending, so the last line goes in whole: 32767 bytes held plus a
  // newline and 100 more gives 32868, and later lines are dropped.
  if (buffer.size() > kErrorTextLimit) return;
  if (!buffer.empty()) buffer += '\n';
  buffer += line;
}

}  // namespace vuzel
