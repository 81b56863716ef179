/*
 * Produces the small pieces of text that the file table and the image grid have in common. Apart
 * from AppendLine, which extends the caller's string, the functions return new text or a view of a
 * constant label. They keep no state between calls, and HTML escaping is left to the callers.
 */
#include "handlers/fragment_html.h"

#include <ctime>

#include <fmt/format.h>

#include "util/escape.h"

namespace vuzel {

namespace {

struct SortLabelRow {
  std::string_view key;
  std::string_view label;
  // When true, the key has a label only if the caller asks on behalf of the file table.
  bool fileTableOnly;
};

constexpr SortLabelRow kSortLabels[] = {
    {"ascending", "名前の昇順", false},     {"descending", "名前の降順", false},
    {"date_asc", "更新が古い順", false},    {"date_desc", "更新が新しい順", false},
    {"size_asc", "サイズが小さい順", true}, {"size_desc", "サイズが大きい順", true},
};

}  // namespace

void AppendLine(std::string& out, int depth, std::string_view text) {
  out.append(static_cast<size_t>(depth), '\t');
  out.append(text);
  out.push_back('\n');
}

std::string FormatLocalMinute(std::chrono::system_clock::time_point t, char dateSep) {
  // Floor rounds towards the earlier second even before 1970: half a second before the epoch gives
  // -1, where a plain cast would give 0.
  const std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  // The reentrant form fills a local struct, so concurrent requests do not share a buffer. A time
  // it cannot convert gives an empty string.
  if (::localtime_r(&secs, &tm) == nullptr) return "";
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03.
  return fmt::format("{:04d}{}{:02d}{}{:02d} {:02d}:{:02d}", tm.tm_year + 1900, dateSep,
                     tm.tm_mon + 1, dateSep, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string FileURL(std::string_view rootName, int64_t rootIdx, std::string_view relPath) {
  return fmt::format("/images/{}/{}/{}", escapeURLPath(rootName), rootIdx, escapeURLPath(relPath));
}

std::string_view SortLabel(std::string_view sortBy, bool fileTable) {
  for (const SortLabelRow& row : kSortLabels) {
    if (row.key == sortBy && (fileTable || !row.fileTableOnly)) return row.label;
  }
  return {};
}

// The message goes in unescaped, so it must be fixed text or already escaped.
std::string NoSelectionHTML(std::string_view message) {
  return fmt::format("<div class=\"no-selection\">{}</div>", message);
}

}  // namespace vuzel
