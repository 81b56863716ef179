/*
 * Renders the image grid as an HTML fragment: a statistics line, then one card per image with its
 * picture, name, date, size and buttons. RenderImageGrid owns the output string and AppendCard
 * extends it through a CardWriter, first with the configured actions and then with the built-in
 * buttons. GridPresetsFrom turns the stored settings into the plain flags that decide which
 * built-in buttons appear. Names and paths are escaped once per card for script use and again in
 * place wherever they appear as HTML.
 */
#include "handlers/image_grid_html.h"

#include <charconv>

#include <fmt/format.h>

#include "handlers/fragment_html.h"
#include "images/format.h"
#include "util/escape.h"

namespace vuzel {

namespace {

// A text argument of an inline handler: a script string inside an HTML attribute.
std::string JsArg(std::string_view s) { return HtmlEscape(JsEscape(s)); }

// A built-in button whose handler gets the card's element, the path, the root index and the name.
struct CardButton {
  // These fields go into the markup unescaped, so they must hold text that is valid as it stands
  // inside a double-quoted attribute.
  std::string_view extraClass;
  std::string_view title;
  // Name of the page script's function. A button using this struct must call one that accepts the
  // element, path, root index and name in that order.
  std::string_view function;
  std::string_view badge;
  std::string_view emoji;
};

// The key in square brackets in a title repeats the badge, so the two have to be changed together.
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
// The two delete buttons differ only in their tooltip. Both call the same function with the same
// arguments, so the markup does not pass the delete mode on.
constexpr CardButton kDeleteTrash{"btn-delete-image", "画像をゴミ箱へ移動 [Del]",
                                  "confirmAndDeleteImage", "Del", "\U0001F5D1\uFE0F"};
constexpr CardButton kDeletePermanent{"btn-delete-image", "画像を完全に削除 [Del]",
                                      "confirmAndDeleteImage", "Del", "\U0001F5D1\uFE0F"};

constexpr std::string_view kDownloadTitle = "画像をダウンロード [d]";
constexpr std::string_view kDownloadEmoji = "\U0001F4E5";
constexpr std::string_view kClipboardTitle = "画像をクリップボードにコピー [c]";
constexpr std::string_view kClipboardEmoji = "\U0001F4CB";

// Cards are built by appending in place: a folder of 1000 images makes a few megabytes of
// markup, and temporaries per attribute would dominate the answer's cost.
class CardWriter {
 public:
  // The writer keeps a reference, so the string has to outlive it.
  explicit CardWriter(std::string& out) : out_(out) {}

  // Appends without escaping: for fixed markup and text that is already escaped. Values from files
  // or settings go through Html, or through JsArg for script arguments.
  CardWriter& operator<<(std::string_view s) {
    out_.append(s);
    return *this;
  }
  CardWriter& Indent(int depth) {
    out_.append(static_cast<size_t>(depth), '\t');
    return *this;
  }
  CardWriter& Int(int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no check. to_chars writes no terminator, so the length
    // comes from the returned pointer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<size_t>(r.ptr - buf));
    return *this;
  }
  CardWriter& Html(std::string_view s) {
    AppendHtmlEscaped(out_, s);
    return *this;
  }
  // `<span class="action-key-badge">TEXT</span> ` — the content follows.
  CardWriter& BadgeOpen(std::string_view text) {
    return *this << "<span class=\"action-key-badge\">" << text << "</span> ";
  }

