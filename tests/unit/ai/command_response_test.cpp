/*
 * Feeds model answers of varying quality to parseCommandResponse and compares the command and note
 * it extracts. The cases run from valid JSON, bare or fenced, through a pattern search over broken
 * JSON, down to plain text taken whole as the command.
 */
#include "ai/command_response.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

struct Case {
  const char* name;
  const char* answer;
  const char* command;
  const char* note;
};

class ParseCommandResponse : public testing::TestWithParam<Case> {};

TEST_P(ParseCommandResponse, FindsCommandAndNote) {
  const Case& c = GetParam();
  const CommandAnswer got = parseCommandResponse(c.answer);
  EXPECT_EQ(got.command, c.command);
  EXPECT_EQ(got.note, c.note);
}

// In NonStringCommandByPattern the 3 is no string, so the search moves on to the nested "ls".
// BrokenJsonByPattern shows that escapes are still undone there. The generator at the end turns
// each name into a test name, so names must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseCommandResponse,
    testing::Values(
        Case{"Json", R"({"command": " rm -f \"{file}\" ", "note": " n "})", R"(rm -f "{file}")",
             "n"},
        Case{"FencedWithLanguage", "```json\n{\"command\": \"ls\", \"note\": \"\"}\n```", "ls", ""},
        Case{"FenceWithoutClosing", "```\n{\"command\": \"ls\"}", "ls", ""},
        // The pattern search then finds the same empty command first: the note still arrives.
        Case{"EmptyCommandFallsBackToPattern",
             R"({"command": "", "note": "x", "extra": {"command": "echo hi"}})", "", "x"},
        Case{"NonStringCommandByPattern", R"({"command": 3, "alt": {"command": "ls"}})", "ls", ""},
        Case{"BrokenJsonByPattern",
             R"(Sure: {"command": "echo \"a b\" \\ c", "note": "needs \"jq\"" trailing)",
             R"(echo "a b" \ c)", R"(needs "jq")"},
        Case{"PlainLine", "  xdg-open \"{file}\"  ", R"(xdg-open "{file}")", ""},
        Case{"SingleLineFenceIsText", "```ls```", "```ls```", ""}, Case{"Empty", "", "", ""}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace vuzel::ai
