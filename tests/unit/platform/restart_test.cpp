/*
 * Checks that filterPortFlag drops the port flag and its value from an argument list and keeps the
 * rest in order.
 */
#include "platform/restart.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

using Args = std::vector<std::string>;

// "-portable" only shares a prefix and stays; a trailing "-port" has no value to drop.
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

}  // namespace
}  // namespace vuzel
