/*
 * Table tests for three independent helpers: the port flag filter, the range checks of the
 * whitening options, and the short number format. Each row is judged by comparing the exact result
 * or message.
 */
#include "sysutil/restart.h"

#include <gtest/gtest.h>

#include "images/whiten.h"
#include "util/number_format.h"

namespace vuzel {
namespace {

using Args = std::vector<std::string>;

TEST(Restart, FilterPortFlagKeepsEverythingButThePort) {
  struct Case {
    Args in, want;
  } cases[] = {
      {{"vuzel", "-config", "c.json", "-port", "8080", "-open"},
       {"vuzel", "-config", "c.json", "-open"}},
      {{"vuzel", "--port=9000"}, {"vuzel"}},
      {{"vuzel", "-port=1", "--port", "2", "-portable"}, {"vuzel", "-portable"}},
      {{"vuzel", "-port"}, {"vuzel"}},
  };
  for (const auto& c : cases) EXPECT_EQ(filterPortFlag(c.in), c.want);
}

// The checks run in a fixed order and stop at the first failure: with white 256 and black -1 both
// out of range, only the white point is reported. Default options pass.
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
  for (const auto& c : cases) {
    Status s = c.o.Validate();
    // A successful Status has no error to read, so "" stands for it.
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error);
  }
}

// Six significant digits, as with %g: 123456 fits, while 1e6 needs a seventh and switches to an
// exponent. On the small side 0.0001 is the last plain power of ten.
TEST(NumberFormat, ShortestGeneralForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"},        {1, "1"},         {0.25, "0.25"},        {123456, "123456"},
               {1e6, "1e+06"},  {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {-2.5, "-2.5"},
               {1e21, "1e+21"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloatG(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace vuzel
