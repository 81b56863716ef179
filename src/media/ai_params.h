// Parsers of the generation parameters that AI image generators leave in their files: the
// "parameters" text of Stable Diffusion web front-ends, ComfyUI prompt graphs, XMP descriptions
// and JSON objects. They work on text alone, never fail, and pass over what they do not understand.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/record_fields.h"

namespace vuzel {

// The `ai` member of the metadata answer. Values are texts as found in the file, trimmed.
struct AIMetadata {
  bool HasAIMetadata = false;
  std::string Prompt;
  std::string NegativePrompt;
  std::string Parameters;
  std::string Model;
  std::string ModelHash;
  std::string Seed;
  std::string Steps;
  std::string Sampler;
  std::string CFGScale;
  std::string Size;
  std::string Workflow;
  std::map<std::string, std::string> RawText;  // text entries by keyword

  static constexpr std::string_view kRecordName = "AIMetadata";
  static constexpr auto Fields() {
    using A = AIMetadata;
    return std::tuple(Field("HasAIMetadata", "has_ai_metadata", &A::HasAIMetadata),
                      Field("Prompt", "prompt", &A::Prompt, Omit::kEmpty),
                      Field("NegativePrompt", "negative_prompt", &A::NegativePrompt, Omit::kEmpty),
                      Field("Parameters", "parameters", &A::Parameters, Omit::kEmpty),
                      Field("Model", "model", &A::Model, Omit::kEmpty),
                      Field("ModelHash", "model_hash", &A::ModelHash, Omit::kEmpty),
                      Field("Seed", "seed", &A::Seed, Omit::kEmpty),
                      Field("Steps", "steps", &A::Steps, Omit::kEmpty),
                      Field("Sampler", "sampler", &A::Sampler, Omit::kEmpty),
                      Field("CFGScale", "cfg_scale", &A::CFGScale, Omit::kEmpty),
                      Field("Size", "size", &A::Size, Omit::kEmpty),
                      Field("Workflow", "workflow", &A::Workflow, Omit::kEmpty),
                      Field("RawText", "raw_text", &A::RawText, Omit::kEmpty));
  }
};

// The text layout of Stable Diffusion web front-ends: prompt, "Negative prompt: ", and a last
// line of settings beginning "Steps: ".
void parseAIText(std::string_view text, AIMetadata& ai);
// Applies the parameter-pattern table to one settings line.
void parseParamLine(std::string_view line, AIMetadata& ai);
// A ComfyUI prompt graph: the sampler's settings, model and latent size, and the prompts its
// positive and negative inputs lead to (without a sampler, the texts of the CLIPTextEncode nodes
// in the order they are written), each filling only a member that is still empty.
void parseComfyUIPrompt(std::string_view text, AIMetadata& ai);
// Searches an XMP packet for a description, user comment or parameters element.
void parseXMPForAI(std::string_view xmp, AIMetadata& ai);
// The trimmed text of the first rdf:li element, empty when there is none.
std::string extractTextFromRDF(std::string_view text);
// Reads a generator's JSON object; false (and nothing changed) when the text is not one.
bool parseJSONAIMetadata(std::string_view text, AIMetadata& ai);

// A generation text from a text entry, an XMP element or an EXIF user comment: a JSON object goes
// to the JSON reader, anything else to the text-layout parser. With fillOnly the text only fills
// members that are still empty (a generator's second description of the same image).
void parseGenerationText(std::string_view text, AIMetadata& ai, bool fillOnly = false);

// Copies the prompt, negative prompt, settings and workflow that `dst` still lacks from `src`;
// parameters stay with the text that came first.
void fillEmptyAIMembers(AIMetadata& dst, const AIMetadata& src);

// Replaces HTML character references and entities with the characters they stand for.
std::string decodeHTMLEntities(std::string_view s);

}  // namespace vuzel
