#include "ai/clean_output.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

TEST(CleanOutput, RemovesReasoningBlocksAndStrayTags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<think>\nstep 1\nstep 2\n</think>\n\nanswer", "answer"},
      {"<think>a</think>x<think>b</think>y", "xy"},  // shortest match, every block
      {"<thought>why</thought> ok ", "ok"},
      {"</think>tail", "tail"},  // a block whose opening tag was cut off
      {"open <think>never closed", "open never closed"},
      {"<THINK>kept</THINK>", "<THINK>kept</THINK>"},  // tags are case-sensitive
      {"  plain  ", "plain"},
      {"<think>only</think>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanOutput(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vuzel::ai
