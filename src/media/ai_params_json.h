// What the parsers of JSON-written generation parameters share: the text of a setting's value and
// the reading of a parsed ComfyUI prompt graph.
#pragma once

#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "base/json_reader.h"
#include "media/ai_params.h"

namespace vuzel {

// The text of a value that stands for a setting: a string trimmed (possibly empty), a number in
// its shortest exact form (integers exactly, so 64-bit seeds survive); nullopt for other kinds.
std::optional<std::string> jsonSettingText(const json::Value& v);

// True when one of the object's members is a node: an object with a class_type text.
bool isComfyUIGraph(const boost::json::object& graph);

// A parsed ComfyUI prompt graph into `ai`: the sampler's settings, model and latent size, and the
// prompts that its positive and negative inputs lead to, each only where the member is empty.
// Without a sampler, or when no text is found that way, the prompts are the texts of the
// CLIPTextEncode nodes in the order they are written.
void readComfyUIGraph(const boost::json::object& graph, AIMetadata& ai);

}  // namespace vuzel
