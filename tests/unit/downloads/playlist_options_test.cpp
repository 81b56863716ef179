/*
 * Checks the options a caller can give for a playlist download: which items to fetch, how long to
 * wait between them, and single positive numbers. The parsing functions return either a normalized
 * value or an error, and the tables compare the messages in full, so a changed wording fails here.
 * The random pick is checked by drawing many times and looking at the set of values seen.
 */
#include "downloads/playlist_options.h"

#include <gtest/gtest.h>

#include <set>

namespace vuzel {
namespace {

// An empty optional with a short name keeps the table rows readable. The tests read it and do not
// assign to it.
std::optional<int64_t> none;

TEST(BuildPlaylistItemsSpec, Table) {
  struct Case {
    const char* mode;
    std::optional<int64_t> start, end;
    const char* items;
    const char* want;  // the value, or the error message
    bool ok;
  } cases[] = {
      {"", none, none, "", "", true},
      {" all ", none, none, "9", "", true},
      {"range", 5, none, "", "5:", true},
      {"range", none, 7, "", ":7", true},
      {"range", 2, 4, "", "2:4", true},
      {"range", none, none, "", "", true},
      {"range", 0, none, "", "開始インデックスは1以上で指定してください", false},
      {"range", none, 0, "", "終了インデックスは1以上で指定してください", false},
      {"range", 5, 4, "", "開始インデックスは終了インデックス以下にしてください", false},
      {"custom", none, none, "1, 3,10-12", "1,3,10:12", true},
      {"custom", none, none, "5-,-7, 2:3 ,+4", "5:,:7,2:3,4", true},
      {"custom", none, none, " ", "取得するインデックスを指定してください（例: 1,3,10-50）", false},
      {"custom", none, none, "3-1", "範囲 \"3-1\" の開始が終了より大きくなっています", false},
      {"custom", none, none, "1,,2", "取得範囲に空の項目が含まれています（例: 1,3,10-50）", false},
      {"custom", none, none, "1--3", "不正な範囲指定 \"1--3\" です（例: 10-50 または 10:50）",
       false},
      {"custom", none, none, "-", "不正な範囲指定 \"-\" です（例: 10-50）", false},
      {"custom", none, none, ":x", "不正な範囲指定 \":x\" です（終了は1以上の整数）", false},
      {"custom", none, none, "0-", "不正な範囲指定 \"0-\" です（開始は1以上の整数）", false},
      {"custom", none, none, "a-3", "不正な範囲指定 \"a-3\" です（1以上の整数を指定してください）",
       false},
      {"custom", none, none, "0", "不正なインデックス指定 \"0\" です（例: 1,3,10-50）", false},
      {"custom", none, none, "x", "不正なインデックス指定 \"x\" です（例: 1,3,10-50）", false},
      {"odd", none, none, "", "不正な範囲指定モードです: odd", false},
  };
  // Mode and items are trimmed, an empty mode acts like "all", and "all" ignores items, as the row
  // with "9" shows. Custom lists accept "-" or ":" as the range sign and write ":", so "5-,-7, 2:3
  // ,+4" becomes "5:,:7,2:3,4": open ends stay open and the plus sign is dropped.
  for (const auto& c : cases) {
    Result<std::string> got = buildPlaylistItemsSpec(c.mode, c.start, c.end, c.items);
    ASSERT_EQ(got.ok(), c.ok) << c.mode << " " << c.items;
    // The conditional evaluates one side, so the value is not read from a failed result. This
    // depends on the assertion above having matched got.ok() with c.ok.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.mode << " " << c.items;
  }
}

TEST(BuildPlaylistItemsSpec, LengthLimit) {
  // One character over the limit of 200. So many digits do not fit an int64_t either, so the
  // message expected below also shows that the length is checked before the numbers.
  const std::string longList(201, '1');
  Result<std::string> got = buildPlaylistItemsSpec("custom", none, none, longList);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "取得範囲の指定が長すぎます（200文字以内にしてください）");
  std::string exact = "12";
  // 2 characters plus 99 times 2 make exactly 200, the longest accepted input.
  for (int i = 0; i < 99; ++i) exact += ",1";
  ASSERT_EQ(exact.size(), 200u);
  EXPECT_TRUE(buildPlaylistItemsSpec("custom", none, none, exact).ok());
}

TEST(ResolvePlaylistInterval, Table) {
  struct Case {
    const char* preset;
    std::optional<int64_t> min, max;
    int64_t wantMin, wantMax;
    // Null marks a row that must succeed. In rows with a message, wantMin and wantMax are not
    // compared.
    const char* error;
  } cases[] = {
      {"", none, none, 30, 90, nullptr},
      {"slow", none, none, 30, 90, nullptr},
      {" normal ", none, none, 15, 30, nullptr},
      {"very_slow", none, none, 60, 180, nullptr},
      {"custom", 0, 0, 0, 0, nullptr},
      {"custom", 1, 3600, 1, 3600, nullptr},
      {"custom", 1, none, 0, 0, "カスタム間隔では最小秒数と最大秒数を両方指定してください"},
      {"custom", -1, 5, 0, 0, "待機秒数は 0〜3600 秒の範囲で指定してください"},
      {"custom", 0, 3601, 0, 0, "待機秒数は 0〜3600 秒の範囲で指定してください"},
      {"custom", 10, 5, 0, 0, "最小待機秒数は最大待機秒数以下にしてください"},
      {"fast", none, none, 0, 0, "不正な待機ペース指定です: fast"},
  };
  // An empty preset means the same as "slow", 30 to 90 seconds. "custom" needs both ends, each
  // from 0 to 3600 and the minimum not above the maximum; equal ends such as 0 and 0 are valid.
  for (const auto& c : cases) {
    auto got = resolvePlaylistInterval(c.preset, c.min, c.max);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.preset;
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << c.preset;
      EXPECT_EQ(got->min, c.wantMin);
      EXPECT_EQ(got->max, c.wantMax);
    }
  }
}

TEST(ParsePositiveInt, Table) {
  for (const char* ok : {"1", " 42 ", "+7"}) EXPECT_TRUE(parsePositiveInt(ok).ok()) << ok;
  // The whole text has to be a number: "1.5" must fail and not be read as 1.
  for (const char* bad : {"0", "-3", "", "1.5", "x1"}) {
    auto r = parsePositiveInt(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "1以上の整数を指定してください");
  }
}

TEST(RandomIntInRange, StaysInsideAndCoversRange) {
  EXPECT_EQ(randomIntInRange(5, 5), 5);
  // Reversed bounds are no error and give back the first argument, here 9.
  EXPECT_EQ(randomIntInRange(9, 2), 9);
  std::set<int64_t> seen;
  // With an even draw from four values, the chance that one is still missing after 400 rounds is
  // at most 4 times 0.75 to the power 400, far too small to make this test fail by luck.
  for (int i = 0; i < 400; ++i) {
    int64_t v = randomIntInRange(1, 4);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 4);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace vuzel
