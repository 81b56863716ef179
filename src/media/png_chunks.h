// The PNG chunk walk for metadata (text entries, eXIf, IHDR), and the dispatch of text entries
// to the generation-parameter parsers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "media/metadata.h"

namespace vuzel {

// Stores one text entry in raw_text and hands it to the parser its keyword calls for.
void handlePNGTextChunk(std::string_view keyword, std::string_view text,
                        ImageMetadataResult& result);

// Inflates a zlib stream of at most `limit` output bytes. nullopt when the stream header cannot be
// read or the output would exceed the limit; a stream damaged part-way yields what was inflated
// before the damage.
std::optional<std::string> inflateZlib(std::string_view data, size_t limit);

}  // namespace vuzel
