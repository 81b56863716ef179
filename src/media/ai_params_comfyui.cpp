// The ComfyUI prompt graph: node id -> {"class_type": ..., "inputs": {...}}, where an input holds
// either a value or a link ["node id", output slot] to the node that makes it. The settings are
// read from the sampler node; the prompts are the texts its conditioning inputs come from.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "media/ai_params_json.h"

namespace vuzel {

namespace {

using Object = boost::json::object;

// Bounds for graphs that link in circles or chain far: links followed for one value, nodes looked
// at by one walk, sampler candidates compared.
constexpr size_t kMaxHops = 64;
constexpr size_t kMaxVisits = 4096;
constexpr size_t kMaxSamplers = 64;

constexpr std::string_view kSamplerClasses[] = {"KSampler", "KSamplerAdvanced", "SamplerCustom",
                                                "SamplerCustomAdvanced"};
// Other nodes count as samplers when they take prompts and one of these settings.
constexpr std::string_view kSettingInputs[] = {"seed", "noise_seed", "steps", "cfg",
                                               "sampler_name"};
// SamplerCustomAdvanced takes its settings from the nodes behind these inputs (RandomNoise,
// CFGGuider or BasicGuider, KSamplerSelect, a scheduler); SamplerCustom its sampler and steps.
constexpr std::string_view kSamplerParts[] = {"guider", "noise", "sampler", "sigmas"};
// Prompt texts of the encoders (CLIPTextEncode, the SDXL and Flux encoders), main text first.
constexpr std::string_view kTextInputs[] = {"text",   "text_g", "t5xxl",
                                            "text_l", "clip_l", "prompt"};
// Where a linked value node (primitives, seed and text nodes) keeps its value.
constexpr std::string_view kValueInputs[] = {"value", "text", "string", "int", "float", "seed"};
// Conditioning that carries no text on.
constexpr std::string_view kNoTextClasses[] = {"ConditioningZeroOut"};
constexpr std::string_view kModelNameInputs[] = {"ckpt_name", "unet_name"};
// Inputs along which a latent arrives from where its size was set.
constexpr std::string_view kLatentInputs[] = {"samples", "latent_image", "latent",
                                              "pixels",  "image",        "images"};

template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

struct Link {
  std::string id;
  int64_t slot = 0;
};

std::optional<Link> asLink(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  const auto& a = v.get_array();
  if (a.size() != 2) return std::nullopt;
  Link link;
  if (a[0].is_string()) {
    link.id = std::string(a[0].get_string());
  } else if (a[0].is_int64()) {
    link.id = fmt::format("{}", a[0].get_int64());
  } else if (a[0].is_uint64()) {
    link.id = fmt::format("{}", a[0].get_uint64());
  } else {
    return std::nullopt;
  }
  if (a[1].is_int64()) {
    link.slot = a[1].get_int64();
  } else if (!a[1].is_uint64()) {
    return std::nullopt;
  }
  return link;
}

const Object* inputsOf(const Object& node) {
  const json::Value* in = node.if_contains("inputs");
  return in != nullptr && in->is_object() ? &in->get_object() : nullptr;
}

const json::Value* inputOf(const Object& node, std::string_view name) {
  const Object* in = inputsOf(node);
  return in == nullptr ? nullptr : in->if_contains(name);
}

std::string_view classOf(const Object& node) {
  const json::Value* c = node.if_contains("class_type");
  return c != nullptr && c->is_string() ? std::string_view(c->get_string()) : std::string_view();
}

bool isSampler(const Object& node) {
  if (contains(kSamplerClasses, classOf(node))) return true;
  const Object* in = inputsOf(node);
  if (in == nullptr || !in->contains("positive") || !in->contains("negative")) return false;
  return std::any_of(std::begin(kSettingInputs), std::end(kSettingInputs),
                     [&](std::string_view s) { return in->contains(s); });
}

class Graph {
 public:
  explicit Graph(const Object& nodes) : nodes_(nodes) {}

  const Object* Node(std::string_view id) const {
    const json::Value* n = nodes_.if_contains(id);
    return n != nullptr && n->is_object() ? &n->get_object() : nullptr;
  }

  // The node an input links to; null when the input is a value or the node is missing.
  const Object* Linked(const Object& node, std::string_view name, int64_t* slot = nullptr) const {
    const json::Value* v = inputOf(node, name);
    if (v == nullptr) return nullptr;
    std::optional<Link> link = asLink(*v);
    if (!link) return nullptr;
    if (slot != nullptr) *slot = link->slot;
    return Node(link->id);
  }

