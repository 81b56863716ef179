// The file table fragment: a statistics line and one row per file with its actions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/service.h"

namespace vuzel {

struct FileTableView {
  std::string rootName;
  int64_t rootIdx = 0;
  std::string sortBy;
};

// "全 N 件のファイルを表示中（LABEL）", or the capped form; a key without a label reads as name
// order.
std::string FileTableStats(size_t count, std::string_view sortBy);
// The whole fragment for a non-empty list, returned or appended to `out`.
std::string RenderFileTable(const FileTableView& view, const std::vector<FileInfo>& files);
void RenderFileTable(const FileTableView& view, const std::vector<FileInfo>& files,
                     std::string& out);

}  // namespace vuzel
