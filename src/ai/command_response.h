// Reading the command and its note out of a model's answer, which may be JSON, JSON in a code
// fence, a broken JSON object, or a plain command line.
#pragma once

#include <string>
#include <string_view>

namespace vuzel::ai {

struct CommandAnswer {
  std::string command;
  std::string note;
};

// Never fails: an answer that is not JSON becomes the command as a whole.
CommandAnswer parseCommandResponse(std::string_view answer);

}  // namespace vuzel::ai
