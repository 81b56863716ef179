/*
 * Checks how the settings turn into page text and how the command line tools behind the AI
 * profiles are found. The first tests fill a TemplateData, by hand or from a Handler's Config,
 * render an inline template with RenderTemplateText and compare the whole output. The
 * ExecutableDirs tests work on a temporary directory tree with PATH pointing into it, so that what
 * they find depends on files they made themselves. PATH belongs to the whole process, so the
 * fixture must restore it after each test.
 */
#include "handlers/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "handlers/ai_profiles.h"
#include "handlers/handler.h"
#include "handlers/template_data.h"
#include "sysutil/env_path.h"

namespace vuzel {
namespace {

// Name appears in an attribute, in element text and in a quoted script string. The first two get
// HTML entities (< becomes &lt;), the third gets hex escapes (< becomes \x3c), so the escaping has
// to follow the place and not the value.
TEST(TemplateData, EscapesByContextAndInsertsScriptTextAsIs) {
  TemplateData d;
  d.SetText("Name", "<b>\"Tom\" & 'Jerry'</b>");
  d.SetScript("Data", R"({"a":"\u003c/script\u003e"})");
  d.SetBool("On", true);
  d.SetBool("Off", false);
  d.SetInt("Port", 13180);
  // The returned reference is the nested record itself: what is set through it shows up when d is
  // rendered, inside the {{#Preset}} section.
  TemplateData& rec = d.SetRecord("Preset");
  rec.SetBool("Enabled", true);
  const std::string text =
      "<p title=\"{{Name}}\">{{Name}}</p>"
      "<script>const data = {{Data:none}}; const name = '{{Name}}';</script>"
      "{{#On}}on{{/On}}{{#NotOn}}!on{{/NotOn}}{{#Off}}off{{/Off}}{{#NotOff}}!off{{/NotOff}}"
      "{{Port}}{{#Preset}}[{{#Enabled}}enabled{{/Enabled}}]{{/Preset}}";
  auto out = RenderTemplateText("t.html", text, d);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "<p title=\"&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;\">"
            "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;</p>"
            "<script>const data = {\"a\":\"\\u003c/script\\u003e\"}; const name = "
            "'\\x3cb\\x3e\\x22Tom\\x22 \\x26 \\x27Jerry\\x27\\x3c/b\\x3e';</script>"
            "on!off13180[enabled]");
  // A section without its closing tag gives an error result, not partly rendered text.
  EXPECT_FALSE(RenderTemplateText("bad.html", "{{#Open}}never closed", d).ok());
}

TEST(Pages, EffectivePresetsFillGapsWithoutStoring) {
  PresetActions stored = DefaultPresetActions();
  stored.Delete.Mode = "";
  // Whiten and Pad are both removed, yet only Whiten comes back with its defaults. A missing Pad
  // stays missing, which callers have to expect.
  stored.Whiten.reset();
  stored.Pad.reset();
  PresetActions eff = EffectivePresetActions(stored, "permanent");
  EXPECT_EQ(eff.Delete.Mode, "permanent");
  EXPECT_EQ(eff.Whiten, DefaultWhitenPreset());
  EXPECT_FALSE(eff.Pad.has_value());
  // With nothing stored, the result equals the defaults as a whole, Delete.Mode included, even
  // though a delete mode is passed in.
  EXPECT_EQ(EffectivePresetActions(std::nullopt, "permanent"), DefaultPresetActions());

  // The folder record differs here: with nothing stored it does take the delete mode passed in,
  // and an empty mode ends up as "trash".
  PresetFolderActions folder = EffectivePresetFolderActions(std::nullopt, "permanent");
  EXPECT_EQ(folder.Delete.Mode, "permanent");
  ASSERT_TRUE(folder.BulkRename.has_value());
  EXPECT_TRUE(folder.BulkRename->Enabled);
  EXPECT_EQ(EffectivePresetFolderActions(std::nullopt, "").Delete.Mode, "trash");
}

// The preset records reach the templates field by field under the records' own field names; an
// optional preset also as the pair Has<Name> / NotHas<Name>.
TEST(Pages, PresetRecordsReachTheTemplateByFieldName) {
  Config c;
  c.DeleteMode = "permanent";
  c.PresetActions = DefaultPresetActions();
  c.PresetActions->Delete.Mode = "";  // the effective record takes delete_mode
  c.PresetActions->Pad.reset();
  c.PresetActions->WebP->Lossless = true;
  c.PresetActions->Whiten->Gamma = 0.25;
  c.PresetActions->Whiten->Grayscale = true;
  // This record brings its own delete mode, so DeleteMode "permanent" does not replace it: the
  // expected text has Delete[E m=trash] for the folder, but m=permanent for the preset whose mode
  // was emptied above.
  c.PresetFolderActions = DefaultPresetFolderActions();
  c.PresetFolderActions->Transfer.Enabled = false;
  Handler h("default", "v1.30.0", std::make_shared<ConfigStore>(c));

  // One field list serves all the presets. Enabled and Confirm print a capital when on and a small
  // letter when off; the other three flags print nothing when off. Numbers and texts without a
  // value come out as 0 or empty.
  const std::string fields =
      "{{#Enabled}}E{{/Enabled}}{{#NotEnabled}}e{{/NotEnabled}}"
      "{{#Confirm}}C{{/Confirm}}{{#NotConfirm}}c{{/NotConfirm}}"
      "{{#Lossless}}L{{/Lossless}}{{#Grayscale}}G{{/Grayscale}}{{#AutoWhite}}A{{/AutoWhite}}"
      " q={{Quality}} m={{Mode}} ar={{AspectRatio}} col={{Color}} w={{WhitePoint}}"
      " b={{BlackPoint}} g={{Gamma}} s={{Strength}}";
  std::string text = "{{#PresetActions}}";
  // The "+" shows that Has<Name> was true. Download, Clipboard and Delete print without it, since
  // only optional presets carry the pair. For the removed Pad the {{#Pad}} section is skipped as
  // well, leaving just "Pad absent".
  for (std::string name : {"Download", "Clipboard", "Delete", "Rotate", "WebP", "Pad", "Whiten"}) {
    text += "{{#Has" + name + "}}+{{/Has" + name + "}}";
    text += "{{#" + name + "}}" + name + "[" + fields + "]\n{{/" + name + "}}";
    text += "{{#NotHas" + name + "}}" + name + " absent\n{{/NotHas" + name + "}}";
  }
  text += "{{/PresetActions}}{{#PresetFolderActions}}";
  for (std::string name : {"Rename", "BulkRename", "Delete", "Download", "Transfer"}) {
    text += "{{#" + name + "}}" + name +
            "[{{#Enabled}}E{{/Enabled}}{{#NotEnabled}}e{{/NotEnabled}}"
            " m={{Mode}}]{{/" +
            name + "}}";
  }
  text += "{{/PresetFolderActions}}";
  auto out = RenderTemplateText("t.html", text, getSettingsTemplateData(h));
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Reading one line: "+WebP[EcL q=85" means present, enabled, no confirmation, lossless, quality
  // 85. Comparing the full text also catches a field that leaks from one record into another.
  EXPECT_EQ(*out,
            "Download[Ec q=0 m= ar= col= w=0 b=0 g=0 s=0]\n"
            "Clipboard[Ec q=0 m= ar= col= w=0 b=0 g=0 s=0]\n"
            "Delete[EC q=0 m=permanent ar= col= w=0 b=0 g=0 s=0]\n"
            "+Rotate[Ec q=0 m= ar= col= w=0 b=0 g=0 s=0]\n"
            "+WebP[EcL q=85 m= ar= col= w=0 b=0 g=0 s=0]\n"
            "Pad absent\n"
            "+Whiten[EcG q=0 m= ar= col= w=230 b=0 g=0.25 s=100]\n"
            "Rename[E m=]BulkRename[E m=]Delete[E m=trash]Download[E m=]Transfer[e m=]");
}

// Builds two directories, custom and sys, and sets PATH to sys, an empty part and custom, in that
// order. Tests pass custom as a configured directory too, so it can be reached both ways.
class ExecutableDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("vuzel-exe-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "custom");
    fs::create_directories(root_ / "sys");
    Touch(root_ / "custom" / "yt-dlp.exe", 0755);
    Touch(root_ / "custom" / "my.tool", 0755);
    Touch(root_ / "sys" / "codex", 0755);
    // Lies in a PATH directory but has no execute bit, so a lookup by name alone would wrongly
    // find it.
    Touch(root_ / "sys" / "notexec", 0644);
    // getenv may return null, which a std::string must not be built from. The value is copied
    // because the setenv that follows may invalidate the returned pointer.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "sys").string() + "::" + (root_ / "custom").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  static void Touch(const std::filesystem::path& p, int mode) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its permissions change.
    std::ofstream(p) << "#!/bin/sh\n";
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
  }
  std::filesystem::path root_;
  std::string old_path_;
};

