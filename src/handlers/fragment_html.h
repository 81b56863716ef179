// Pieces shared by the HTML fragments of the browsing views: indented lines, dates in local time,
// file URLs and sort labels.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vuzel {

// Appends `depth` tabs, `text` and a line feed: each piece of a fragment is one such line.
void AppendLine(std::string& out, int depth, std::string_view text);

// "2024/03/05 09:07" (grid, dateSep '/') or "2024-03-05 09:07" (table, dateSep '-'), local time.
std::string FormatLocalMinute(std::chrono::system_clock::time_point t, char dateSep);

// "/images/ROOT/IDX/REL" with the root name and the relative path URL-path-escaped.
std::string FileURL(std::string_view rootName, int64_t rootIdx, std::string_view relPath);

// The label of a sort key in the statistics line; empty for a key without one. Size keys have a
// label only in the file table.
std::string_view SortLabel(std::string_view sortBy, bool fileTable);

// The fragment shown instead of a listing.
std::string NoSelectionHTML(std::string_view message);

}  // namespace vuzel
