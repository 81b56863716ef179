/*
 * Checks the shortest decimal text of a double, where exponents have at least two digits: 1e6
 * gives 1e+06, while 123456 stays plain.
 */
#include "base/number_format.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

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