TEST_F(ExecutableDirs, RecognizedPathsDeduplicateAndMarkExistence) {
  const std::string custom = (root_ / "custom").string();
  // Spaces are trimmed and blank entries dropped. The custom directory occurs twice here and once
  // more in PATH, yet is listed once, at its first position and with the source "custom". A
  // missing directory stays in the list, marked as not existing.
  auto entries = GetRecognizedPaths({"  " + custom + " ", custom, "", "/no/such/dir"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, custom);
  EXPECT_EQ(entries[0].source, "custom");
  EXPECT_TRUE(entries[0].exists);
  EXPECT_EQ(entries[1].path, "/no/such/dir");
  EXPECT_FALSE(entries[1].exists);
  EXPECT_EQ(entries[2].path, (root_ / "sys").string());  // the empty PATH part is skipped
  EXPECT_EQ(entries[2].source, "system");
}

TEST_F(ExecutableDirs, ResolveExecutable) {
  const std::string custom = (root_ / "custom").string();
  struct Case {
    std::string name;
    std::vector<std::string> customs;
    // A name that cannot be resolved comes back as given, so a result equal to the name does not
    // mean that a file was found.
    std::string want;
  } cases[] = {
      {"yt-dlp", {custom}, custom + "/yt-dlp.exe"},
      {"my", {custom}, "my"},  // no my.exe/.cmd/.bat; my.tool is not tried
      {"my.tool", {custom}, custom + "/my.tool"},
      {" codex ", {}, (root_ / "sys" / "codex").string()},
      {"notexec", {}, "notexec"},  // no execute bit
      {custom, {}, custom},        // an existing absolute path as it is
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExecutable(c.name, c.customs), c.want) << c.name;
}

TEST_F(ExecutableDirs, ProfileReadinessAndDetectedTools) {
  struct Case {
    // Readiness depends on the type: a blank API key counts as none, openai_compat is ready here
    // with just a base URL, and codex needs its program on the search path. The "stale" path shows
    // that types without a program get ResolvedPath cleared, while the missing "agy" keeps its
    // bare name there.
    AIProviderProfile p;
    bool ready;
    std::string resolved;
  } cases[] = {
      {{.Type = "openai", .APIKey = " "}, false, ""},
      {{.Type = "deepseek", .APIKey = "k", .ResolvedPath = "stale"}, true, ""},
      {{.Type = "openai_compat", .BaseURL = "http://127.0.0.1:1/v1"}, true, ""},
      {{.Type = "custom", .CustomCommand = "llm {prompt}"}, true, ""},
      {{.Type = "codex"}, true, (root_ / "sys" / "codex").string()},
      {{.Type = "agy"}, false, "agy"},
      {{.Type = "something", .APIKey = "k"}, true, ""},
  };
  // Taken by non-const reference because the refresh writes IsReady and ResolvedPath into the
  // profile itself.
  for (auto& c : cases) {
    RefreshProfileRuntimeState(c.p);
    EXPECT_EQ(c.p.IsReady, c.ready) << c.p.Type;
    EXPECT_EQ(c.p.ResolvedPath, c.resolved) << c.p.Type;
  }
  EXPECT_EQ(DetectInstalledCLIs(), std::vector<std::string>{"codex"});

  // The mask has eight characters for a key of nine, so it does not mirror the length. HasAPIKey
  // and IsReady still tell the page that a key is set.
  AIProviderProfile shown = MaskedProfileForDisplay({.Type = "openai", .APIKey = "sk-secret"});
  EXPECT_EQ(shown.APIKey, "********");
  EXPECT_TRUE(shown.HasAPIKey);
  EXPECT_TRUE(shown.IsReady);
}

}  // namespace
}  // namespace vuzel
