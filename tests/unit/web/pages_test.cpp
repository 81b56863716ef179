/*
 * Checks how page templates are filled, from single values up to the settings data. The first test
 * renders hand-made TemplateData, and the second looks at how stored presets are completed with
 * defaults. The last joins both: a Config goes through ConfigStore and WebContext into
 * getSettingsTemplateData, and a template built in the test prints the fields that come out.
 */
#include <gtest/gtest.h>

#include "web/pages.h"
#include "web/template_data.h"
#include "web/web_context.h"

namespace vuzel {
namespace {

// The same {{Name}} turns into HTML entities in text and attributes but into \x escapes inside a
// script string. {{Data:none}} switches escaping off, so its value must already be fit for a
// script.
TEST(TemplateData, EscapesByContextAndInsertsScriptTextAsIs) {
  TemplateData d;
  d.SetText("Name", "<b>\"Tom\" & 'Jerry'</b>");
  d.SetScript("Data", R"({"a":"\u003c/script\u003e"})");
  d.SetBool("On", true);
  // Setting one flag also serves its Not form: {{#Off}} prints nothing and {{#NotOff}} prints
  // "!off", though no NotOff was set.
  d.SetBool("Off", false);
  d.SetInt("Port", 13180);
  // The reference points at the nested record, so fields set through it afterwards are seen inside
  // {{#Preset}}.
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
  // A section left open is reported as an error, not rendered as far as it goes.
  EXPECT_FALSE(RenderTemplateText("bad.html", "{{#Open}}never closed", d).ok());
}

TEST(Pages, EffectivePresetsFillGapsWithoutStoring) {
  PresetActions stored = DefaultPresetActions();
  stored.Delete.Mode = "";
  stored.Whiten.reset();
  stored.Pad.reset();
  // The blank delete mode takes the second argument and the missing Whiten gets its default, but a
  // missing Pad stays missing.
  PresetActions eff = EffectivePresetActions(stored, "permanent");
  EXPECT_EQ(eff.Delete.Mode, "permanent");
  EXPECT_EQ(eff.Whiten, DefaultWhitenPreset());
  EXPECT_FALSE(eff.Pad.has_value());
  EXPECT_EQ(EffectivePresetActions(std::nullopt, "permanent"), DefaultPresetActions());

  PresetFolderActions folder = EffectivePresetFolderActions(std::nullopt, "permanent");
  EXPECT_EQ(folder.Delete.Mode, "permanent");
  ASSERT_TRUE(folder.BulkRename.has_value());
  EXPECT_TRUE(folder.BulkRename->Enabled);
  // With neither a stored record nor a configured mode, folder deletion falls back to "trash".
  EXPECT_EQ(EffectivePresetFolderActions(std::nullopt, "").Delete.Mode, "trash");
}

// The preset records reach the templates field by field under the records' own field names; an
// optional preset also as the pair Has<Name> / NotHas<Name>.
TEST(Pages, PresetRecordsReachTheTemplateByFieldName) {
  Config c;
  c.DeleteMode = "permanent";
  c.PresetActions = DefaultPresetActions();
  c.PresetActions->Delete.Mode = "";  // the effective record takes delete_mode
  // Leaves the Pad section unrendered, so only its NotHas branch prints "Pad absent".
  c.PresetActions->Pad.reset();
  c.PresetActions->WebP->Lossless = true;
  c.PresetActions->Whiten->Gamma = 0.25;
  c.PresetActions->Whiten->Grayscale = true;
  c.PresetFolderActions = DefaultPresetFolderActions();
  c.PresetFolderActions->Transfer.Enabled = false;
  WebContext h("default", "v1.30.0", std::make_shared<ConfigStore>(c));

  // One field list serves every preset. Where a preset has no value, numbers print as 0 and text
  // as nothing, as in "q=0 m=" for Download.
  const std::string fields =
      "{{#Enabled}}E{{/Enabled}}{{#NotEnabled}}e{{/NotEnabled}}"
      "{{#Confirm}}C{{/Confirm}}{{#NotConfirm}}c{{/NotConfirm}}"
      "{{#Lossless}}L{{/Lossless}}{{#Grayscale}}G{{/Grayscale}}{{#AutoWhite}}A{{/AutoWhite}}"
      " q={{Quality}} m={{Mode}} ar={{AspectRatio}} col={{Color}} w={{WhitePoint}}"
      " b={{BlackPoint}} g={{Gamma}} s={{Strength}}";
  std::string text = "{{#PresetActions}}";
  for (std::string name : {"Download", "Clipboard", "Delete", "Rotate", "WebP", "Pad", "Whiten"}) {
    // The plus sign marks optional presets that are present. Download, Clipboard and Delete print
    // neither the plus nor "absent", because they have no Has pair.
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
  // The folder Delete shows "trash" although delete_mode is "permanent", since a mode stored in
  // the record wins over the general setting.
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

}  // namespace
}  // namespace vuzel
