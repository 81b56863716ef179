/*
 * Checks command-line parsing through a FlagSet with one string, one integer and one boolean flag.
 * ParseFlags registers them, runs Parse and gathers the outcome, values, printed text and leftover
 * arguments in a Parsed. The tests compare that record with tables of accepted and refused command
 * lines.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string config;
  int64_t port = 0;
  bool open = false;
  std::string output;
  std::vector<std::string> rest;
};

Parsed ParseFlags(std::vector<std::string> args) {
  // The braces matter: outcome has no initializer of its own. The flags store through pointers
  // into p, so p must outlive the Parse call.
  Parsed p{};
  FlagSet flags("vuzel");
  flags.String("config", &p.config, "path to config file (overrides standard location)");
  flags.Int("port", &p.port, "port to run the server on (overrides config.json)");
  flags.Bool("open", &p.open, "open browser on start");
  p.outcome = flags.Parse(args, p.output);
  p.rest = flags.rest();
  return p;
}

// Parsing stops at the first argument that is not a flag, or after "--", which is itself dropped;
// what follows lands in rest even if it looks like a flag. A value may begin with a dash, as in
// "-port -5". Integers take a base prefix and underscores, so "0x_1F" is 31.
TEST(Flags, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    int64_t port;
    bool open;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-config", "a.json", "-port", "8080", "-open"}, "a.json", 8080, true, {}},
      {{"--config=b.json", "--port=0x10", "--open=false"}, "b.json", 16, false, {}},
      {{"-port", "-5"}, "", -5, false, {}},
      {{"-open=1", "rest", "-port", "9"}, "", 0, true, {"rest", "-port", "9"}},
      {{"-port=1_000"}, "", 1000, false, {}},
      {{"-port", "0x_1F"}, "", 31, false, {}},
      {{"--", "-port", "9"}, "", 0, false, {"-port", "9"}},
      {{"-config="}, "", 0, false, {}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseFlags(c.args);
    ASSERT_EQ(p.outcome, FlagSet::Outcome::kOk) << c.args[0] << p.output;
    EXPECT_EQ(p.config, c.config);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.open, c.open);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(Flags, ErrorsAndHelpCarryTheUsageText) {
  // The flags are listed by name, not in the order of registration: open comes before port. A
  // boolean flag shows no type word.
  const std::string usage =
      "Usage of vuzel:\n"
      "  -config string\n    \tpath to config file (overrides standard location)\n"
      "  -open\n    \topen browser on start\n"
      "  -port int\n    \tport to run the server on (overrides config.json)\n";
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string first_line;
  } cases[] = {
      {{"-h"}, FlagSet::Outcome::kHelp, ""},
      {{"--help"}, FlagSet::Outcome::kHelp, ""},
      {{"-x"}, FlagSet::Outcome::kError, "flag provided but not defined: -x\n"},
      {{"-port", "abc"}, FlagSet::Outcome::kError,
       "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-port", "99999999999999999999"}, FlagSet::Outcome::kError,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n"},
      {{"-open=maybe"}, FlagSet::Outcome::kError,
       "invalid boolean value \"maybe\" for -open: parse error\n"},
      {{"-config"}, FlagSet::Outcome::kError, "flag needs an argument: -config\n"},
      {{"-port", "1__0"}, FlagSet::Outcome::kError,
       "invalid value \"1__0\" for flag -port: parse error\n"},
      {{"---port=1"}, FlagSet::Outcome::kError, "bad flag syntax: ---port=1\n"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseFlags(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
    // Help prints the usage alone, and each error puts one line before it.
    EXPECT_EQ(p.output, c.first_line + usage) << c.args[0];
  }
}

}  // namespace
}  // namespace vuzel