  // The text of an input's value, following links to the node that holds it: there the input of
  // the same name, else a value input. Empty when no value is found.
  std::string Text(const Object& node, std::string_view name) const {
    const json::Value* v = inputOf(node, name);
    for (size_t hop = 0; v != nullptr && hop < kMaxHops; ++hop) {
      std::optional<Link> link = asLink(*v);
      if (!link) {
        std::optional<std::string> t = jsonSettingText(*v);
        return t ? std::move(*t) : std::string();
      }
      const Object* next = Node(link->id);
      if (next == nullptr) return {};
      v = inputOf(*next, name);
      for (size_t i = 0; v == nullptr && i < std::size(kValueInputs); ++i) {
        v = inputOf(*next, kValueInputs[i]);
      }
    }
    return {};
  }

  // The sampler whose settings describe the image: of several, the first that no other sampler
  // feeds (the first pass of a two-pass graph, not its upscaling or detailing pass).
  const Object* MainSampler() const {
    std::vector<const Object*> samplers;
    for (const auto& member : nodes_) {
      if (!member.value().is_object()) continue;
      const Object& node = member.value().get_object();
      if (isSampler(node)) samplers.push_back(&node);
      if (samplers.size() == kMaxSamplers) break;
    }
    if (samplers.size() <= 1) return samplers.empty() ? nullptr : samplers.front();
    for (const Object* s : samplers) {
      if (!fedByOtherSampler(*s)) return s;
    }
    return samplers.front();
  }

  // The sampler and the nodes it takes settings from, in the order they are searched.
  std::vector<const Object*> SamplerNodes(const Object& sampler) const {
    std::vector<const Object*> out = {&sampler};
    for (std::string_view part : kSamplerParts) {
      if (const Object* n = Linked(sampler, part)) out.push_back(n);
    }
    return out;
  }

  // The first non-empty value of the named inputs on the sampler's nodes.
  std::string Setting(const std::vector<const Object*>& sampler,
                      std::initializer_list<std::string_view> names) const {
    for (const Object* node : sampler) {
      for (std::string_view name : names) {
        std::string t = Text(*node, name);
        if (!t.empty()) return t;
      }
    }
    return {};
  }

  // The text that a conditioning input of the sampler comes from; `side` is "positive" or
  // "negative".
  std::string Prompt(const std::vector<const Object*>& sampler,
                     std::initializer_list<std::string_view> inputs, std::string_view side) const {
    for (const Object* node : sampler) {
      for (std::string_view name : inputs) {
        int64_t slot = 0;
        if (const Object* from = Linked(*node, name, &slot)) return traceText(*from, slot, side);
      }
    }
    return {};
  }

  // The checkpoint behind the sampler's model input, through LoRA and patch nodes; failing that,
  // the first checkpoint loader of the graph.
  std::string Model(const std::vector<const Object*>& sampler) const {
    const Object* node = nullptr;
    for (size_t i = 0; node == nullptr && i < sampler.size(); ++i) {
      node = Linked(*sampler[i], "model");
    }
    for (size_t hop = 0; node != nullptr && hop < kMaxHops; ++hop) {
      for (std::string_view name : kModelNameInputs) {
        std::string t = Text(*node, name);
        if (!t.empty()) return t;
      }
      node = Linked(*node, "model");
    }
    for (const auto& member : nodes_) {
      if (!member.value().is_object()) continue;
      std::string t = Text(member.value().get_object(), "ckpt_name");
      if (!t.empty()) return t;
    }
    return {};
  }

  // "WxH" of the node that set the size of the sampler's latent.
  std::string LatentSize(const std::vector<const Object*>& sampler) const {
    const Object* node = nullptr;
    for (size_t i = 0; node == nullptr && i < sampler.size(); ++i) {
      node = Linked(*sampler[i], "latent_image");
    }
    for (size_t hop = 0; node != nullptr && hop < kMaxHops; ++hop) {
      const std::string w = Text(*node, "width");
      const std::string h = Text(*node, "height");
      if (!w.empty() && !h.empty()) return fmt::format("{}x{}", w, h);
      const Object* from = nullptr;
      for (size_t i = 0; from == nullptr && i < std::size(kLatentInputs); ++i) {
        from = Linked(*node, kLatentInputs[i]);
      }
      node = from;
    }
    return {};
  }

 private:
  // The link inputs of a node, in their order.
  std::vector<std::pair<const Object*, int64_t>> links(const Object& node) const {
    std::vector<std::pair<const Object*, int64_t>> out;
    if (const Object* in = inputsOf(node)) {
      for (const auto& input : *in) {
        std::optional<Link> link = asLink(input.value());
        if (!link) continue;
        if (const Object* n = Node(link->id)) out.emplace_back(n, link->slot);
      }
    }
    return out;
  }

  bool fedByOtherSampler(const Object& sampler) const {
    std::unordered_set<const Object*> seen = {&sampler};
    std::vector<const Object*> stack = {&sampler};
    while (!stack.empty() && seen.size() < kMaxVisits) {
      const Object* node = stack.back();
      stack.pop_back();
      for (const auto& [next, slot] : links(*node)) {
        if (!seen.insert(next).second) continue;
        if (isSampler(*next)) return true;
        stack.push_back(next);
      }
    }
    return false;
  }

