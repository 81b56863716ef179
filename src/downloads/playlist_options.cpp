/*
 * Checks the user's choices for a playlist download and turns them into values the job can use.
 * buildPlaylistItemsSpec yields the entry selection, rewriting each custom item through
 * normaliseItem, and resolvePlaylistInterval yields the bounds of the pause. The job later passes
 * such bounds to randomIntInRange for each pause. Refused input comes back as an Invalid error
 * with a message for the user.
 */
#include "downloads/playlist_options.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/go_text.h"
#include "base/strings.h"

namespace vuzel {

namespace {

struct Preset {
  std::string_view name;
  int64_t min;
  int64_t max;
};

// The empty name is the default and has the same bounds as "slow". The name "custom" is absent
// because its bounds come from the caller.
constexpr std::array<Preset, 4> kPresets = {{
    {"", 30, 90},
    {"slow", 30, 90},
    {"normal", 15, 30},
    {"very_slow", 60, 180},
}};

Error invalidf(std::string message) { return Error::Invalid(std::move(message)); }

// One item of a custom list in yt-dlp's form, or the reason it is refused.
Result<std::string> normaliseItem(std::string_view item) {
  // The quoted original text goes into the messages, so the user can see which item of a longer
  // list was refused.
  const std::string q = QuoteText(item);
  const auto separators =
      std::count(item.begin(), item.end(), '-') + std::count(item.begin(), item.end(), ':');
  // Dashes and colons are counted together, so "1-2-3" and "1-2:3" are both refused. One
  // consequence is that "-5" is never a negative number: it is a range with an open start and
  // becomes ":5".
  if (separators > 1) {
    return invalidf(fmt::format("不正な範囲指定 {} です（例: 10-50 または 10:50）", q));
  }
  if (separators == 0) {
    Result<int64_t> n = parsePositiveInt(item);
    if (!n.ok()) return invalidf(fmt::format("不正なインデックス指定 {} です（例: 1,3,10-50）", q));
    return fmt::format("{}", *n);
  }
  size_t at = item.find(':');
  if (at == std::string_view::npos) at = item.find('-');
  // Both sides are trimmed, so "10 - 50" becomes "10:50".
  const std::string_view startText = TrimSpace(item.substr(0, at));
  const std::string_view endText = TrimSpace(item.substr(at + 1));
  if (startText.empty() && endText.empty()) {
    return invalidf(fmt::format("不正な範囲指定 {} です（例: 10-50）", q));
  }
  if (startText.empty()) {
    Result<int64_t> end = parsePositiveInt(endText);
    if (!end.ok()) return invalidf(fmt::format("不正な範囲指定 {} です（終了は1以上の整数）", q));
    return fmt::format(":{}", *end);
  }
  if (endText.empty()) {
    Result<int64_t> start = parsePositiveInt(startText);
    if (!start.ok()) return invalidf(fmt::format("不正な範囲指定 {} です（開始は1以上の整数）", q));
    return fmt::format("{}:", *start);
  }
  Result<int64_t> start = parsePositiveInt(startText);
  Result<int64_t> end = parsePositiveInt(endText);
  if (!start.ok() || !end.ok()) {
    return invalidf(fmt::format("不正な範囲指定 {} です（1以上の整数を指定してください）", q));
  }
  // Equal ends are allowed: "5-5" gives "5:5", a range of one entry.
  if (*end < *start) return invalidf(fmt::format("範囲 {} の開始が終了より大きくなっています", q));
  return fmt::format("{}:{}", *start, *end);
}

}  // namespace

Result<int64_t> parsePositiveInt(std::string_view text) {
  Result<int64_t> n = ParseDecimalInt(TrimSpace(text));
  if (!n.ok() || *n <= 0) return Error::Invalid("1以上の整数を指定してください");
  return *n;
}

// The mode decides which arguments count: start and end are read only for "range", items only for
// "custom". A range with neither end set gives an empty value, the same as "all".
Result<std::string> buildPlaylistItemsSpec(std::string_view mode, std::optional<int64_t> start,
                                           std::optional<int64_t> end, std::string_view items) {
  const std::string_view m = TrimSpace(mode);
  if (m.empty() || m == "all") return std::string();
  if (m == "range") {
    if (start && *start < 1) return invalidf("開始インデックスは1以上で指定してください");
    if (end && *end < 1) return invalidf("終了インデックスは1以上で指定してください");
    if (start && end && *end < *start) {
      return invalidf("開始インデックスは終了インデックス以下にしてください");
    }
    if (start && end) return fmt::format("{}:{}", *start, *end);
    if (start) return fmt::format("{}:", *start);
    if (end) return fmt::format(":{}", *end);
    return std::string();
  }
  if (m == "custom") {
    const std::string_view text = TrimSpace(items);
    if (text.empty()) return invalidf("取得するインデックスを指定してください（例: 1,3,10-50）");
    // The limit applies to the trimmed input, before its items are rewritten.
    if (text.size() > kPlaylistItemsMaxLen) {
      return invalidf(fmt::format("取得範囲の指定が長すぎます（{}文字以内にしてください）",
                                  kPlaylistItemsMaxLen));
    }
    std::vector<std::string> out;
    for (const std::string& raw : Split(text, ",")) {
      const std::string_view item = TrimSpace(raw);
      // An empty item, as in "1,,3", is refused and not dropped, so a slip in typing does not pass
      // unnoticed.
      if (item.empty()) return invalidf("取得範囲に空の項目が含まれています（例: 1,3,10-50）");
      Result<std::string> normal = normaliseItem(item);
      if (!normal.ok()) return normal.error();
      out.push_back(*normal);
    }
    // The items keep their order and duplicates: "3, 1,10-50" becomes "3,1,10:50".
    return fmt::format("{}", fmt::join(out, ","));
  }
  return invalidf(fmt::format("不正な範囲指定モードです: {}", mode));
}

// A named preset is looked up first and ignores minSec and maxSec; these are checked only for
// "custom".
Result<PlaylistInterval> resolvePlaylistInterval(std::string_view preset,
                                                 std::optional<int64_t> minSec,
                                                 std::optional<int64_t> maxSec) {
  const std::string_view p = TrimSpace(preset);
  for (const Preset& entry : kPresets) {
    if (entry.name == p) return PlaylistInterval{entry.min, entry.max};
  }
  if (p != "custom") return invalidf(fmt::format("不正な待機ペース指定です: {}", preset));
  if (!minSec || !maxSec) {
    return invalidf("カスタム間隔では最小秒数と最大秒数を両方指定してください");
  }
  auto outside = [](int64_t v) { return v < 0 || v > kPlaylistMaxWaitSeconds; };
  if (outside(*minSec) || outside(*maxSec)) {
    return invalidf(
        fmt::format("待機秒数は 0〜{} 秒の範囲で指定してください", kPlaylistMaxWaitSeconds));
  }
  // Equal bounds are accepted and give a pause of fixed length.
  if (*minSec > *maxSec) return invalidf("最小待機秒数は最大待機秒数以下にしてください");
  return PlaylistInterval{*minSec, *maxSec};
}

int64_t randomIntInRange(int64_t min, int64_t max) {
  // Also covers min == max, and guarantees a positive difference for the span below.
  if (min >= max) return min;
  const uint64_t span = static_cast<uint64_t>(max - min) + 1;
  // Rejection sampling keeps the draw uniform.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  for (;;) {
    uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return min;
    if (v < limit) return min + static_cast<int64_t>(v % span);
  }
}

}  // namespace vuzel
