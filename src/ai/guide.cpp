/*
 * Looks up pages in the built-in file table and joins them into one manual; pages and titles are
 * returned as views, not copies.
 */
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
    // A file that exists but is not Markdown gives the same empty result as an unknown name.
    if (f.name == name && isMarkdown(f.name)) return f.content;
  }
  return {};
}

std::string_view GuideTitle(const GuideFile& file) {
  // Without a line feed, find gives npos and the whole content is the first line.
  std::string_view first = file.content.substr(0, file.content.find('\n'));
  if (!first.starts_with("# ")) return file.name;
  return first.substr(2);
}

}  // namespace vuzel::ai