  // Depth first, inputs in their order, up to the first node with a prompt text.
  std::string traceText(const Object& start, int64_t startSlot, std::string_view side) const {
    std::unordered_set<const Object*> seen;
    std::vector<std::pair<const Object*, int64_t>> stack = {{&start, startSlot}};
    while (!stack.empty() && seen.size() < kMaxVisits) {
      const auto [node, slot] = stack.back();
      stack.pop_back();
      if (!seen.insert(node).second || contains(kNoTextClasses, classOf(*node))) continue;
      for (std::string_view name : kTextInputs) {
        std::string t = Text(*node, name);
        if (!t.empty()) return std::string(TrimSpace(t));
      }
      // Loaders that encode the prompts themselves keep them as text inputs named by the side.
      if (const json::Value* own = inputOf(*node, side); own != nullptr && own->is_string()) {
        const std::string_view t = TrimSpace(std::string_view(own->get_string()));
        if (!t.empty()) return std::string(t);
      }

      std::vector<std::pair<const Object*, int64_t>> next;
      int64_t s = 0;
      // Nodes that pass both sides on (ControlNet, inpainting) give the positive one at output
      // slot 0 and the negative one at slot 1.
      const Object* pos = Linked(*node, "positive", &s);
      const int64_t posSlot = s;
      const Object* neg = Linked(*node, "negative", &s);
      if (pos != nullptr && neg != nullptr) {
        next.emplace_back(slot == 1 ? neg : pos, slot == 1 ? s : posSlot);
      } else if (const Object* in = inputsOf(*node)) {
        for (const auto& input : *in) {
          const std::string_view key = input.key();
          if (key.find("conditioning") == std::string_view::npos && key != side) continue;
          std::optional<Link> link = asLink(input.value());
          if (!link) continue;
          if (const Object* n = Node(link->id)) next.emplace_back(n, link->slot);
        }
      }
      for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
    }
    return {};
  }

  const Object& nodes_;
};

void setIfEmpty(std::string& member, std::string value) {
  if (member.empty() && !value.empty()) member = std::move(value);
}

// The texts of the CLIPTextEncode nodes in the order they are written (boost::json keeps it).
void promptsInTextOrder(const Object& graph, AIMetadata& ai) {
  std::array<std::string, 2> texts;
  size_t found = 0;
  for (const auto& member : graph) {
    const json::Value& node = member.value();
    if (!node.is_object() || classOf(node.get_object()) != "CLIPTextEncode") continue;
    const json::Value* t = inputOf(node.get_object(), "text");
    if (t == nullptr || !t->is_string()) continue;
    const std::string_view s = TrimSpace(std::string_view(t->get_string()));
    if (s.empty()) continue;
    texts[found++] = std::string(s);
    if (found == texts.size()) break;
  }
  if (found == 0 || !ai.Prompt.empty()) return;
  ai.Prompt = std::move(texts[0]);
  if (found >= 2 && ai.NegativePrompt.empty()) ai.NegativePrompt = std::move(texts[1]);
}

}  // namespace

bool isComfyUIGraph(const Object& graph) {
  return std::any_of(graph.begin(), graph.end(), [](const auto& member) {
    return member.value().is_object() && !classOf(member.value().get_object()).empty();
  });
}

void readComfyUIGraph(const Object& graph, AIMetadata& ai) {
  ai.HasAIMetadata = true;
  const Graph g(graph);
  const Object* main = g.MainSampler();
  if (main == nullptr) {
    promptsInTextOrder(graph, ai);
    return;
  }
  const std::vector<const Object*> sampler = g.SamplerNodes(*main);
  // BasicGuider takes the positive side alone, as "conditioning".
  std::string positive = g.Prompt(sampler, {"positive", "conditioning"}, "positive");
  std::string negative = g.Prompt(sampler, {"negative"}, "negative");
  if (positive.empty() && negative.empty()) {
    promptsInTextOrder(graph, ai);
  } else {
    setIfEmpty(ai.Prompt, std::move(positive));
    setIfEmpty(ai.NegativePrompt, std::move(negative));
  }
  setIfEmpty(ai.Seed, g.Setting(sampler, {"seed", "noise_seed"}));
  setIfEmpty(ai.Steps, g.Setting(sampler, {"steps"}));
  setIfEmpty(ai.CFGScale, g.Setting(sampler, {"cfg"}));
  setIfEmpty(ai.Sampler, g.Setting(sampler, {"sampler_name"}));
  setIfEmpty(ai.Model, g.Model(sampler));
  setIfEmpty(ai.Size, g.LatentSize(sampler));
}

void parseComfyUIPrompt(std::string_view text, AIMetadata& ai) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return;
  readComfyUIGraph(parsed->get_object(), ai);
}

}  // namespace vuzel
