// The JSON reader of generation parameters: the common lookups, extended to the shapes that
// JSON-writing generators use (SwarmUI's nested "sui_image_params", NovelAI's JSON text inside a
// "Comment" string, InvokeAI's model object, width and height instead of a size text, ComfyUI's
// prompt graph and workflow as members of one object).
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/strings.h"
#include "media/ai_params_json.h"

namespace vuzel {

namespace {

using Object = boost::json::object;

// A key, or a key whose value is an object and one of its members ("model" -> "name").
struct Key {
  std::string_view name;
  // An empty member asks for the value of name itself; otherwise that value must be an object and
  // the text comes from its member.
  std::string_view member = {};
};

// A whole number is written without a fraction, so 20.0 becomes "20". For the rest, to_chars first
// gives the scientific form, and its exponent decides the notation: 7.5 gives 7.5e+00, exponent 0,
// and is written as 7.5, while 0.00001 gives exponent -5 and stays 1e-05. Infinity and NaN give an
// empty text.
std::string formatDouble(double v) {
  if (!std::isfinite(v)) return {};
  if (v == std::trunc(v)) {
    // The bound lies just below 2^63, about 9.223e18, because casting a double outside the range
    // of int64_t is undefined. A larger whole number such as 1e19 is printed in full by the next
    // line.
    if (std::fabs(v) < 9.2e18) return fmt::format("{}", static_cast<int64_t>(v));
    return fmt::format("{:.0f}", v);
  }
  // Shortest round-trip digits; exponent notation below 1e-4 and from 1e6 up, as %g chooses.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  // stoi accepts the sign and the leading zeros that to_chars writes, so "+06" gives 6.
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Gathers the objects in which a setting may stand and searches them in order: the root,
// sui_image_params, a Comment that is an object, and last the objects parsed from Comment text.
// The sources are plain pointers into the root or into nested_, so the root must outlive the
// lookup.
class Lookup {
 public:
  explicit Lookup(const Object& root) {
    sources_.push_back(&root);
    if (const json::Value* p = root.if_contains("sui_image_params"); p && p->is_object()) {
      sources_.push_back(&p->get_object());
    }
    for (std::string_view name : {"Comment", "comment"}) {
      const json::Value* c = root.if_contains(name);
      if (c == nullptr) continue;
      if (c->is_object()) {
        sources_.push_back(&c->get_object());
      } else if (c->is_string()) {
        Result<json::Value> inner = json::Parse(std::string_view(c->get_string()));
        // A comment that is not JSON, or is JSON of another kind, is passed over without an error.
        if (inner.ok() && inner->is_object()) {
          nested_.push_back(std::move(inner).value());
        }
      }
    }
    // These pointers are taken only after the loop, since a push_back that grows nested_ moves its
    // values and would leave earlier pointers dangling.
    for (const json::Value& v : nested_) sources_.push_back(&v.get_object());
  }

  // The text of the first key present with a usable value, searching the object itself before the
  // nested ones; empty when none is.
  std::string operator()(std::initializer_list<Key> keys) const {
    for (const Object* src : sources_) {
      for (const Key& k : keys) {
        const json::Value* v = src->if_contains(k.name);
        if (v == nullptr) continue;
        if (!k.member.empty()) {
          if (!v->is_object()) continue;
          v = v->get_object().if_contains(k.member);
          if (v == nullptr) continue;
        }
        if (std::optional<std::string> t = jsonSettingText(*v)) return std::move(*t);
      }
    }
    return {};
  }

 private:
  std::vector<const Object*> sources_;
  std::vector<json::Value> nested_;
};

// Fooocus writes its size as "(1024, 1024)".
std::string sizeFromResolution(std::string_view s) {
  s = TrimSpace(s);
  // The length is tested first because front and back are undefined on an empty view.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return {};
  s = s.substr(1, s.size() - 2);
  const size_t comma = s.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string_view w = TrimSpace(s.substr(0, comma));
  // Everything after the first comma belongs to the height, so "(1, 2, 3)" leaves "2, 3", which
  // the digit test refuses.
  const std::string_view h = TrimSpace(s.substr(comma + 1));
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(w) || !digits(h)) return {};
  return fmt::format("{}x{}", w, h);
}

// The first value found stays: later calls fill gaps but never replace a text that is already
// there.
void setIfEmpty(std::string& member, std::string value) {
  if (!value.empty() && member.empty()) member = std::move(value);
}

// Compact JSON text of a parsed value (nested no deeper than the parser allows).
void writeValue(JsonWriter& j, const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      j.Null();
      break;
    case boost::json::kind::bool_:
      j.Bool(v.get_bool());
      break;
    case boost::json::kind::int64:
      j.Int(v.get_int64());
      break;
    case boost::json::kind::uint64:
      j.Uint(v.get_uint64());
      break;
    case boost::json::kind::double_:
      j.Double(v.get_double());
      break;
    case boost::json::kind::string:
      j.String(v.get_string());
      break;
    case boost::json::kind::array:
      j.BeginArray();
      for (const json::Value& item : v.get_array()) writeValue(j, item);
      j.EndArray();
      break;
    case boost::json::kind::object:
      j.BeginObject();
      // A Boost.JSON object iterates in insertion order, so the members keep the order of the
      // source text.
      for (const auto& member : v.get_object()) {
        j.Key(member.key());
        writeValue(j, member.value());
      }
      j.EndObject();
      break;
  }
}

// The prompt graph of a ComfyUI save node's {"prompt": graph, "workflow": workflow} object; the
// graph may also be JSON text. Null when "prompt" holds no graph.
const Object* comfyUIGraphOf(const Object& root, json::Value& holder) {
  const json::Value* p = root.if_contains("prompt");
  if (p == nullptr) return nullptr;
  // The returned pointer leads into root here and into holder at the end, so both must live as
  // long as the graph is used.
  if (p->is_object()) return isComfyUIGraph(p->get_object()) ? &p->get_object() : nullptr;
  if (!p->is_string()) return nullptr;
  const std::string_view t = TrimSpace(std::string_view(p->get_string()));
  // This cheap test keeps an ordinary prompt in words from being parsed as JSON.
  if (t.empty() || t.front() != '{') return nullptr;
  Result<json::Value> parsed = json::Parse(t);
  if (!parsed.ok() || !parsed->is_object() || !isComfyUIGraph(parsed->get_object())) {
    return nullptr;
  }
  // The value moves to the caller's holder before the pointer is taken, as parsed dies with this
  // call.
  holder = std::move(parsed).value();
  return &holder.get_object();
}

}  // namespace

