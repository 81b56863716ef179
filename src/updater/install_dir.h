// The install folder (the running executable's folder) and the removal of an earlier update's
// leftovers from it.
#pragma once

#include <string>

#include "base/error.h"

namespace vuzel {

Result<std::string> DetectInstallDir();
// Clears what an unfinished deployment left in `dir` (the install folder when empty), as named by
// its record and nothing else: for each recorded NAME, NAME.new goes, and NAME.old goes too unless
// NAME itself is missing (the swap was cut short), in which case NAME.old is put back as NAME.
// Then the record goes. No record: nothing to do. Deletion failures are ignored; a record that
// cannot be read is not.
Status CleanupOldFiles(const std::string& dir);

}  // namespace vuzel
