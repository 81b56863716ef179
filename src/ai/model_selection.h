// Picking the chat models out of an endpoint's model list.
#pragma once

#include <string>
#include <vector>

namespace vuzel::ai {

// Chat models without dated snapshots, context-size and instruct variants; failing those, every
// chat model; failing those, every id. Sorted by lower-cased id.
std::vector<std::string> SelectChatModels(const std::vector<std::string>& ids);

}  // namespace vuzel::ai
