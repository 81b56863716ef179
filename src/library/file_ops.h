// File operations shared by uploads, transfers and the image edits that save new files: a free
// name beside existing ones, copying and moving, and the rules new file and folder names follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "library/replace_file.h"

namespace vuzel {

// A destination that nothing occupies yet; Renamed when a numbered suffix was needed.
struct UniqueDestination {
  std::string Path;
  bool Renamed = false;
};

// `dir`/`name` when free, else the first free "stem_N.ext" (N = 1, 2, ...). A candidate whose query
// fails for a reason other than non-existence counts as taken. Fails only when no candidate within
// kMaxUniqueCandidates is free, or when the queries keep failing, so it can never loop forever.
inline constexpr int kMaxUniqueCandidates = 10'000;
Result<UniqueDestination> GetUniqueDestinationPath(std::string_view dir, std::string_view name);

// Copies a regular file's bytes to `destination` with the source's permission bits (modification
// time not carried over). The bytes go to a hidden temporary file beside the destination first,
// so a failed copy never leaves a partial file under the destination's name.
Status copyFile(const std::string& source, const std::string& destination);
// Renames; across file systems copies and then removes the source. A failed removal leaves the
// file in both places and is reported.
Status moveFile(const std::string& source, const std::string& destination);

// Which checks a new name must pass; every rule also refuses an empty name, the nine forbidden
// characters / \ : ? * " < > | and the control characters (NUL included).
struct NameRules {
  bool refuseDotNames;   // exactly "." or ".."
  bool refuseDoubleDot;  // ".." anywhere
};
inline constexpr NameRules kFileNameRules{.refuseDotNames = true, .refuseDoubleDot = true};
inline constexpr NameRules kFolderRenameRequestRules{.refuseDotNames = false,
                                                     .refuseDoubleDot = true};
inline constexpr NameRules kFolderRenameRules{.refuseDotNames = true, .refuseDoubleDot = false};
inline constexpr NameRules kFolderCreateRules{.refuseDotNames = false, .refuseDoubleDot = true};

// Whether a name (already trimmed) passes the rules.
bool IsAcceptableName(std::string_view name, NameRules rules);
// Whether the name holds one of the nine forbidden characters.
bool HasForbiddenNameChar(std::string_view name);
// Whether the name holds a control character (U+0000 to U+001F, U+007F): a NUL cuts the name short
// at the system call, and the others make names that cannot be shown or typed.
bool HasControlChar(std::string_view name);

inline constexpr std::string_view kBadFileNameMessage =
    "ファイル名に使用できない文字が含まれているか、空です";
inline constexpr std::string_view kBadFolderNameMessage =
    "フォルダ名に使用できない文字が含まれているか、空です";
// The refusal of a name with a control character where no other name message applies.
inline constexpr std::string_view kControlCharNameMessage = "ファイル名に制御文字は使用できません";

// The outcome of moving or copying a folder's images: how many went, how many needed a new name,
// and the failure that stopped the run, if any (what went before it stays done).
struct TransferOutcome {
  int64_t Transferred = 0;
  int64_t Renamed = 0;
  Status Err;
};

}  // namespace vuzel
