// The data map of the main and settings pages, and the effective presets they show.
#pragma once

#include "config/config.h"
#include "web/template_data.h"

namespace vuzel {

class WebContext;

// The image presets in effect: the stored record with an empty delete mode taken from
// `deleteMode` and a missing whiten filled in; the built-in presets when none is stored.
PresetActions EffectivePresetActions(const std::optional<PresetActions>& stored,
                                     const std::string& deleteMode);
// The folder presets in effect, filled the same way.
PresetFolderActions EffectivePresetFolderActions(const std::optional<PresetFolderActions>& stored,
                                                 const std::string& deleteMode);

// The 26-key data map of the page templates.
TemplateData getSettingsTemplateData(const WebContext& h);

}  // namespace vuzel
