// Where the front-end files live: searched at run time so that a changed front-end shows at once.
#pragma once

#include <string>

namespace vuzel {

// The directory holding the front-end (index.html, settings.html, login.html and their assets).
std::string GetStaticDir();

}  // namespace vuzel
