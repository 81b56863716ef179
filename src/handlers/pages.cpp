/*
 * Builds the index and settings pages by filling an HTML template from the static directory with
 * the current configuration. Both page handlers go through RenderPage, which reads the template,
 * gathers the data with getSettingsTemplateData and sends the page only once rendering has
 * succeeded. The configuration is shared, so it is copied under a shared lock in two short
 * sections and encoded from the copies. The two Effective functions fill gaps in the stored
 * presets before these reach the template.
 */
#include "handlers/pages.h"

#include <mutex>
#include <shared_mutex>

#include "config/bind_address.h"
#include "util/fs_ops.h"
#include "handlers/ai_profiles.h"
#include "handlers/handler.h"
#include "handlers/static_dir.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "sysutil/env_path.h"

namespace vuzel {

namespace {

constexpr bool kIsLinux = true;

template <typename T>
std::string ToJson(const T& value) {
  // A failed writer gives an empty string, so half-written JSON does not reach the page.
  JsonWriter w;
  WriteJson(w, value);
  return w.failed() ? "" : w.str();
}

void FillPreset(TemplateData& rec, const PresetAction& p) {
  rec.SetBool("Enabled", p.Enabled);
  rec.SetBool("Confirm", p.Confirm);
  rec.SetInt("Quality", p.Quality);
  rec.SetBool("Lossless", p.Lossless);
  rec.SetText("Mode", p.Mode);
  rec.SetText("AspectRatio", p.AspectRatio);
  rec.SetText("Color", p.Color);
  rec.SetInt("WhitePoint", p.WhitePoint);
  rec.SetInt("BlackPoint", p.BlackPoint);
  rec.SetDouble("Gamma", p.Gamma);
  rec.SetInt("Strength", p.Strength);
  rec.SetBool("Grayscale", p.Grayscale);
  rec.SetBool("AutoWhite", p.AutoWhite);
}

void FillFolderPreset(TemplateData& rec, const PresetFolderAction& p) {
  rec.SetBool("Enabled", p.Enabled);
  rec.SetText("Mode", p.Mode);
}

void FillPresets(TemplateData& rec, const PresetActions& p) {
  FillPreset(rec.SetRecord("Download"), p.Download);
  FillPreset(rec.SetRecord("Clipboard"), p.Clipboard);
  FillPreset(rec.SetRecord("Delete"), p.Delete);
  // Pointers, so that the table copies no preset; p outlives the loop that reads them.
  const std::pair<const char*, const std::optional<PresetAction>*> optional[] = {
      {"Rotate", &p.Rotate}, {"WebP", &p.WebP}, {"Pad", &p.Pad}, {"Whiten", &p.Whiten}};
  for (const auto& [name, preset] : optional) {
    if (*preset) {
      FillPreset(rec.SetRecord(name), **preset);
    } else {
      rec.SetBool(std::string("Has") + name, false);
    }
  }
}

void FillFolderPresets(TemplateData& rec, const PresetFolderActions& p) {
  FillFolderPreset(rec.SetRecord("Rename"), p.Rename);
  // Skipped when absent, which does not happen for presets that went through
  // EffectivePresetFolderActions.
  if (p.BulkRename) FillFolderPreset(rec.SetRecord("BulkRename"), *p.BulkRename);
  FillFolderPreset(rec.SetRecord("Delete"), p.Delete);
  FillFolderPreset(rec.SetRecord("Download"), p.Download);
  FillFolderPreset(rec.SetRecord("Transfer"), p.Transfer);
}

void RenderPage(const Handler& h, http::ResponseWriter& w, const std::string& file) {
  const std::string path = GetStaticDir() + "/" + file;
  auto text = fsops::ReadFile(path);
  if (!text.ok()) {
    http::WriteText(w, 500, "Failed to parse template: " + text.error().message());
    return;
  }
  TemplateData data = getSettingsTemplateData(h);
  auto page = RenderTemplateText(file, *text, data);
  if (!page.ok()) {
    // A template that does not parse and one that fails to fill both end here: nothing of the
    // page has been sent yet.
    http::WriteText(w, 500, "Failed to parse template: " + page.error().message());
    return;
  }
  // The page embeds the current settings, so a cached copy could show old ones.
  http::SetNoCache(w);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(*page);
}

}  // namespace

// Without a stored set the result is DefaultPresetActions() unchanged, whatever deleteMode says. A
// stored set keeps its own values; only an empty delete mode and a missing Whiten preset are
// filled in.
PresetActions EffectivePresetActions(const std::optional<PresetActions>& stored,
                                     const std::string& deleteMode) {
  if (!stored) return DefaultPresetActions();
  PresetActions p = *stored;
  if (p.Delete.Mode.empty()) p.Delete.Mode = deleteMode;
  if (!p.Whiten) p.Whiten = DefaultWhitenPreset();
  return p;
}

// With a stored set, deleteMode only fills an empty mode; without one, a non-empty deleteMode
// replaces the mode of the defaults.
PresetFolderActions EffectivePresetFolderActions(const std::optional<PresetFolderActions>& stored,
                                                 const std::string& deleteMode) {
  PresetFolderActions p;
  if (stored) {
    p = *stored;
    if (p.Delete.Mode.empty()) p.Delete.Mode = deleteMode;
  } else {
    p = DefaultPresetFolderActions();
    if (!deleteMode.empty()) p.Delete.Mode = deleteMode;
  }
  // Runs after both branches, so the result has a BulkRename preset in either case.
  if (!p.BulkRename) p.BulkRename = EnabledFolderPreset();
  return p;
}

TemplateData getSettingsTemplateData(const Handler& h) {
  const Config& c = *h.config();
  // First section: the values whose encoding or refreshing happens without the lock.
  std::vector<std::string> rootDirs, customPaths;
  int64_t port;
  std::string bindAddress, openAIModel, activeProviderID, deleteMode;
  bool hasPassword, hasOpenAIKey;
  std::optional<std::vector<Action>> actions;
  std::optional<std::vector<FolderAction>> folderActions;
  std::vector<AIProviderProfile> providers;
  {
    // Several pages may hold the lock at once, while a writer that takes it exclusively has to
    // wait. The name c refers to the live configuration, so its changeable fields must be read
    // inside such a section.
    std::shared_lock lock(h.mu());
    rootDirs = c.RootDirs;
    port = c.Port;
    bindAddress = c.BindAddress;
    hasPassword = c.HasPassword();
    actions = c.Actions;
    folderActions = c.FolderActions;
    // The key itself is not copied out; the template learns only whether there is one.
    hasOpenAIKey = !c.OpenAIApiKey.empty();
    openAIModel = c.OpenAIModel;
    providers = c.AIProviders;
    customPaths = c.CustomPaths;
    activeProviderID = c.ActiveProviderID;
    deleteMode = c.DeleteMode;
  }
  if (bindAddress.empty()) bindAddress = "127.0.0.1";

  TemplateData d;
  d.SetText("Version", h.version());
  d.SetBool("IsDev", std::string_view(VUZEL_BUILD_ENV) != "prod");
  d.SetBool("Configured", !rootDirs.empty());
  {
    JsonWriter w;
    // No roots go out as null, not as an empty array; the custom paths below go through
    // StringArray even when empty.
    if (rootDirs.empty()) {
      w.Null();
    } else {
      w.StringArray(rootDirs);
    }
    d.SetScript("RootDirs", w.str());
  }
  d.SetInt("Port", port);
  d.SetText("BindAddress", bindAddress);
  d.SetBool("LANEnabled", !IsLoopbackBind(bindAddress));
  d.SetBool("HasPassword", hasPassword);
  d.SetBool("HasOpenAIKey", hasOpenAIKey);
  d.SetText("OpenAIModel", openAIModel);
  d.SetScript("ActionsJSON", ToJson(actions));
  d.SetScript("FolderActionsJSON", ToJson(folderActions));

  std::vector<AIProviderProfile> shown;
  shown.reserve(providers.size());
  // Only the results of MaskedProfileForDisplay are encoded for the page, not the raw copies in
  // providers.
  for (const auto& p : providers) shown.push_back(MaskedProfileForDisplay(p));
  d.SetScript("AIProvidersJSON", ToJson(shown));
  d.SetText("ActiveProviderID", activeProviderID);
  d.SetBool("IsAIReady", h.IsAIReady());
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
  d.SetText("DeleteMode", deleteMode);
  d.SetBool("IsLinux", kIsLinux);
  {
    JsonWriter w;
    w.StringArray(customPaths);
    d.SetScript("CustomPathsJSON", w.str());
  }
  d.SetScript("RecognizedPathsJSON", ToJson(GetRecognizedPaths(customPaths)));

  // Second section: the presets and tool settings, copied afresh.
  PresetActions presets;
  PresetFolderActions folderPresets;
  ExternalToolsConfig tools;
  ToolFolderActions toolActions;
  {
    // Each section is consistent in itself, but a change between the two shows up in this one
    // only. The delete mode is therefore read again here, so that it matches the presets it
    // completes.
    std::shared_lock lock(h.mu());
    presets = EffectivePresetActions(c.PresetActions, c.DeleteMode);
    folderPresets = EffectivePresetFolderActions(c.PresetFolderActions, c.DeleteMode);
    if (c.ExternalTools) tools = *c.ExternalTools;
    if (c.ToolFolderActions) toolActions = *c.ToolFolderActions;
  }
  // Both preset sets are handed over twice: as records for single template fields and as JSON for
  // scripts.
  FillPresets(d.SetRecord("PresetActions"), presets);
  d.SetScript("PresetActionsJSON", ToJson(presets));
  FillFolderPresets(d.SetRecord("PresetFolderActions"), folderPresets);
  d.SetScript("PresetFolderActionsJSON", ToJson(folderPresets));
  d.SetScript("ExternalToolsJSON", ToJson(tools));
  d.SetScript("ToolFolderActionsJSON", ToJson(toolActions));
  return d;
}

void Handler::HandleIndex(http::ResponseWriter& w, http::Request& r) {
  // The full path is compared, so any other path that reaches this handler gets a 404 instead of
  // the index page.
  if (r.path != "/") {
    http::WriteText(w, 404, "404 page not found");
    return;
  }
  RenderPage(*this, w, "index.html");
}

void Handler::HandleSettingsPage(http::ResponseWriter& w, http::Request&) {
  RenderPage(*this, w, "settings.html");
}

}  // namespace vuzel