std::optional<std::string> jsonSettingText(const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(TrimSpace(std::string_view(v.get_string())));
    case boost::json::kind::int64:
      return fmt::format("{}", v.get_int64());
    // The parser uses this kind only for integers above the int64 range, so a seed such as
    // 18446744073709551615 keeps all its digits.
    case boost::json::kind::uint64:
      return fmt::format("{}", v.get_uint64());
    case boost::json::kind::double_:
      return formatDouble(v.get_double());
    default:
      return std::nullopt;
  }
}

// Returns false, with ai untouched, unless the text is a JSON object. A ComfyUI graph is tried
// first and ends the work; otherwise the settings are looked up one by one by their known key
// names.
bool parseJSONAIMetadata(std::string_view text, AIMetadata& ai) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  const Object& root = parsed->get_object();
  ai.HasAIMetadata = true;
  ai.Parameters = std::string(text);

  // Declared outside the if because graph may point into it.
  json::Value graphHolder;
  if (const Object* graph = comfyUIGraphOf(root, graphHolder)) {
    readComfyUIGraph(*graph, ai);
    if (const json::Value* w = root.if_contains("workflow")) {
      if (w->is_string()) {
        setIfEmpty(ai.Workflow, std::string(TrimSpace(std::string_view(w->get_string()))));
      } else if (w->is_object()) {
        JsonWriter j;
        writeValue(j, *w);
        setIfEmpty(ai.Workflow, j.str());
      }
    }
    // The key lookups below are skipped, since "prompt" holds a graph here and no words.
    return true;
  }

  const Lookup lookup(root);
  std::string prompt = lookup({{"prompt"}, {"Prompt"}, {"positive_prompt"}, {"positivePrompt"}});
  std::string negative = lookup({{"negative_prompt"},
                                 {"negativePrompt"},
                                 {"NegativePrompt"},
                                 {"uc"},
                                 {"negative_prompt:"},
                                 {"Negative"},
                                 {"negativeprompt"},
                                 {"negative"}});
  // Either marker means that the prompt string carries a whole parameter text, so parseAIText
  // splits it and the lookups below fill only the members it left empty.
  if (prompt.find("Steps: ") == std::string::npos &&
      prompt.find("Negative prompt: ") == std::string::npos) {
    if (!prompt.empty()) ai.Prompt = std::move(prompt);
    if (!negative.empty()) ai.NegativePrompt = std::move(negative);
  } else {
    parseAIText(prompt, ai);
  }

  setIfEmpty(ai.Steps, lookup({{"steps"}, {"Steps"}}));
  setIfEmpty(ai.Sampler, lookup({{"sampler"}, {"Sampler"}, {"sampler_name"}, {"scheduler"}}));
  setIfEmpty(ai.CFGScale, lookup({{"cfg_scale"},
                                  {"cfgScale"},
                                  {"CFG scale"},
                                  {"scale"},
                                  {"cfgscale"},
                                  {"cfg"},
                                  {"guidance_scale"}}));
  setIfEmpty(ai.Seed, lookup({{"seed"}, {"Seed"}}));
  std::string size = lookup({{"size"}, {"Size"}});
  // A size text wins over separate sides, and "resolution" comes last. Width 832 and height 1216
  // give "832x1216"; one side alone gives nothing.
  if (size.empty()) {
    const std::string w = lookup({{"width"}, {"Width"}});
    const std::string h = lookup({{"height"}, {"Height"}});
    if (!w.empty() && !h.empty()) size = fmt::format("{}x{}", w, h);
  }
  if (size.empty()) size = sizeFromResolution(lookup({{"resolution"}}));
  setIfEmpty(ai.Size, std::move(size));
  // When "model" is an object, its plain key yields no text and the search goes on to its "name"
  // and "model_name" members.
  setIfEmpty(ai.Model, lookup({{"model"},
                               {"Model"},
                               {"model_name"},
                               {"base_model"},
                               {"model", "name"},
                               {"model", "model_name"}}));
  setIfEmpty(
      ai.ModelHash,
      lookup(
          {{"model_hash"}, {"modelHash"}, {"Model hash"}, {"base_model_hash"}, {"model", "hash"}}));
  return true;
}

}  // namespace vuzel