 private:
  std::string& out_;
};

// relJs and nameJs must already have passed through JsArg, because they are placed between single
// quotes as they are. For "a/b.jpg" in root 0, kRotate gives confirmAndRotateImage(this,
// 'a/b.jpg', 0, 'b.jpg').
void AppendCardButton(CardWriter& o, const CardButton& b, std::string_view relJs,
                      int64_t rootIdx, std::string_view nameJs) {
  o.Indent(4) << "<button class=\"btn-action " << b.extraClass << "\" title=\"" << b.title
              << "\" onclick=\"" << b.function << "(this, '" << relJs << "', ";
  // Stopping propagation keeps a click on the button from also counting as a click on the card
  // around it.
  o.Int(rootIdx) << ", '" << nameJs << "'); event.stopPropagation();\">";
  o.BadgeOpen(b.badge) << b.emoji << "</button>\n";
}

// A button whose handler is `call` (already escaped for the attribute).
void AppendCallButton(CardWriter& o, std::string_view title, std::string_view callHead,
                      std::string_view callArgs, std::string_view badge, std::string_view emoji) {
  // The call arrives in two parts that only make sense together: callHead ends with an opening
  // quote, and callArgs starts with the escaped text and supplies the closing quote, bracket and
  // semicolon.
  o.Indent(4) << "<button class=\"btn-action\" title=\"" << title << "\" onclick=\"" << callHead
              << callArgs << " event.stopPropagation();\">";
  o.BadgeOpen(badge) << emoji << "</button>\n";
}

void AppendCard(std::string& out, const ImageGridView& view, const ImageInfo& img) {
  const std::string url = FileURL(view.rootName, view.rootIdx, img.RelPath);
  // Computed once because the same two arguments are repeated in nearly every button of the card.
  const std::string relJs = JsArg(img.RelPath);
  const std::string nameJs = JsArg(img.Name);
  CardWriter o(out);

  // The id: names reduced to characters that need no quoting in selectors.
  std::string id = "image-";
  id += view.rootName;
  id += '-';
  // For example "IMG (1).jpg" becomes "IMG__1__jpg". Other bytes are kept, so Japanese names stay
  // intact; Html then escapes the whole id for the attribute.
  for (char c : img.Name) id.push_back(c == '.' || c == ' ' || c == '(' || c == ')' ? '_' : c);

  o.Indent(1) << "<div class=\"image-item\" id=\"";
  // The full relative path travels in its own attribute, since the id holds only the altered name.
  o.Html(id) << "\" data-file-path=\"";
  o.Html(img.RelPath) << "\">\n";
  o.Indent(2) << "<img src=\"";
  o.Html(url) << "\" alt=\"";
  o.Html(img.Name) << "\" loading=\"lazy\" draggable=\"false\">\n";
  o.Indent(2) << "<div class=\"image-info\">\n";
  o.Indent(3) << "<div class=\"image-name\">";
  o.Html(img.Name) << "</div>\n";
  o.Indent(3) << "<div class=\"image-meta\">\n";
  o.Indent(4) << "<span class=\"file-date\">" << FormatLocalMinute(img.ModTime, '/')
              << "</span>\n";
  o.Indent(4) << "<span class=\"file-size\">" << formatFileSize(img.Size) << "</span>\n";
  o.Indent(3) << "</div>\n";
  o.Indent(3) << "<div class=\"image-controls\">\n";

  // The position in view.actions is what the script receives as the action's number, so reordering
  // or filtering this list changes which action a button stands for.
  for (size_t i = 0; i < view.actions.size(); ++i) {
    const GridAction& a = view.actions[i];
    o.Indent(4) << "<button class=\"btn-action\" data-action-index=\"";
    o.Int(static_cast<int64_t>(i)) << "\" data-file-path=\"";
    o.Html(img.RelPath) << "\"";
    // Without a colour the style attribute is left out, and the button keeps the look of its
    // stylesheet class.
    if (!a.Color.empty()) {
      o << " style=\"background-color: ";
      o.Html(a.Color) << ";\"";
    }
    o << " onclick=\"executeActionOnImage(this, ";
    o.Int(static_cast<int64_t>(i)) << ", '" << relJs << "'); event.stopPropagation();\">";
    o << "<span class=\"action-key-badge\">";
    if (a.Shortcut.empty()) {
      // The script's index starts at 0 but the badge counts from 1, so the first action without a
      // shortcut shows "1" while passing 0.
      o.Int(static_cast<int64_t>(i) + 1);
    } else {
      o.Html(a.Shortcut);
    }
    // The icon is meant to be an emoji; escaping keeps a stray "<" in the settings from becoming
    // markup.
    o << "</span> ";
    o.Html(a.Icon) << " ";
    o.Html(a.Name) << "</button>\n";
  }
  const GridPresets& p = view.presets;
  // The metadata button has no preset flag and is on every card.
  AppendCardButton(o, kMetadata, relJs, view.rootIdx, nameJs);
  if (p.rotate) AppendCardButton(o, kRotate, relJs, view.rootIdx, nameJs);
  if (p.pad) AppendCardButton(o, kPad, relJs, view.rootIdx, nameJs);
  if (p.webp) AppendCardButton(o, kWebP, relJs, view.rootIdx, nameJs);
  if (p.whiten) AppendCardButton(o, kWhiten, relJs, view.rootIdx, nameJs);
  // The URL is already path-escaped, but as a script argument it still needs the script and HTML
  // layers. The plain link below uses the unwrapped url with HTML escaping only.
  const std::string urlJs = JsArg(url);
  if (p.download) {
    // Asking first needs a script, so that form is a button. Without confirmation an ordinary link
    // with a download attribute is enough, and its handler merely keeps the click from reaching
    // the card.
    if (p.downloadConfirm) {
      AppendCallButton(o, kDownloadTitle, "confirmAndDownloadImage('",
                       urlJs + "', '" + nameJs + "');", "D", kDownloadEmoji);
    } else {
      o.Indent(4) << "<a href=\"";
      o.Html(url) << "\" download=\"";
      o.Html(img.Name) << "\" class=\"btn-action\" style=\"text-decoration: none;\" title=\""
                       << kDownloadTitle << "\" onclick=\"event.stopPropagation();\">";
      o.BadgeOpen("D") << kDownloadEmoji << "</a>\n";
    }
  }
  if (p.clipboard) {
    // Copying needs a script in both cases; only the confirming function is also given the file
    // name.
    if (p.clipboardConfirm) {
      AppendCallButton(o, kClipboardTitle, "confirmAndCopyImage(this, '",
                       urlJs + "', '" + nameJs + "');", "C", kClipboardEmoji);
    } else {
      AppendCallButton(o, kClipboardTitle, "copyImageToClipboard(this, '", urlJs + "');", "C",
                       kClipboardEmoji);
    }
  }
  if (p.remove) {
    AppendCardButton(o, p.permanentDelete ? kDeletePermanent : kDeleteTrash, relJs, view.rootIdx,
                     nameJs);
  }
  o.Indent(3) << "</div>\n";
  o.Indent(2) << "</div>\n";
  o.Indent(1) << "</div>\n";
}

}  // namespace

GridPresets GridPresetsFrom(const std::optional<PresetActions>& presets,
                            std::string_view deleteMode) {
  // With no stored presets at all, the complete default set applies.
  const PresetActions p = presets ? *presets : DefaultPresetActions();
  GridPresets g;
  // Rotate, pad and WebP are optional entries, and one that is absent from stored presets counts
  // as switched off.
  g.rotate = p.Rotate && p.Rotate->Enabled;
  g.pad = p.Pad && p.Pad->Enabled;
  g.webp = p.WebP && p.WebP->Enabled;
  // Whiten differs from the three above: when its entry is absent, the default preset decides
  // instead of the button being off.
  g.whiten = p.Whiten ? p.Whiten->Enabled : DefaultWhitenPreset().Enabled;
  g.download = p.Download.Enabled;
  g.downloadConfirm = p.Download.Confirm;
  g.clipboard = p.Clipboard.Enabled;
  g.clipboardConfirm = p.Clipboard.Confirm;
  g.remove = p.Delete.Enabled;
  // Only the exact text "permanent" selects permanent deletion; other values, including an empty
  // one, give the trash tooltip.
  g.permanentDelete = deleteMode == "permanent";
  return g;
}

std::string ImageGridStats(size_t count, std::string_view sortBy) {
  const std::string_view label = SortLabel(sortBy, false);
  // Reaching the limit changes the wording from a total to "at least", as in the file table.
  if (count >= kMaxListedEntries) {
    return fmt::format("{} 枚を表示中（全体では{}枚以上、{}）", kMaxListedEntries,
                       kMaxListedEntries, label);
  }
  return fmt::format("全 {} 枚の画像を表示中（{}）", count, label);
}

std::string RenderImageGrid(const ImageGridView& view, const std::vector<ImageInfo>& images) {
  std::string out;
  // Room for about 3 KB per card: 1000 images reserve 3,074,048 bytes at once, which spares the
  // repeated copying of a growing string. It is no upper limit.
  out.reserve(2048 + images.size() * 3072);
  AppendLine(out, 0, "<div class=\"image-stats\">");
  AppendLine(out, 1, fmt::format("<div>{}</div>", ImageGridStats(images.size(), view.sortBy)));
  AppendLine(out, 0, "</div>");
  // The column setting is text that becomes part of a class name, so it is escaped like other
  // settings.
  AppendLine(out, 0,
             fmt::format("<div class=\"image-grid columns-{}\">", HtmlEscape(view.columns)));
  // Cards keep the order of the list; sorting has to be done before this call.
  for (const ImageInfo& img : images) AppendCard(out, view, img);
  AppendLine(out, 0, "</div>");
  return out;
}

}  // namespace vuzel
