// The playlist index list as users type it: any text must give a value or a message, and a
// value must be in yt-dlp's form (digits, ":" and ",").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloads/playlist_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view items(reinterpret_cast<const char*>(data), size);
  vuzel::Result<std::string> chosen =
      vuzel::buildPlaylistItemsSpec("custom", std::nullopt, std::nullopt, items);
  if (chosen.ok() && chosen->find_first_not_of("0123456789:,") != std::string::npos) std::abort();
  return 0;
}
