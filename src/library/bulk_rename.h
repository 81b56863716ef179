// Renaming many files of one folder by a pattern: a preview that flags every conflict, and an
// execution in two phases through hidden temporary names (so names can be swapped) that undoes
// itself when a rename fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel {

class JsonWriter;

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
  bool Conflict = false;  // left out of the JSON when false
  std::string Error;      // left out of the JSON when empty
};

struct BulkRenameResult {
  std::vector<BulkRenameItem> Items;
  bool ItemsNull = false;  // written as null (an execution refused before reading the folder)
  int64_t TotalFiles = 0;
  int64_t ChangedCount = 0;
  int64_t ConflictCount = 0;
  int64_t RenamedCount = 0;
};

// The result so far travels with a failure, so the screen can still show it.
struct BulkRenameOutcome {
  BulkRenameResult Result;
  Status Err;
};

void WriteJson(JsonWriter& w, const BulkRenameItem& item);
void WriteJson(JsonWriter& w, const BulkRenameResult& result);

// "{nnnn}", "{nnn}", "{nn}", "{n}" replaced by n zero-padded to that width (longest tried first).
std::string expandSequencePlaceholders(std::string_view replacement, int64_t n);
// "$12abc" becomes "${12}abc" so that digits after a group number are text; "$$" stays.
std::string normalizeNumericRegexRefs(std::string_view replacement);
// Why a new name is not acceptable, or empty when it is.
std::string validateBulkRenameTargetName(std::string_view newName);

}  // namespace vuzel
