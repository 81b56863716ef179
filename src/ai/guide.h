// The user guide built into the program: Japanese Markdown pages, read-only, and the manual the
// helpdesk prompt is made of.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vuzel::ai {

struct GuideFile {
  std::string_view name;
  std::string_view content;
};

// Every file of the guide folder as it was at build time, names in byte order.
std::span<const GuideFile> GuideFiles();

// "\n--- name ---\n" and the content of each ".md" file of `files`, in the order given.
std::string BuildManual(std::span<const GuideFile> files);

// The content of one ".md" page by name; empty when there is none.
std::string_view GuidePage(std::string_view name);
// A page's title: its first line without the leading "# ", or the name when it has none.
std::string_view GuideTitle(const GuideFile& file);

}  // namespace vuzel::ai
