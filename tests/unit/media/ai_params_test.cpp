/*
 * Feeds metadata texts to the AI parameter parsers and compares the fields they fill. The tests go
 * from plain prompt text and its settings line over ComfyUI node graphs, XMP and HTML entities to
 * JSON, and end with handlePNGTextChunk, which picks a parser by keyword. The parsers write into
 * an AIMetadata passed in by the caller and leave fields alone that are already filled, so the
 * order in which texts arrive decides the result. Most tables compare through Summary(), which
 * turns the filled fields into one line.
 */
#include "media/ai_params.h"

#include <gtest/gtest.h>

#include "media/png_chunks.h"

namespace vuzel {
namespace {

// The members a case checks, in one comparable line.
std::string Summary(const AIMetadata& ai) {
  // The first word shows the flag by itself, because the fields can be filled without it:
  // parseParamLine alone yields lines such as "- steps=20". Parameters and RawText are not
  // included and are checked separately where they matter.
  std::string out = ai.HasAIMetadata ? "ai" : "-";
  auto add = [&](const char* name, const std::string& v) {
    // Empty members are skipped, so an expected line also states that each member it does not name
    // stayed empty.
    if (!v.empty()) out += std::string(" ") + name + "=" + v;
  };
  add("prompt", ai.Prompt);
  add("neg", ai.NegativePrompt);
  add("steps", ai.Steps);
  add("sampler", ai.Sampler);
  add("cfg", ai.CFGScale);
  add("seed", ai.Seed);
  add("size", ai.Size);
  add("model", ai.Model);
  add("hash", ai.ModelHash);
  add("wf", ai.Workflow);
  return out;
}

TEST(AIText, WebFrontEndLayout) {
  // A text without settings still counts as AI text, while a blank one does not. Prompts are
  // trimmed at both ends, and the settings line may be indented and end in a carriage return, as
  // the row with "\r\n" shows. An earlier "Steps: " line stays inside the prompt together with
  // whatever stands between it and the last one.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "-"},
      {"  \n ", "-"},
      {"a cat\nNegative prompt: dog\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1, "
       "Size: 512x512, Model hash: ab12, Model: sd15",
       "ai prompt=a cat neg=dog steps=20 sampler=Euler a cfg=7 seed=1 size=512x512 model=sd15 "
       "hash=ab12"},
      // No settings line: prompts only.
      {"a cat\nNegative prompt: dog", "ai prompt=a cat neg=dog"},
      {"just a prompt", "ai prompt=just a prompt"},
      // The last "Steps: " line counts; lines after it are no part of the prompts.
      {"p\nSteps: 1, Seed: 5\nmore\nSteps: 30, Seed: 9\nTemplate: x",
       "ai prompt=p\nSteps: 1, Seed: 5\nmore steps=30 seed=9"},
      // "Steps:" without the blank is not a settings line.
      {"p\nSteps:20, Seed: 3", "ai prompt=p\nSteps:20, Seed: 3"},
      // Only the settings line: an empty prompt.
      {"Steps: 5", "ai steps=5"},
      {"  a\r\nNegative prompt:  b \r\n  Steps: 8  ", "ai prompt=a neg=b steps=8"},
      // The first marker splits; a second stays in the negative prompt.
      {"a Negative prompt: b Negative prompt: c", "ai prompt=a neg=b Negative prompt: c"},
  };
  for (const auto& c : cases) {
    // A new object for each row; a reused one would keep the values of the row before, since
    // filled fields are not overwritten.
    AIMetadata ai;
    parseAIText(c.text, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.text;
  }
  AIMetadata ai;
  parseAIText("  x\nSteps: 2  ", ai);
  // Parameters keeps the whole text, settings line included, with only the outer blanks removed.
  EXPECT_EQ(ai.Parameters, "x\nSteps: 2");
}

TEST(AIText, ParameterLine) {
  // Values run up to the next comma and lose the blanks around them. Here the blank after the
  // colon is optional, so "Size:7x9" is read, unlike "Steps:20" when the settings line is being
  // looked for. "Hires steps: 10" must not be taken for the step count.
  struct Case {
    std::string line, want;
  } cases[] = {
      {"Steps: 20, Sampler: DPM++ 2M Karras, CFG scale: 7.5",
       "- steps=20 sampler=DPM++ 2M Karras cfg=7.5"},
      // "Model:" and "Model hash:" are different keys; the leftmost match wins.
      {"Model hash: 1a2b, Model: anime, Model: other", "- model=anime hash=1a2b"},
      {"Seed:   42  ,Size:7x9", "- seed=42 size=7x9"},
      {"Hires steps: 10, Denoising: 0.5", "-"},
      {"Seed: \xFF\xFE", "- seed=\xFF\xFE"},  // bytes that are not UTF-8 are kept
  };
  for (const auto& c : cases) {
    AIMetadata ai;
    parseParamLine(c.line, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.line;
  }
}

TEST(AIText, ComfyUIPrompt) {
  // Without a sampler the encoders count in the order they stand in the text: node 7 comes before
  // node 6 and therefore gives the positive prompt, which sorting by key would turn round. An
  // object of nodes sets the flag even when none yields a prompt; an array or broken JSON does
  // not.
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"7":{"class_type":"CLIPTextEncode","inputs":{"text":" pos "}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"neg"}}})",
       "ai prompt=pos neg=neg"},
      {R"({"1":{"class_type":"CLIPTextEncode","inputs":{"text":"only"}}})", "ai prompt=only"},
      // Wrong class, blank text, text that is not a string, inputs that are not an object.
      {R"({"1":{"class_type":"clipTextEncode","inputs":{"text":"a"}},)"
       R"("2":{"class_type":"CLIPTextEncode","inputs":{"text":"  "}},)"
       R"("3":{"class_type":"CLIPTextEncode","inputs":{"text":["x"]}},)"
       R"("4":{"class_type":"CLIPTextEncode","inputs":"text"},"5":7})",
       "ai"},
      {"not json", "-"},
      {"[1,2]", "-"},
  };
  for (const auto& c : cases) {
    AIMetadata ai;
    parseComfyUIPrompt(c.text, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.text;
  }
  // An existing prompt is kept.
  AIMetadata ai;
  // A prompt from an earlier source has priority over one found in the graph.
  ai.Prompt = "first";
  parseComfyUIPrompt(R"({"1":{"class_type":"CLIPTextEncode","inputs":{"text":"b"}}})", ai);
  EXPECT_EQ(ai.Prompt, "first");
}

