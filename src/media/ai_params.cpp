/*
 * Turns the text that image generators store with a picture into AIMetadata members.
 * parseGenerationText takes one text as it is, while parseXMPForAI first digs one out of XML
 * elements; both offer a text in braces to parseJSONAIMetadata and hand it to parseAIText when
 * that reader declines. parseAIText separates the prompts and passes the settings line to
 * parseParamLine, which runs a table of regular expressions over it. Results go straight into the
 * caller's object, so a fill-only call works through a scratch object and fillEmptyAIMembers.
 */
#include "media/ai_params.h"

#include <array>
#include <memory>

#include <re2/re2.h>

#include "base/strings.h"

namespace vuzel {

namespace {

struct ParamPattern {
  std::string_view key;
  std::string_view pattern;
  std::string AIMetadata::*member;
};

// Each value runs up to the next comma. Because the colon must follow the name directly, the Model
// pattern does not match "Model hash: abc". The regex array is built by index from these rows, so
// its size of 7 must change along with this one.
constexpr std::array<ParamPattern, 7> kParamPatterns = {{
    {"steps", R"(Steps:\s*([^,]+))", &AIMetadata::Steps},
    {"sampler", R"(Sampler:\s*([^,]+))", &AIMetadata::Sampler},
    {"cfg_scale", R"(CFG scale:\s*([^,]+))", &AIMetadata::CFGScale},
    {"seed", R"(Seed:\s*([^,]+))", &AIMetadata::Seed},
    {"size", R"(Size:\s*([^,]+))", &AIMetadata::Size},
    {"model_hash", R"(Model hash:\s*([^,]+))", &AIMetadata::ModelHash},
    {"model", R"(Model:\s*([^,]+))", &AIMetadata::Model},
}};

// Compiled once, read-only afterwards. Latin-1 mode makes [^,] match byte by byte, so text that
// is not valid UTF-8 is captured whole instead of ending the match.
const std::array<std::unique_ptr<RE2>, 7>& paramRegexes() {
  static const std::array<std::unique_ptr<RE2>, 7> table = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    // RE2 objects can be neither copied nor moved, hence the pointers.
    std::array<std::unique_ptr<RE2>, 7> out;
    for (size_t i = 0; i < kParamPatterns.size(); ++i) {
      out[i] = std::make_unique<RE2>(
          re2::StringPiece(kParamPatterns[i].pattern.data(), kParamPatterns[i].pattern.size()),
          opts);
    }
    return out;
  }();
  return table;
}

constexpr std::string_view kStepsPrefix = "Steps: ";
constexpr std::string_view kNegativeMarker = "Negative prompt: ";

// The element content between <name ...> and </name>, trimmed; empty when any part is missing.
std::string_view xmpElementContent(std::string_view xmp, std::string_view name) {
  // The tag is left unclosed so that attributes may follow the name; the content starts after the
  // next '>'.
  const std::string open = "<" + std::string(name);
  const size_t start = xmp.find(open);
  if (start == std::string_view::npos) return {};
  const size_t gt = xmp.find('>', start);
  if (gt == std::string_view::npos) return {};
  const std::string close = "</" + std::string(name) + ">";
  const size_t end = xmp.find(close, gt + 1);
  if (end == std::string_view::npos) return {};
  return TrimSpace(xmp.substr(gt + 1, end - gt - 1));
}

bool looksLikeJSONObject(std::string_view t) {
  return !t.empty() && t.front() == '{' && t.back() == '}';
}

}  // namespace

void fillEmptyAIMembers(AIMetadata& dst, const AIMetadata& src) {
  for (std::string AIMetadata::*m :
       {&AIMetadata::Prompt, &AIMetadata::NegativePrompt, &AIMetadata::Model,
        &AIMetadata::ModelHash, &AIMetadata::Seed, &AIMetadata::Steps, &AIMetadata::Sampler,
        &AIMetadata::CFGScale, &AIMetadata::Size, &AIMetadata::Workflow}) {
    if ((dst.*m).empty()) dst.*m = src.*m;
  }
  // Or-ed, so a dst that is already marked stays marked when src holds nothing.
  dst.HasAIMetadata = dst.HasAIMetadata || src.HasAIMetadata;
}

