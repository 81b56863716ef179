// The image grid fragment: a statistics line and one card per image with its action buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "library/service.h"

namespace vuzel {

// A user action as its card button shows it.
struct GridAction {
  std::string Name;
  std::string Icon;
  std::string Color;
  std::string Shortcut;
};

// Which built-in buttons a card carries, and in which form.
struct GridPresets {
  bool rotate = false;
  bool pad = false;
  bool webp = false;
  bool whiten = false;
  bool download = false;
  bool downloadConfirm = false;
  bool clipboard = false;
  bool clipboardConfirm = false;
  bool remove = false;
  bool permanentDelete = false;
};

// The buttons of the configured presets; no record means the built-in ones, and a record without
// a whiten entry shows the default whiten button. Only a delete mode of exactly "permanent" changes
// the delete button's title.
GridPresets GridPresetsFrom(const std::optional<PresetActions>& presets,
                            std::string_view deleteMode);

struct ImageGridView {
  std::string rootName;
  int64_t rootIdx = 0;
  std::string columns;
  std::string sortBy;
  std::vector<GridAction> actions;
  GridPresets presets;
  // Cards rendered at most; the statistics line still counts every image given.
  size_t maxCards = SIZE_MAX;
};

// "全 N 枚の画像を表示中（LABEL）", or the capped form once the listing limit is reached.
std::string ImageGridStats(size_t count, std::string_view sortBy);
// The whole fragment for a non-empty list, returned or appended to `out`.
std::string RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images);
void RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images,
                     std::string& out);

}  // namespace vuzel
