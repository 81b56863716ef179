// Path steps shared by the image edits.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// The lower-cased extension of a path (from the last "." after the last separator); refused with
// "未対応の画像形式です: <ext>" unless it is an image extension.
Result<std::string> EditableImageExtension(std::string_view path);

// A file name without its extension (the extension runs from the last ".").
std::string_view NameStem(std::string_view name);

// `path` relative to the root, "/"-separated.
Result<std::string> RelativeToRoot(const std::string& rootDir, const std::string& path);
// The same with a failure reading "相対パスの計算に失敗しました: <cause>".
Result<std::string> OutputRelativePath(const std::string& rootDir, const std::string& path);

}  // namespace vuzel