void parseParamLine(std::string_view line, AIMetadata& ai) {
  const auto& regexes = paramRegexes();
  const re2::StringPiece input(line.data(), line.size());
  for (size_t i = 0; i < kParamPatterns.size(); ++i) {
    re2::StringPiece value;
    // A setting that the line lacks leaves its member as it was.
    if (RE2::PartialMatch(input, *regexes[i], &value)) {
      ai.*kParamPatterns[i].member =
          std::string(TrimSpace(std::string_view(value.data(), value.size())));
    }
  }
}

void parseAIText(std::string_view text, AIMetadata& ai) {
  const std::string_view t = TrimSpace(text);
  if (t.empty()) return;
  ai.HasAIMetadata = true;
  ai.Parameters = std::string(t);

  // The settings line is the last line that begins with "Steps: "; it and what follows are no
  // part of the prompts.
  std::string_view kept = t;
  size_t lineEnd = t.size();
  for (;;) {
    // At lineEnd 0, lineEnd - 1 would wrap to npos and rfind would start again from the end of the
    // text.
    const size_t nl = lineEnd == 0 ? std::string_view::npos : t.rfind('\n', lineEnd - 1);
    const size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = TrimSpace(t.substr(lineStart, lineEnd - lineStart));
    if (HasPrefix(line, kStepsPrefix)) {
      parseParamLine(line, ai);
      // Drops the newline before the settings line too: in "a\nSteps: 20" lineStart is 2 and kept
      // becomes "a".
      kept = t.substr(0, lineStart == 0 ? 0 : lineStart - 1);
      break;
    }
    if (nl == std::string_view::npos) break;
    lineEnd = nl;
  }

  kept = TrimSpace(kept);
  const size_t neg = kept.find(kNegativeMarker);
  if (neg != std::string_view::npos) {
    ai.Prompt = std::string(TrimSpace(kept.substr(0, neg)));
    ai.NegativePrompt = std::string(TrimSpace(kept.substr(neg + kNegativeMarker.size())));
  } else {
    ai.Prompt = std::string(kept);
  }
}

std::string extractTextFromRDF(std::string_view text) {
  const size_t li = text.find("<rdf:li");
  if (li == std::string_view::npos) return {};
  const size_t gt = text.find('>', li);
  if (gt == std::string_view::npos) return {};
  const size_t end = text.find("</rdf:li>", gt + 1);
  if (end == std::string_view::npos) return {};
  return std::string(TrimSpace(text.substr(gt + 1, end - gt - 1)));
}

void parseXMPForAI(std::string_view xmp, AIMetadata& ai) {
  constexpr std::string_view kNames[] = {"dc:description", "UserComment", "parameters",
                                         "exif:UserComment"};
  for (std::string_view name : kNames) {
    const std::string_view content = xmpElementContent(xmp, name);
    if (content.empty()) continue;
    std::string value = extractTextFromRDF(content);
    if (value.empty()) value = std::string(content);
    // Decoding waits until the tags have been searched, so an escaped "&lt;/rdf:li&gt;" inside the
    // text cannot end the element early. It can bring out new white space, as from "&#10;", hence
    // the second trim.
    const std::string decoded = std::string(TrimSpace(decodeHTMLEntities(value)));
    if (decoded.empty()) continue;
    if (looksLikeJSONObject(decoded) && parseJSONAIMetadata(decoded, ai)) return;
    parseAIText(decoded, ai);
    return;
  }
}

void parseGenerationText(std::string_view text, AIMetadata& ai, bool fillOnly) {
  const std::string_view t = TrimSpace(text);
  if (fillOnly) {
    // parseAIText overwrites the prompts, so the text is read into an empty object first; the
    // inner call passes false, which ends the recursion after one level.
    AIMetadata extra;
    parseGenerationText(t, extra, false);
    fillEmptyAIMembers(ai, extra);
    return;
  }
  if (looksLikeJSONObject(t) && parseJSONAIMetadata(t, ai)) return;
  parseAIText(t, ai);
}

}  // namespace vuzel
