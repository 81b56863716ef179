/*
 * Builds the values that fill the page templates from the settings. getSettingsTemplateData stores
 * them by key: single values as text, bool or int, lists and records as JSON for the scripts. The
 * two preset functions fill the gaps of the stored records first, so the page shows the presets in
 * effect. The password and the OpenAI key enter only as yes/no values, the AI profiles as masked
 * copies.
 */
#include "web/pages.h"

#include "ai/profiles.h"
#include "base/fs_ops.h"
#include "config/bind_address.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "platform/env_path.h"
#include "web/static_dir.h"
#include "web/web_context.h"

namespace vuzel {

namespace {

constexpr bool kIsLinux = true;

template <typename T>
std::string ToJson(const T& value) {
  JsonWriter w;
  WriteJson(w, value);
  // A value the writer fails on gives an empty text instead of half a JSON document.
  return w.failed() ? "" : w.str();
}

}  // namespace

PresetActions EffectivePresetActions(const std::optional<PresetActions>& stored,
                                     const std::string& deleteMode) {
  // Without a record the built-in presets go out as they are; deleteMode is not looked at here.
  if (!stored) return DefaultPresetActions();
  PresetActions p = *stored;
  // A mode in the record wins over deleteMode: with "permanent" stored, deleteMode changes
  // nothing.
  if (p.Delete.Mode.empty()) p.Delete.Mode = deleteMode;
  if (!p.Whiten) p.Whiten = DefaultWhitenPreset();
  return p;
}

PresetFolderActions EffectivePresetFolderActions(const std::optional<PresetFolderActions>& stored,
                                                 const std::string& deleteMode) {
  PresetFolderActions p;
  if (stored) {
    p = *stored;
    if (p.Delete.Mode.empty()) p.Delete.Mode = deleteMode;
  } else {
    p = DefaultPresetFolderActions();
    // Unlike the image presets, the built-in folder presets take over the general delete mode when
    // one is set.
    if (!deleteMode.empty()) p.Delete.Mode = deleteMode;
  }
  // Runs for stored and built-in presets alike, so BulkRename is filled in either way.
  if (!p.BulkRename) p.BulkRename = EnabledFolderPreset();
  return p;
}

TemplateData getSettingsTemplateData(const WebContext& h) {
  // One snapshot: the map shows one state of the settings, and no lock is held while the file
  // system is asked about paths and tools.
  const auto c = h.config().Snapshot();
  // LANEnabled below is judged on this address, so an unset one counts as loopback and not as open
  // to the network.
  const std::string bindAddress = c->BindAddress.empty() ? "127.0.0.1" : c->BindAddress;

  TemplateData d;
  d.SetText("Version", h.version());
  d.SetBool("IsDev", std::string_view(VUZEL_BUILD_ENV) != "prod");
  d.SetBool("Configured", !c->RootDirs.empty());
  {
    JsonWriter w;
    // No roots are written as null, not as an empty list; the tool list below does the same, while
    // CustomPaths and AllowedHosts go to StringArray even when empty.
    if (c->RootDirs.empty()) {
      w.Null();
    } else {
      w.StringArray(c->RootDirs);
    }
    d.SetScript("RootDirs", w.str());
  }
  d.SetInt("Port", c->Port);
  d.SetText("BindAddress", bindAddress);
  d.SetBool("LANEnabled", !IsLoopbackBind(bindAddress));
  d.SetBool("HasPassword", c->HasPassword());
  d.SetBool("HasOpenAIKey", !c->OpenAIApiKey.empty());
  d.SetText("OpenAIModel", c->OpenAIModel);
  d.SetScript("ActionsJSON", ToJson(c->Actions));
  d.SetScript("FolderActionsJSON", ToJson(c->FolderActions));

  // Masked copies go to the page; the profiles in the snapshot stay as they are.
  std::vector<AIProviderProfile> shown;
  shown.reserve(c->AIProviders.size());
  for (const auto& p : c->AIProviders) shown.push_back(MaskedProfileForDisplay(p));
  d.SetScript("AIProvidersJSON", ToJson(shown));
  d.SetText("ActiveProviderID", c->ActiveProviderID);
  d.SetBool("IsAIReady", IsAIReady(*h.config().Snapshot()));
  {
    std::vector<std::string> clis = DetectInstalledCLIs();
    JsonWriter w;
    if (clis.empty()) {
      w.Null();
    } else {
      w.StringArray(clis);
    }
    d.SetScript("AvailableCLIsJSON", w.str());
  }
  d.SetText("DeleteMode", c->DeleteMode);
  d.SetBool("IsLinux", kIsLinux);
  {
    JsonWriter w;
    w.StringArray(c->CustomPaths);
    d.SetScript("CustomPathsJSON", w.str());
  }
  d.SetScript("RecognizedPathsJSON", ToJson(GetRecognizedPaths(c->CustomPaths)));
  {
    JsonWriter w;
    w.StringArray(c->AllowedHosts);
    d.SetScript("AllowedHostsJSON", w.str());
  }

  // Worked out once and used twice, as template fields and as JSON, so both parts of the page show
  // the same presets.
  const PresetActions presets = EffectivePresetActions(c->PresetActions, c->DeleteMode);
  const PresetFolderActions folderPresets =
      EffectivePresetFolderActions(c->PresetFolderActions, c->DeleteMode);
  SetRecordFields(d.SetRecord("PresetActions"), presets);
  d.SetScript("PresetActionsJSON", ToJson(presets));
  SetRecordFields(d.SetRecord("PresetFolderActions"), folderPresets);
  d.SetScript("PresetFolderActionsJSON", ToJson(folderPresets));
  // Absent tool settings are shown as a default-made record, here and in the next entry.
  d.SetScript("ExternalToolsJSON", ToJson(c->ExternalTools.value_or(ExternalToolsConfig{})));
  d.SetScript("ToolFolderActionsJSON",
              ToJson(c->ToolFolderActions.value_or(vuzel::ToolFolderActions{})));
  return d;
}

}  // namespace vuzel
