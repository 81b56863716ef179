/*
 * Checks the limits of the whitening options and the message given for each violation.
 */
#include "images/whiten.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(Whiten, ValidateReportsTheFirstFailingCheck) {
  struct Case {
    WhitenOptions o;
    std::string error;
  } cases[] = {
      {{}, ""},
      {{.WhitePoint = 0}, "白点は 1〜255 の範囲で指定してください: 0"},
      {{.WhitePoint = 256, .BlackPoint = -1}, "白点は 1〜255 の範囲で指定してください: 256"},
      {{.BlackPoint = 255}, "黒点は 0〜254 の範囲で指定してください: 255"},
      {{.WhitePoint = 100, .BlackPoint = 100}, "黒点 (100) は白点 (100) より小さくしてください"},
      {{.Gamma = 0}, "ガンマは 0.2〜3.0 の範囲で指定してください: 0"},
      {{.Gamma = 3.5}, "ガンマは 0.2〜3.0 の範囲で指定してください: 3.5"},
      {{.Gamma = 0.2}, ""},
      {{.Strength = 0}, "強さは 1〜100 の範囲で指定してください: 0"},
      {{.Strength = 101}, "強さは 1〜100 の範囲で指定してください: 101"},
  };
  // An empty error stands for success. With WhitePoint 256 and BlackPoint -1 both are out of
  // range, yet only the white point is reported, because it is checked first. Equal points, 100
  // and 100, are refused too.
  for (const auto& c : cases) {
    Status s = c.o.Validate();
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vuzel
