#include "web/image_grid_html.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/escape.h"
#include "base/size_text.h"
#include "web/fragment_html.h"

namespace vuzel {

namespace {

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
constexpr CardButton kDeleteTrash{"btn-delete-image", "画像をゴミ箱へ移動 [Del]",
                                  "confirmAndDeleteImage", "Del", "\U0001F5D1\uFE0F"};
constexpr CardButton kDeletePermanent{"btn-delete-image", "画像を完全に削除 [Del]",
                                      "confirmAndDeleteImage", "Del", "\U0001F5D1\uFE0F"};

constexpr std::string_view kDownloadTitle = "画像をダウンロード [d]";
constexpr std::string_view kDownloadEmoji = "\U0001F4E5";
constexpr std::string_view kClipboardTitle = "画像をクリップボードにコピー [c]";
constexpr std::string_view kClipboardEmoji = "\U0001F4CB";

// What differs from card to card; everything else of a card is the same for the whole answer.
enum CardSlot : size_t {
  kIdName,   // the file name as the element id carries it, HTML-escaped
  kRelHtml,  // relative path, HTML-escaped
  kNameHtml,
  kUrlHtml,  // the relative path part of the file URL, HTML-escaped
  kDate,
  kSize,
  kRelJs,  // relative path as a script string inside an attribute
  kNameJs,
  kUrlJs,
  kCardSlots,
};

void AppendCardButton(ItemMarkup& m, const CardButton& b, int64_t rootIdx) {
  m.Indent(4) << "<button class=\"btn-action " << b.extraClass << "\" title=\"" << b.title
              << "\" onclick=\"" << b.function << "(this, '";
  m.Hole(kRelJs) << "', " << std::to_string(rootIdx) << ", '";
  m.Hole(kNameJs) << "'); event.stopPropagation();\"><span class=\"action-key-badge\">" << b.badge
                  << "</span> " << b.emoji << "</button>\n";
}

// A card laid out once per answer: the view fixes its buttons, the root and the URL prefix.
// A file URL's prefix and path are ASCII after URL escaping, so escaping the two parts apart gives
// the same text as escaping the whole URL.
ItemMarkup CardMarkup(const ImageGridView& view) {
  const std::string urlPrefix = FileURL(view.rootName, view.rootIdx, "");
  const std::string urlPrefixHtml = HtmlEscape(urlPrefix);
  std::string urlPrefixJs;
  AppendJsAttrEscaped(urlPrefixJs, urlPrefix);
  const GridPresets& p = view.presets;
  ItemMarkup m;

  m.Indent(1) << "<div class=\"image-item\" id=\"" << HtmlEscape("image-" + view.rootName + "-");
  m.Hole(kIdName) << "\" data-file-path=\"";
  m.Hole(kRelHtml) << "\">\n";
  m.Indent(2) << "<img src=\"" << urlPrefixHtml;
  m.Hole(kUrlHtml) << "\" alt=\"";
  m.Hole(kNameHtml) << "\" loading=\"lazy\" draggable=\"false\">\n";
  m.Indent(2) << "<div class=\"image-info\">\n";
  m.Indent(3) << "<div class=\"image-name\">";
  m.Hole(kNameHtml) << "</div>\n";
  m.Indent(3) << "<div class=\"image-meta\">\n";
  m.Indent(4) << "<span class=\"file-date\">";
  m.Hole(kDate) << "</span>\n";
  m.Indent(4) << "<span class=\"file-size\">";
  m.Hole(kSize) << "</span>\n";
  m.Indent(3) << "</div>\n";
  m.Indent(3) << "<div class=\"image-controls\">\n";

  for (size_t i = 0; i < view.actions.size(); ++i) {
    const GridAction& a = view.actions[i];
    const std::string index = std::to_string(i);
    m.Indent(4) << "<button class=\"btn-action\" data-action-index=\"" << index
                << "\" data-file-path=\"";
    m.Hole(kRelHtml) << "\"";
    if (!a.Color.empty()) m << " style=\"background-color: " << HtmlEscape(a.Color) << ";\"";
    m << " onclick=\"executeActionOnImage(this, " << index << ", '";
    m.Hole(kRelJs) << "'); event.stopPropagation();\"><span class=\"action-key-badge\">"
                   << (a.Shortcut.empty() ? std::to_string(i + 1) : HtmlEscape(a.Shortcut))
                   // The icon is meant to be an emoji; escaping keeps a stray "<" in the settings
                   // from becoming markup.
                   << "</span> " << HtmlEscape(a.Icon) << " " << HtmlEscape(a.Name)
                   << "</button>\n";
  }
  AppendCardButton(m, kMetadata, view.rootIdx);
  if (p.rotate) AppendCardButton(m, kRotate, view.rootIdx);
  if (p.pad) AppendCardButton(m, kPad, view.rootIdx);
  if (p.webp) AppendCardButton(m, kWebP, view.rootIdx);
  if (p.whiten) AppendCardButton(m, kWhiten, view.rootIdx);
  const auto openCallButton = [&m](std::string_view title, std::string_view callHead) -> auto& {
    return m.Indent(4) << "<button class=\"btn-action\" title=\"" << title << "\" onclick=\""
                       << callHead;
  };
  const auto closeCallButton = [&m](std::string_view badge, std::string_view emoji) {
    m << " event.stopPropagation();\"><span class=\"action-key-badge\">" << badge << "</span> "
      << emoji << "</button>\n";
  };
  // The file's URL and, where the call takes it, its name: the call's string arguments.
  const auto callArgs = [&m, &urlPrefixJs](bool withName) {
    m << urlPrefixJs;
    m.Hole(kUrlJs) << (withName ? "', '" : "');");
    if (withName) m.Hole(kNameJs) << "');";
  };
  if (p.download) {
    if (p.downloadConfirm) {
      openCallButton(kDownloadTitle, "confirmAndDownloadImage('");
      callArgs(true);
      closeCallButton("D", kDownloadEmoji);
    } else {
      m.Indent(4) << "<a href=\"" << urlPrefixHtml;
      m.Hole(kUrlHtml) << "\" download=\"";
      m.Hole(kNameHtml) << "\" class=\"btn-action\" style=\"text-decoration: none;\" title=\""
                        << kDownloadTitle
                        << "\" onclick=\"event.stopPropagation();\"><span "
                           "class=\"action-key-badge\">D</span> "
                        << kDownloadEmoji << "</a>\n";
    }
  }
  if (p.clipboard) {
    if (p.clipboardConfirm) {
      openCallButton(kClipboardTitle, "confirmAndCopyImage(this, '");
      callArgs(true);
    } else {
      openCallButton(kClipboardTitle, "copyImageToClipboard(this, '");
      callArgs(false);
    }
    closeCallButton("C", kClipboardEmoji);
  }
  if (p.remove) {
    AppendCardButton(m, p.permanentDelete ? kDeletePermanent : kDeleteTrash, view.rootIdx);
  }
  m.Indent(3) << "</div>\n";
  m.Indent(2) << "</div>\n";
  m.Indent(1) << "</div>\n";
  return m;
}

// The per-card values, in buffers that keep their room from card to card.
class CardValues {
 public:
  const std::string_view* For(const ImageInfo& img) {
    // The id: names reduced to characters that need no quoting in selectors.
    id_.assign(img.Name);
    std::replace_if(
        id_.begin(), id_.end(), [](char c) { return c == '.' || c == ' ' || c == '(' || c == ')'; },
        '_');
    values_[kIdName] = HtmlEscaped(id_, idHtml_);
    values_[kRelHtml] = HtmlEscaped(img.RelPath, relHtml_);
    values_[kNameHtml] = HtmlEscaped(img.Name, nameHtml_);
    const std::string_view urlPath = URLPathEscaped(img.RelPath, urlPath_);
    values_[kUrlHtml] = HtmlEscaped(urlPath, urlHtml_);
    date_.clear();
    AppendLocalMinute(date_, img.ModTime, '/');
    values_[kDate] = date_;
    size_.clear();
    AppendFileSize(size_, img.Size);
    values_[kSize] = size_;
    values_[kRelJs] = JsAttrEscaped(img.RelPath, relJs_);
    values_[kNameJs] = JsAttrEscaped(img.Name, nameJs_);
    values_[kUrlJs] = JsAttrEscaped(urlPath, urlJs_);
    return values_;
  }

 private:
  std::string id_, idHtml_, relHtml_, nameHtml_, urlPath_, urlHtml_, date_, size_, relJs_, nameJs_,
      urlJs_;
  std::string_view values_[kCardSlots];
};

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

void RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images,
                     std::string& out) {
  const ItemMarkup card = CardMarkup(view);
  const size_t cards = std::min(images.size(), view.maxCards);
  // Room for the fixed text of every card and names of a few dozen bytes.
  out.reserve(out.size() + 1024 + view.columns.size() + cards * (card.FixedSize() + 512));
  AppendLine(out, 0, "<div class=\"image-stats\">");
  AppendLine(out, 1, fmt::format("<div>{}</div>", ImageGridStats(images.size(), view.sortBy)));
  AppendLine(out, 0, "</div>");
  AppendLine(out, 0,
             fmt::format("<div class=\"image-grid columns-{}\">", HtmlEscape(view.columns)));
  CardValues values;
  for (size_t i = 0; i < cards; ++i) card.AppendTo(out, values.For(images[i]));
  AppendLine(out, 0, "</div>");
}

std::string RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images) {
  std::string out;
  RenderImageGrid(view, images, out);
  return out;
}

}  // namespace vuzel
