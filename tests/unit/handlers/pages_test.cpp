/*
 * Checks that templates escape a value by its place in the page, and that gaps in preset settings
 * are filled from defaults. The first test fills one TemplateData and compares the whole rendered
 * text; the second hands partly emptied settings to the Effective functions and looks at what they
 * return.
 */
#include "handlers/pages.h"

#include <gtest/gtest.h>

#include "handlers/template_data.h"

namespace vuzel {
namespace {

TEST(TemplateData, EscapesByContextAndInsertsScriptTextAsIs) {
  TemplateData d;
  // Name comes out as HTML entities in markup but as \x codes inside the script string, while
  // Data, marked none, goes in untouched.
  d.SetText("Name", "<b>\"Tom\" & 'Jerry'</b>");
  d.SetScript("Data", R"({"a":"\u003c/script\u003e"})");
  d.SetBool("On", true);
  // NotOff is not set by hand, yet its section renders because Off is false.
  d.SetBool("Off", false);
  d.SetInt("Port", 13180);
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
  EXPECT_FALSE(RenderTemplateText("bad.html", "{{#Open}}never closed", d).ok());
}

TEST(Pages, EffectivePresetsFillGapsWithoutStoring) {
  PresetActions stored = DefaultPresetActions();
  // The empty mode is filled from the second argument and Whiten from its default, but a missing
  // Pad stays missing.
  stored.Delete.Mode = "";
  stored.Whiten.reset();
  stored.Pad.reset();
  PresetActions eff = EffectivePresetActions(stored, "permanent");
  EXPECT_EQ(eff.Delete.Mode, "permanent");
  EXPECT_EQ(eff.Whiten, DefaultWhitenPreset());
  EXPECT_FALSE(eff.Pad.has_value());
  EXPECT_EQ(EffectivePresetActions(std::nullopt, "permanent"), DefaultPresetActions());

  PresetFolderActions folder = EffectivePresetFolderActions(std::nullopt, "permanent");
  EXPECT_EQ(folder.Delete.Mode, "permanent");
  ASSERT_TRUE(folder.BulkRename.has_value());
  EXPECT_TRUE(folder.BulkRename->Enabled);
  // With no mode given at all, the folder settings fall back to trash.
  EXPECT_EQ(EffectivePresetFolderActions(std::nullopt, "").Delete.Mode, "trash");
}

}  // namespace
}  // namespace vuzel