TEST(AIText, ComfyUISamplerGraph) {
  // In the first row the text order would swap the prompts, since node 6 with "neg" stands first;
  // the link from "positive" to node 7 decides. The model is found by going from the LoRA node on
  // to the checkpoint loader. The seed 987654321987654321 is too large for a double to hold
  // exactly, so it must be carried as an integer.
  struct Case {
    // In the linked-values row each setting comes from the node at the other end: the seed from an
    // input of the same name, the steps and the prompt from "value". Width and height link to one
    // node and are told apart by name. "v2.yaml" stands before the checkpoint but is only its
    // configuration, so "v2.ckpt" has to win. In the ControlNet row output slot 0 continues along
    // "positive" and slot 1 along "negative", and the combiner's first input supplies "a knight"
    // rather than "background".
    const char* name;
    // In the Flux row the guidance of 3.5 is not reported as cfg, and the width of 512 on the
    // model node is not taken for the image size, which comes from the latent. The zeroed negative
    // links back to the positive encoder, so following it blindly would report "turbo cat" twice.
    // In the two-pass row node 2 stands first, but its latent leads through the upscaler to
    // sampler 8, whose 30 steps and seed 1 are therefore reported.
    std::string graph, want;
  } cases[] = {
      {"text to image: the sampler's links, not the text order, name the prompts",
       R"({"3":{"class_type":"KSampler","inputs":{"seed":987654321987654321,"steps":25,"cfg":7.5,)"
       R"("sampler_name":"dpmpp_2m","scheduler":"karras","denoise":1,"model":["10",0],)"
       R"("positive":["7",0],"negative":["6",0],"latent_image":["5",0]}},)"
       R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"sdxl.safetensors"}},)"
       R"("5":{"class_type":"EmptyLatentImage","inputs":{"width":832,"height":1216}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"neg","clip":["10",1]}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":" pos ","clip":["10",1]}},)"
       R"("10":{"class_type":"LoraLoader","inputs":{"model":["4",0],"clip":["4",1]}}})",
       "ai prompt=pos neg=neg steps=25 sampler=dpmpp_2m cfg=7.5 seed=987654321987654321 "
       "size=832x1216 model=sdxl.safetensors"},
      {"values held by the nodes that inputs link to",
       R"({"1":{"class_type":"KSampler","inputs":{"seed":["20",0],"steps":["21",0],"cfg":8,)"
       R"("sampler_name":"euler","model":["4",0],"positive":["2",0],"negative":["3",0],)"
       R"("latent_image":["5",0]}},)"
       R"("2":{"class_type":"CLIPTextEncode","inputs":{"text":["22",0]}},)"
       R"("3":{"class_type":"CLIPTextEncode","inputs":{"text":"bad"}},)"
       R"("4":{"class_type":"CheckpointLoader","inputs":{"config_name":"v2.yaml","ckpt_name":"v2.ckpt"}},)"
       R"("5":{"class_type":"EmptyLatentImage","inputs":{"width":["23",0],"height":["23",1]}},)"
       R"j("20":{"class_type":"Seed (rgthree)","inputs":{"seed":12345}},)j"
       R"("21":{"class_type":"PrimitiveInt","inputs":{"value":30}},)"
       R"("22":{"class_type":"PrimitiveStringMultiline","inputs":{"value":"linked prompt"}},)"
       R"("23":{"class_type":"CR SDXL Aspect Ratio","inputs":{"width":1024,"height":768}}})",
       "ai prompt=linked prompt neg=bad steps=30 sampler=euler cfg=8 seed=12345 size=1024x768 "
       "model=v2.ckpt"},
      {"through ControlNet (by output slot), combiners and SDXL encoders",
       R"({"1":{"class_type":"KSamplerAdvanced","inputs":{"noise_seed":7,"steps":40,"cfg":5.5,)"
       R"("sampler_name":"dpmpp_sde","positive":["9",0],"negative":["9",1],)"
       R"("latent_image":["5",0],"model":["4",0]}},)"
       R"("2":{"class_type":"CLIPTextEncode","inputs":{"text":"background"}},)"
       R"("3":{"class_type":"CLIPTextEncodeSDXL","inputs":{"text_g":"a knight","text_l":"k"}},)"
       R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"m.safetensors"}},)"
       R"("5":{"class_type":"EmptyLatentImage","inputs":{"width":1024,"height":1024}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"lowres"}},)"
       R"("7":{"class_type":"ConditioningCombine",)"
       R"("inputs":{"conditioning_1":["3",0],"conditioning_2":["2",0]}},)"
       R"("8":{"class_type":"ConditioningSetTimestepRange","inputs":{"conditioning":["6",0]}},)"
       R"("9":{"class_type":"ControlNetApplyAdvanced","inputs":{"positive":["7",0],)"
       R"("negative":["8",0],"control_net":["10",0],"image":["11",0]}}})",
       "ai prompt=a knight neg=lowres steps=40 sampler=dpmpp_sde cfg=5.5 seed=7 size=1024x1024 "
       "model=m.safetensors"},
      {"Flux: settings on the nodes that feed SamplerCustomAdvanced",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":"a lighthouse"}},)"
       R"("12":{"class_type":"UNETLoader","inputs":{"unet_name":"flux1-dev.safetensors"}},)"
       R"("13":{"class_type":"SamplerCustomAdvanced","inputs":{"noise":["25",0],)"
       R"("guider":["22",0],"sampler":["16",0],"sigmas":["17",0],"latent_image":["27",0]}},)"
       R"("16":{"class_type":"KSamplerSelect","inputs":{"sampler_name":"euler"}},)"
       R"("17":{"class_type":"BasicScheduler","inputs":{"steps":20,"model":["30",0]}},)"
       R"("22":{"class_type":"BasicGuider","inputs":{"model":["30",0],"conditioning":["26",0]}},)"
       R"("25":{"class_type":"RandomNoise","inputs":{"noise_seed":18446744073709551615}},)"
       R"("26":{"class_type":"FluxGuidance","inputs":{"guidance":3.5,"conditioning":["6",0]}},)"
       R"("27":{"class_type":"EmptySD3LatentImage","inputs":{"width":1024,"height":1024}},)"
       R"("30":{"class_type":"ModelSamplingFlux","inputs":{"model":["12",0],"width":512}}})",
       "ai prompt=a lighthouse steps=20 sampler=euler seed=18446744073709551615 size=1024x1024 "
       "model=flux1-dev.safetensors"},
      {"a zeroed negative has no text; settings through sampler and sigmas links",
       R"({"1":{"class_type":"SamplerCustom","inputs":{"add_noise":true,"noise_seed":99,"cfg":1,)"
       R"("model":["4",0],"positive":["2",0],"negative":["3",0],"sampler":["5",0],)"
       R"("sigmas":["6",0],"latent_image":["7",0]}},)"
       R"("2":{"class_type":"CLIPTextEncode","inputs":{"text":"turbo cat"}},)"
       R"("3":{"class_type":"ConditioningZeroOut","inputs":{"conditioning":["2",0]}},)"
       R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"turbo.safetensors"}},)"
       R"("5":{"class_type":"KSamplerSelect","inputs":{"sampler_name":"euler_ancestral"}},)"
       R"("6":{"class_type":"SDTurboScheduler","inputs":{"steps":1,"model":["4",0]}},)"
       R"("7":{"class_type":"EmptyLatentImage","inputs":{"width":512,"height":512}}})",
       "ai prompt=turbo cat steps=1 sampler=euler_ancestral cfg=1 seed=99 size=512x512 "
       "model=turbo.safetensors"},
      {"two passes: the first pass, whose latent no other sampler made, gives the settings",
       R"({"2":{"class_type":"KSampler","inputs":{"seed":2,"steps":10,"cfg":4,)"
       R"("sampler_name":"euler","denoise":0.5,"model":["4",0],"positive":["6",0],)"
       R"("negative":["7",0],"latent_image":["3",0]}},)"
       R"("3":{"class_type":"LatentUpscaleBy","inputs":{"scale_by":1.5,"samples":["8",0]}},)"
       R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"a.safetensors"}},)"
       R"("5":{"class_type":"EmptyLatentImage","inputs":{"width":512,"height":768}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"p"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"n"}},)"
       R"("8":{"class_type":"KSampler","inputs":{"seed":1,"steps":30,"cfg":7,)"
       R"("sampler_name":"dpmpp_2m","model":["4",0],"positive":["6",0],"negative":["7",0],)"
       R"("latent_image":["5",0]}}})",
       "ai prompt=p neg=n steps=30 sampler=dpmpp_2m cfg=7 seed=1 size=512x768 model=a.safetensors"},
      {"a sampler known by its inputs; prompts as text inputs of the loader it links to",
       R"j({"5":{"class_type":"KSampler (Efficient)","inputs":{"seed":3,"steps":22,"cfg":6,)j"
       R"("sampler_name":"euler","model":["10",0],"positive":["10",1],"negative":["10",2],)"
       R"("latent_image":["10",3]}},)"
       R"("10":{"class_type":"Efficient Loader","inputs":{"ckpt_name":"e.safetensors",)"
       R"("positive":"eff pos","negative":"eff neg"}}})",
       "ai prompt=eff pos neg=eff neg steps=22 sampler=euler cfg=6 seed=3 model=e.safetensors"},
      {"prompts that no link leads to: the encoders in text order",
       R"({"7":{"class_type":"CLIPTextEncode","inputs":{"text":"first"}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"second"}},)"
       R"("3":{"class_type":"KSampler","inputs":{"seed":5,"steps":25,"cfg":8,)"
       R"("positive":["99",0],"negative":"oops"}},)"
       R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"only.ckpt"}}})",
       "ai prompt=first neg=second steps=25 cfg=8 seed=5 model=only.ckpt"},
      {"links in circles and links of the wrong shape",
       R"({"1":{"class_type":"KSampler","inputs":{"seed":["1",0],"steps":["2"],"cfg":[2,0],)"
       R"("positive":["2",0],"negative":["3",5],"latent_image":["2",0],"model":["2",0]}},)"
       R"("2":{"class_type":"ConditioningCombine","inputs":{"conditioning_1":["2",0],)"
       R"("conditioning_2":["1",0],"samples":["2",0],"model":["2",0],"cfg":["1",0]}},)"
       R"("3":[1,2]})",
       "ai"},
  };
  // The last three rows cover graphs that do not fit. The efficient loader holds its prompts as
  // plain inputs and no size, so none is reported. A link to the absent node 99 and a plain string
  // in place of a link make both prompts fall back to the encoders in text order. In the circular
  // row nodes link to themselves, a link lacks its slot and another has a number as its node; the
  // walk must end with nothing but the flag.
  for (const auto& c : cases) {
    AIMetadata ai;
    parseComfyUIPrompt(c.graph, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.name;
    // The graph's own text does not go into Parameters, unlike the plain and JSON forms.
    EXPECT_EQ(ai.Parameters, "") << c.name;
  }

  // Only members that are still empty are filled.
  AIMetadata ai;
  // Fields are kept one by one: the preset prompt and steps stay, while the negative prompt, seed
  // and model are still filled from the same graph.
  ai.Prompt = "first";
  ai.Steps = "kept";
  parseComfyUIPrompt(cases[0].graph, ai);
  EXPECT_EQ(Summary(ai),
            "ai prompt=first neg=neg steps=kept sampler=dpmpp_2m cfg=7.5 seed=987654321987654321 "
            "size=832x1216 model=sdxl.safetensors");

  // A long chain of combiners ends the walk without exhausting the stack.
  std::string chain = R"({"0":{"class_type":"KSampler","inputs":{"steps":3,"positive":["1",0]}})";
  constexpr int kLength = 20000;
  // Combiner i links to i + 1, so node 1 leads through 19999 combiners to the encoder at 20000.
  for (int i = 1; i < kLength; ++i) {
    chain += ",\"" + std::to_string(i) +
             R"(":{"class_type":"ConditioningCombine","inputs":{"conditioning_1":[")" +
             std::to_string(i + 1) + "\",0]}}";
  }
  chain += ",\"" + std::to_string(kLength) +
           R"(":{"class_type":"CLIPTextEncode","inputs":{"text":"deep"}}})";
  AIMetadata deep;
  parseComfyUIPrompt(chain, deep);
  EXPECT_EQ(deep.Steps, "3");
  // The prompt must be found at the far end; giving up after a fixed number of steps would leave
  // it empty.
  EXPECT_EQ(deep.Prompt, "deep");
}

TEST(AIText, RDFAndXMP) {
  // The first list item wins and is trimmed. Text without an item, or with one that is not closed,
  // gives an empty string.
  struct RDFCase {
    std::string text, want;
  } rdf[] = {
      {"<rdf:Alt><rdf:li xml:lang='x-default'> hi </rdf:li></rdf:Alt>", "hi"},
      {"<rdf:li>a</rdf:li><rdf:li>b</rdf:li>", "a"},
      {"<rdf:li>open", ""},
      {"plain", ""},
  };
  for (const auto& c : rdf) EXPECT_EQ(extractTextFromRDF(c.text), c.want) << c.text;

  // Entities are decoded once, before the text is parsed: "&amp;amp;" becomes "&amp;" and stays
  // so, and the quoted JSON in UserComment only becomes readable by this step. The decoded text
  // may then be in the web front-end layout or JSON. Attributes on the element are allowed; an
  // element that is unclosed or closes itself gives nothing.
  struct Case {
    std::string xmp, want;
  } cases[] = {
      {"<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>a &lt;b&gt; &amp;amp;\n"
       "Negative prompt: c\nSteps: 4</rdf:li></rdf:Alt></dc:description>",
       "ai prompt=a <b> &amp; neg=c steps=4"},
      // An empty description falls through to the next element name.
      {"<dc:description> </dc:description><exif:UserComment>z</exif:UserComment>", "ai prompt=z"},
      {"<UserComment x='1'>{&quot;prompt&quot;: &quot;j&quot;, &quot;steps&quot;: 3}</UserComment>",
       "ai prompt=j steps=3"},
      {"<parameters>p</parameters>", "ai prompt=p"},
      {"<dc:description>unclosed", "-"},
      {"<dc:description/>", "-"},
  };
  for (const auto& c : cases) {
    AIMetadata ai;
    parseXMPForAI(c.xmp, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.xmp;
  }
}

TEST(AIText, HTMLEntities) {
  // Follows the rules of HTML: 128 stands for the euro sign, while 0, surrogates and numbers
  // beyond 0x10FFFF become U+FFFD. Old names such as "&amp" and "&copy" work without a semicolon,
  // even with digits right behind them, but "&hellip" needs one. Whatever cannot be decoded stays
  // as written. The expected "2024" is a separate literal because a hex escape would swallow its
  // digits.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#128;&#0;&#xD800;&#x110000;", "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&amp &copy2024 &nbsp;",
       "& \xC2\xA9"
       "2024 \xC2\xA0"},
      {"&unknown; & &; &#; &#x;", "&unknown; & &; &#; &#x;"},
      {"&hellip &hellip;", "&hellip \xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHTMLEntities(c.in), c.want) << c.in;
}

TEST(AIText, JSONReader) {
  // Each field is looked up under several spellings. In the row with "sampler" and "Sampler" the
  // empty first one settles the matter and the sampler stays empty, while "steps" holds an array
  // and so "Steps" is used. A model may be an object with name and hash, and a "Comment" string
  // may contain JSON of its own, whose prompt "n" is taken rather than the description.
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"prompt":"a cat","steps":20,"cfg_scale":7.5})", "ai prompt=a cat steps=20 cfg=7.5"},
      // Number forms: whole numbers as integers, others shortest, exponent from 1e6.
      {R"({"seed":1e3,"steps":2.0,"cfg_scale":1234567.5,"size":0.00001})",
       "ai steps=2 cfg=1.2345675e+06 seed=1000 size=1e-05"},
      {R"({"seed":18446744073709551615,"steps":-3})", "ai steps=-3 seed=18446744073709551615"},
      // An empty string ends a lookup; other kinds are passed over.
      {R"({"sampler":"","Sampler":"x","seed":null,"Seed":true,"steps":[1],"Steps":"9"})",
       "ai steps=9"},
      {R"({"Prompt":"P","uc":"U","scale":5,"sampler_name":"s","model_name":"m","modelHash":"h"})",
       "ai prompt=P neg=U sampler=s cfg=5 model=m hash=h"},
      // A prompt in the web front-end layout goes through the text parser; the looked-up
      // negative prompt is dropped.
      {R"({"prompt":"x\nNegative prompt: y\nSteps: 3","negative_prompt":"z"})",
       "ai prompt=x neg=y steps=3"},
      // Generators' own shapes.
      {R"({"sui_image_params":{"prompt":"castle","negativeprompt":"fog","cfgscale":6,)"
       R"("width":832,"height":1216,"seed":5}})",
       "ai prompt=castle neg=fog cfg=6 seed=5 size=832x1216"},
      {R"({"Description":"d","Comment":"{\"prompt\":\"n\",\"uc\":\"bad\",\"scale\":5.5}"})",
       "ai prompt=n neg=bad cfg=5.5"},
      {R"({"positive_prompt":"lh","model":{"name":"sd-1.5","hash":"b3"},"scheduler":"euler"})",
       "ai prompt=lh sampler=euler model=sd-1.5 hash=b3"},
      {R"j({"prompt":"f","guidance_scale":4,"resolution":"(1024, 768)","base_model":"juggernaut"})j",
       "ai prompt=f cfg=4 size=1024x768 model=juggernaut"},
      {R"({"Negative":"n","cfg":3})", "ai neg=n cfg=3"},
      // ComfyUI save nodes that write the graph and the workflow as one object.
      {R"({"prompt":{"3":{"class_type":"KSampler","inputs":{"seed":4,"steps":9,)"
       R"("positive":["5",0],"negative":["4",0]}},)"
       R"("4":{"class_type":"CLIPTextEncode","inputs":{"text":"n"}},)"
       R"("5":{"class_type":"CLIPTextEncode","inputs":{"text":"p"}}},)"
       R"("workflow":{"nodes":[{"id":3}],"version":0.4}})",
       R"(ai prompt=p neg=n steps=9 seed=4 wf={"nodes":[{"id":3}],"version":0.4})"},
      {R"({"prompt":"{\"1\":{\"class_type\":\"CLIPTextEncode\",\"inputs\":{\"text\":\"s\"}}}"})",
       "ai prompt=s"},
      {"[1]", "-"},
      {"{broken", "-"},
  };
  for (const auto& c : cases) {
    AIMetadata ai;
    // The return value tells the caller whether the text was a JSON object at all. Each object in
    // this table yields AI data, so the expected line "-" marks exactly the rows that must return
    // false.
    const bool isObject = parseJSONAIMetadata(c.text, ai);
    EXPECT_EQ(Summary(ai), c.want) << c.text;
    EXPECT_EQ(isObject, c.want != "-") << c.text;
  }
  AIMetadata ai;
  ai.Steps = "kept";
  EXPECT_TRUE(parseJSONAIMetadata(R"({"prompt":"a","steps":3})", ai));
  EXPECT_EQ(ai.Steps, "kept");
  // The source text is kept as it came, including the steps value that was not taken over.
  EXPECT_EQ(ai.Parameters, R"({"prompt":"a","steps":3})");
}

