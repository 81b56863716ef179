#include "handlers/image_grid_html.h"

#include <fmt/format.h>

#include "handlers/fragment_html.h"
#include "images/format.h"
#include "util/escape.h"

namespace vuzel {

namespace {

// A text argument of an inline handler: a script string inside an HTML attribute.
std::string JsArg(std::string_view s) { return HtmlEscape(JsEscape(s)); }

std::string Badge(std::string_view text, std::string_view content) {
  return fmt::format("<span class=\"action-key-badge\">{}</span> {}", text, content);
}

// A built-in button whose handler gets the card's element, the path, the root index and the name.
struct CardButton {
  std::string_view extraClass;
  std::string_view title;
  std::string_view function;
  std::string_view badge;
  std::string_view emoji;
};

constexpr CardButton kMetadata{"btn-meta-image", "画像情報・Exif・プロンプトを表示 [i]",
                               "openMetadataFromCard", "I", "\u2139\uFE0F"};
constexpr CardButton kRotate{"btn-rotate-image", "画像を時計回りに90°回転 [r]",
                             "confirmAndRotateImage", "R", "\U0001F504"};
constexpr CardButton kPad{"btn-pad-image", "余白を追加 (OGP/サムネイル比率) [p]",
                          "openPadModalFromCard", "P", "\U0001F5BC\uFE0F"};
constexpr CardButton kWebP{"btn-webp-image", "WebPに変換 [w]", "confirmAndConvertToWebP", "W",
                           "\u26A1"};
constexpr CardButton kWhiten{"btn-whiten-image", "画像を白色化 (レベル補正) [b]",
                             "openWhitenModalFromCard", "B", "\U0001FA84"};

constexpr std::string_view kDownloadTitle = "画像をダウンロード [d]";
constexpr std::string_view kDownloadEmoji = "\U0001F4E5";
constexpr std::string_view kClipboardTitle = "画像をクリップボードにコピー [c]";
constexpr std::string_view kClipboardEmoji = "\U0001F4CB";
constexpr std::string_view kDeleteEmoji = "\U0001F5D1\uFE0F";

std::string ButtonLine(std::string_view cls, std::string_view title, std::string_view onclick,
                       std::string_view content) {
  return fmt::format(
      "<button class=\"{}\" title=\"{}\" onclick=\"{} event.stopPropagation();\">{}</button>", cls,
      title, onclick, content);
}

// The id of a card: names reduced to characters that need no quoting in selectors.
std::string CardId(std::string_view rootName, std::string_view name) {
  std::string id = fmt::format("image-{}-", rootName);
  for (char c : name) id.push_back(c == '.' || c == ' ' || c == '(' || c == ')' ? '_' : c);
  return HtmlEscape(id);
}

void AppendCard(std::string& out, const ImageGridView& view, const ImageInfo& img) {
  const std::string url = FileURL(view.rootName, view.rootIdx, img.RelPath);
  const std::string relHtml = HtmlEscape(img.RelPath);
  const std::string nameHtml = HtmlEscape(img.Name);
  const std::string relJs = JsArg(img.RelPath);
  const std::string nameJs = JsArg(img.Name);
  const std::string urlJs = JsArg(url);
  // The common call form: fn(this, 'rel', idx, 'name');
  auto cardCall = [&](std::string_view fn) {
    return fmt::format("{}(this, '{}', {}, '{}');", fn, relJs, view.rootIdx, nameJs);
  };
  auto cardButton = [&](const CardButton& b) {
    return ButtonLine(fmt::format("btn-action {}", b.extraClass), b.title, cardCall(b.function),
                      Badge(b.badge, b.emoji));
  };

  AppendLine(out, 1,
             fmt::format("<div class=\"image-item\" id=\"{}\" data-file-path=\"{}\">",
                         CardId(view.rootName, img.Name), relHtml));
  AppendLine(out, 2,
             fmt::format("<img src=\"{}\" alt=\"{}\" loading=\"lazy\" draggable=\"false\">",
                         HtmlEscape(url), nameHtml));
  AppendLine(out, 2, "<div class=\"image-info\">");
  AppendLine(out, 3, fmt::format("<div class=\"image-name\">{}</div>", nameHtml));
  AppendLine(out, 3, "<div class=\"image-meta\">");
  AppendLine(
      out, 4,
      fmt::format("<span class=\"file-date\">{}</span>", FormatLocalMinute(img.ModTime, '/')));
  AppendLine(out, 4, fmt::format("<span class=\"file-size\">{}</span>", formatFileSize(img.Size)));
  AppendLine(out, 3, "</div>");
  AppendLine(out, 3, "<div class=\"image-controls\">");

  for (size_t i = 0; i < view.actions.size(); ++i) {
    const GridAction& a = view.actions[i];
    const std::string style =
        a.Color.empty() ? std::string()
                        : fmt::format(" style=\"background-color: {};\"", HtmlEscape(a.Color));
    const std::string badge = a.Shortcut.empty() ? std::to_string(i + 1) : HtmlEscape(a.Shortcut);
    // The icon is meant to be an emoji; escaping keeps a stray "<" in the settings from becoming
    // markup.
    AppendLine(
        out, 4,
        fmt::format("<button class=\"btn-action\" data-action-index=\"{}\" "
                    "data-file-path=\"{}\"{} onclick=\"executeActionOnImage(this, {}, "
                    "'{}'); event.stopPropagation();\">{}</button>",
                    i, relHtml, style, i, relJs,
                    Badge(badge, fmt::format("{} {}", HtmlEscape(a.Icon), HtmlEscape(a.Name)))));
  }
  const GridPresets& p = view.presets;
  AppendLine(out, 4, cardButton(kMetadata));
  if (p.rotate) AppendLine(out, 4, cardButton(kRotate));
  if (p.pad) AppendLine(out, 4, cardButton(kPad));
  if (p.webp) AppendLine(out, 4, cardButton(kWebP));
  if (p.whiten) AppendLine(out, 4, cardButton(kWhiten));
  if (p.download) {
    if (p.downloadConfirm) {
      AppendLine(out, 4,
                 ButtonLine("btn-action", kDownloadTitle,
                            fmt::format("confirmAndDownloadImage('{}', '{}');", urlJs, nameJs),
                            Badge("D", kDownloadEmoji)));
    } else {
      AppendLine(
          out, 4,
          fmt::format("<a href=\"{}\" download=\"{}\" class=\"btn-action\" "
                      "style=\"text-decoration: none;\" title=\"{}\" "
                      "onclick=\"event.stopPropagation();\">{}</a>",
                      HtmlEscape(url), nameHtml, kDownloadTitle, Badge("D", kDownloadEmoji)));
    }
  }
  if (p.clipboard) {
    const std::string call =
        p.clipboardConfirm ? fmt::format("confirmAndCopyImage(this, '{}', '{}');", urlJs, nameJs)
                           : fmt::format("copyImageToClipboard(this, '{}');", urlJs);
    AppendLine(out, 4,
               ButtonLine("btn-action", kClipboardTitle, call, Badge("C", kClipboardEmoji)));
  }
  if (p.remove) {
    AppendLine(out, 4,
               ButtonLine("btn-action btn-delete-image",
                          p.permanentDelete ? "画像を完全に削除 [Del]" : "画像をゴミ箱へ移動 [Del]",
                          cardCall("confirmAndDeleteImage"), Badge("Del", kDeleteEmoji)));
  }
  AppendLine(out, 3, "</div>");
  AppendLine(out, 2, "</div>");
  AppendLine(out, 1, "</div>");
}

}  // namespace

GridPresets GridPresetsFrom(const std::optional<PresetActions>& presets,
                            std::string_view deleteMode) {
  const PresetActions p = presets ? *presets : DefaultPresetActions();
  GridPresets g;
  g.rotate = p.Rotate && p.Rotate->Enabled;
  g.pad = p.Pad && p.Pad->Enabled;
  g.webp = p.WebP && p.WebP->Enabled;
  g.whiten = p.Whiten ? p.Whiten->Enabled : DefaultWhitenPreset().Enabled;
  g.download = p.Download.Enabled;
  g.downloadConfirm = p.Download.Confirm;
  g.clipboard = p.Clipboard.Enabled;
  g.clipboardConfirm = p.Clipboard.Confirm;
  g.remove = p.Delete.Enabled;
  g.permanentDelete = deleteMode == "permanent";
  return g;
}

std::string ImageGridStats(size_t count, std::string_view sortBy) {
  const std::string_view label = SortLabel(sortBy, false);
  if (count >= kMaxListedEntries) {
    return fmt::format("{} 枚を表示中（全体では{}枚以上、{}）", kMaxListedEntries,
                       kMaxListedEntries, label);
  }
  return fmt::format("全 {} 枚の画像を表示中（{}）", count, label);
}

std::string RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images) {
  std::string out;
  out.reserve(2048 + images.size() * 2048);
  AppendLine(out, 0, "<div class=\"image-stats\">");
  AppendLine(out, 1, fmt::format("<div>{}</div>", ImageGridStats(images.size(), view.sortBy)));
  AppendLine(out, 0, "</div>");
  AppendLine(out, 0,
             fmt::format("<div class=\"image-grid columns-{}\">", HtmlEscape(view.columns)));
  for (const ImageInfo& img : images) AppendCard(out, view, img);
  AppendLine(out, 0, "</div>");
  return out;
}

}  // namespace vuzel
