// The one way image files are written into the user's folders: encode into a hidden temporary file
// beside the target (".<name>.tmp.<nanoseconds>"), make it durable, then rename it over the
// target. The target is never touched before the rename, and the temporary file never outlives a
// failure (a killed process can leave only the hidden file behind).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "media/codec.h"

namespace vuzel {

// The message prefix of each step; the step's cause follows after ": ".
struct ReplaceMessages {
  const char* Create;
  const char* Encode;
  const char* Close;
  const char* Rename;
};

// The messages of the operations that write a new file ("ファイルの確定に失敗しました") and of
// those that replace an existing one ("ファイルの置換に失敗しました").
inline constexpr ReplaceMessages kNewFileMessages = {
    "一時ファイルの作成に失敗しました",
    "画像のエンコードに失敗しました",
    "一時ファイルの保存に失敗しました",
    "ファイルの確定に失敗しました",
};
inline constexpr ReplaceMessages kReplaceFileMessages = {
    "一時ファイルの作成に失敗しました",
    "画像のエンコードに失敗しました",
    "一時ファイルの保存に失敗しました",
    "ファイルの置換に失敗しました",
};

// Runs `encode` into the temporary file and renames the result over `target`.
Status WriteFileReplacing(const std::string& target,
                          const std::function<Status(ImageSink&)>& encode,
                          const ReplaceMessages& messages);

// Nanoseconds since 1970-01-01 UTC (temporary names, answer time stamps).
int64_t UnixNanos();

}  // namespace vuzel
