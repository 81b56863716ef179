// What kind of file a name denotes: the image extensions of the grid and the category table of
// the file table.
#pragma once

#include <string_view>

namespace vuzel {

struct FileCategory {
  std::string_view category;
  std::string_view icon;
};

// The extension of a path: from the last "." to the end, dot included, unless a "/" or "\"
// follows that dot; otherwise empty. Not lower-cased.
std::string_view PathExtension(std::string_view path);
// Whether a lower-cased extension is one of the image grid's (".webp", ".png", ".jpg", ".jpeg",
// ".gif").
bool IsImageExtension(std::string_view lowerExt);
// Category and icon of a lower-cased extension (exact match; everything else is "other").
FileCategory DetectFileCategory(std::string_view lowerExt);

}  // namespace vuzel
