// Opening the user's default browser on a URL.
#pragma once

#include <string>

namespace vuzel {

// Starts the desktop's URL opener (xdg-open) on `url` and returns at once; output is discarded
// and failures (no opener installed, no desktop) go unnoticed.
void OpenBrowser(const std::string& url);

}  // namespace vuzel
