#include "ai/guide.h"

#include <fmt/format.h>

namespace vuzel::ai {

namespace {

bool isMarkdown(std::string_view name) { return name.ends_with(".md"); }

}  // namespace

std::string BuildManual(std::span<const GuideFile> files) {
  std::string manual;
  for (const GuideFile& f : files) {
    if (!isMarkdown(f.name)) continue;
    manual += fmt::format("\n--- {} ---\n", f.name);
    manual += f.content;
  }
  return manual;
}

std::string_view GuidePage(std::string_view name) {
  for (const GuideFile& f : GuideFiles()) {
    if (f.name == name && isMarkdown(f.name)) return f.content;
  }
  return {};
}

}  // namespace vuzel::ai
