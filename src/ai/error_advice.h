// A short Japanese hint for a failed connection test, chosen from the error text.
#pragma once

#include <string>
#include <string_view>

namespace vuzel::ai {

std::string generateAIErrorAdvice(std::string_view type, std::string_view errorMessage);

}  // namespace vuzel::ai
