/*
 * Checks that a root index is read from the start of a text, skipping leading blanks and ignoring
 * what follows the digits.
 */
#include "web/root_index.h"

#include <gtest/gtest.h>

#include <climits>

namespace vuzel {
namespace {

TEST(RootIndex, ReadsLeniently) {
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"1", 1},
      {" 1", 1},
      {"2abc", 2},
      {"1x", 1},
      {"-1", -1},
      {"+3", 3},
      {"01", 1},
      {"-", 0},
      {"\t7", 7},
      {"- 1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"99999999999999999999999", -1},
      {"-99999999999999999999999", -1},
  };
  // No digits give 0; overflow in either direction gives -1, not a clamped value.
  for (const auto& c : cases) EXPECT_EQ(ParseRootIndex(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vuzel