TEST(AIText, TextEntryDispatch) {
  struct Entry {
    std::string keyword, text;
  };
  struct Case {
    // The entries of a row go into one result in the order given, as text chunks of one file
    // would. Keywords differ in what they accept: "parameters" takes plain text or JSON,
    // "invokeai_metadata" only JSON, "prompt" only a graph, and "workflow" is stored as it stands.
    // A blank keyword, a blank text or an ordinary "Title" leaves the flag unset.
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      // The first entry with AI text wins; a later comment is stored but not parsed.
      {{{"parameters", "a\nSteps: 2"}, {"Comment", "b"}}, "ai prompt=a steps=2"},
      {{{"Description", "d"}, {"comment", "c"}}, "ai prompt=d"},
      // A JSON comment after a description fills only what is still empty.
      {{{"Description", "girl"}, {"Comment", R"({"prompt":"other","uc":"u","steps":28})"}},
       "ai prompt=girl neg=u steps=28"},
      {{{"invokeai_metadata", R"({"positive_prompt":"i","steps":5})"}}, "ai prompt=i steps=5"},
      {{{"invokeai_metadata", "not json"}}, "-"},
      {{{"workflow", "{}"}}, "ai wf={}"},
      {{{"  ", "x"}, {"k", "  "}, {"Title", "t"}}, "-"},
      {{{"parameters", R"({"prompt":"json","steps":1})"}}, "ai prompt=json steps=1"},
      {{{"prompt", "not a graph"}}, "-"},
  };
  for (const auto& c : cases) {
    // The result has to live through the whole row, because the second entry is judged by what the
    // first one left empty.
    ImageMetadataResult result;
    for (const Entry& e : c.entries) handlePNGTextChunk(e.keyword, e.text, result);
    EXPECT_EQ(Summary(result.AI), c.want) << c.entries.front().keyword;
  }
  ImageMetadataResult result;
  // Keywords are trimmed before they serve as keys, so this entry and the next share one key and
  // the later text replaces the earlier one. The entry with the blank keyword is not stored.
  handlePNGTextChunk(" Comment ", " one ", result);
  handlePNGTextChunk("Comment", "two", result);
  handlePNGTextChunk("  ", "x", result);
  EXPECT_EQ(result.AI.RawText, (std::map<std::string, std::string>{{"Comment", "two"}}));
}

}  // namespace
}  // namespace vuzel
