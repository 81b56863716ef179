// The desktop's recycle bin: moving a file or folder into it, how full it is, emptying it.
// One platform file implements the three platform operations (trash_freedesktop.cpp: the
// freedesktop.org Trash standard); the checks and texts around them are shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record_fields.h"

namespace vuzel {

struct TrashStats {
  int64_t ItemCount = 0;
  int64_t SizeBytes = 0;
  std::string FormattedSize;
  bool PermissionRequired = false;
  std::string OS;
  std::string Message;

  static constexpr std::string_view kRecordName = "TrashStats";
  static constexpr auto Fields() {
    using S = TrashStats;
    return std::tuple(
        Field("ItemCount", "item_count", &S::ItemCount),
        Field("SizeBytes", "size_bytes", &S::SizeBytes),
        Field("FormattedSize", "formatted_size", &S::FormattedSize),
        Field("PermissionRequired", "permission_required", &S::PermissionRequired, Omit::kEmpty),
        Field("OS", "os", &S::OS), Field("Message", "message", &S::Message, Omit::kEmpty));
  }
};

// Moves a file or a folder (as one item) to the recycle bin. A relative path is taken against
// the working directory. The root of the file system, an empty path and a missing target are
// refused.
Status MoveToTrash(std::string_view path);
// How many items the recycle bin holds and their total size.
Result<TrashStats> GetTrashStats();
// Removes every item from the recycle bin; an empty one is left alone.
Status EmptyTrash();

// "512 B", "1.5 KB", ... "3.0 PB".
std::string FormatBytes(int64_t n);

namespace trash_platform {

// The platform's parts, given a cleaned absolute path that exists and holds no NUL byte.
Status MoveToTrash(const std::string& absPath);
Result<TrashStats> Stats();
Status Empty();

}  // namespace trash_platform

}  // namespace vuzel
