// Renaming many files of one folder by a pattern: a preview that flags every conflict, and an
// execution in two phases through hidden temporary names (so names can be swapped) that undoes
// itself when a rename fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record_fields.h"

namespace vuzel {

struct BulkRenameOptions {
  std::string Folder;
  std::string Pattern;  // not trimmed
  std::string Replacement;
  bool UseRegex = false;
  bool CaseInsensitive = false;
  bool IncludeExt = false;
  std::string TargetScope;  // "all" (or empty) or "images"
};

struct BulkRenameItem {
  std::string OldName;
  std::string NewName;
  bool Changed = false;
  bool Conflict = false;
  std::string Error;

  static constexpr std::string_view kRecordName = "BulkRenameItem";
  static constexpr auto Fields() {
    using I = BulkRenameItem;
    return std::tuple(Field("OldName", "old_name", &I::OldName),
                      Field("NewName", "new_name", &I::NewName),
                      Field("Changed", "changed", &I::Changed),
                      Field("Conflict", "conflict", &I::Conflict, Omit::kEmpty),
                      Field("Error", "error", &I::Error, Omit::kEmpty));
  }
};

struct BulkRenameResult {
  // Missing (written as null) only for an execution refused before the folder was read.
  std::optional<std::vector<BulkRenameItem>> Items = std::vector<BulkRenameItem>();
  int64_t TotalFiles = 0;
  int64_t ChangedCount = 0;
  int64_t ConflictCount = 0;
  int64_t RenamedCount = 0;

  static constexpr std::string_view kRecordName = "BulkRenameResult";
  static constexpr auto Fields() {
    using R = BulkRenameResult;
    return std::tuple(Field("Items", "items", &R::Items),
                      Field("TotalFiles", "total_files", &R::TotalFiles),
                      Field("ChangedCount", "changed_count", &R::ChangedCount),
                      Field("ConflictCount", "conflict_count", &R::ConflictCount),
                      Field("RenamedCount", "renamed_count", &R::RenamedCount));
  }
};

// The result so far travels with a failure, so the screen can still show it.
struct BulkRenameOutcome {
  BulkRenameResult Result;
  Status Err;
};

// "{nnnn}", "{nnn}", "{nn}", "{n}" replaced by n zero-padded to that width (longest tried first).
std::string expandSequencePlaceholders(std::string_view replacement, int64_t n);
// "$12abc" becomes "${12}abc" so that digits after a group number are text; "$$" stays.
std::string normalizeNumericRegexRefs(std::string_view replacement);
// Why a new name is not acceptable, or empty when it is.
std::string validateBulkRenameTargetName(std::string_view newName);

}  // namespace vuzel
