/*
 * Compares the HTML of the image grid and the file table with the exact text wanted.
 * RenderImageGrid and RenderFileTable each take a view and a list of entries; GridPresetsFrom
 * turns the configuration into the button switches that a grid view holds. The texts for counts,
 * dates and addresses are also checked on their own. Tests that render dates use the Fragments
 * fixture, because dates come out in local time and need a fixed zone.
 */
#include "web/image_grid_html.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "web/file_table_html.h"
#include "web/fragment_html.h"

namespace vuzel {
namespace {

// Fragments put every element on a line of its own, indented with one tab per nesting level and
// ended with a line feed; an element holding only text (or a button's badge and emoji) stays on
// one line.
std::string L(int depth, std::string_view text) {
  // The depth counts from the fragment's own outermost element, so L(1, "x") is a tab, x and a
  // line feed.
  return std::string(static_cast<size_t>(depth), '\t') + std::string(text) + "\n";
}

std::chrono::system_clock::time_point At(std::time_t t) {
  return std::chrono::system_clock::from_time_t(t);
}

// Sets the time zone to UTC for one test and then restores it, so the wanted dates hold on any
// machine. TZ belongs to the whole process, and tzset has to follow each change for the C library
// to take it up.
class Fragments : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned. nullopt
    // records that TZ was not set, which is different from an empty value.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // A variable that was unset must be unset again; an empty TZ would not bring back the system's
    // own zone.
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_tz_;
};

// The 59 seconds show that the minute is cut off, not rounded: the wanted text is 09:07.
constexpr std::time_t k20240305_0907 = 1709629679;  // 2024-03-05 09:07:59 UTC

TEST_F(Fragments, ImageGridMarkup) {
  ImageGridView view;
  view.rootName = "default";
  view.rootIdx = 0;
  // The stray double quote shows that the value is escaped inside the class attribute, where it
  // comes out as columns-3&#34;.
  view.columns = "3\"";
  view.sortBy = "ascending";
  // The first action has a color but no key, so it gets a style attribute and its position as the
  // badge, 1 for index 0. The second has the key m and no color, so its badge is m and the style
  // attribute is left out.
  view.actions = {{"Tag <x>", "🏷️", "#f00", ""}, {"Move", "📁", "", "m"}};
  // With downloadConfirm off the download is a plain link, with clipboardConfirm on the copy
  // button calls the confirming function, and with permanentDelete off the delete button speaks of
  // the trash.
  view.presets = GridPresets{.rotate = true,
                             .pad = true,
                             .webp = true,
                             .whiten = true,
                             .download = true,
                             .downloadConfirm = false,
                             .clipboard = true,
                             .clipboardConfirm = true,
                             .remove = true,
                             .permanentDelete = false};
  // The apostrophe, the blank and the # each need different handling in text, script and address.
  // The element id is made from the root name and the file name without its folder, with blank and
  // dot turned into underscores: it&#39;s_#1_png. The size 1536 divided by 1024 shows as 1.5 KB.
  std::vector<ImageInfo> images = {
      {"/r/sub/it's #1.png", "it's #1.png", 1536, At(k20240305_0907), "sub/it's #1.png"}};

  // Script text inside onclick is escaped twice: the apostrophe becomes \' for the script and then
  // \&#39; for the attribute.
  const std::string rel = "sub/it\\&#39;s #1.png";
  const std::string name = "it\\&#39;s #1.png";
  // Percent-encoding leaves nothing here for the other two escapers to change, so the same text
  // serves in src, href and the copy button's script.
  const std::string url = "/images/default/0/sub/it%27s%20%231.png";
  // clang-format off
  const std::string want =
      L(0, R"(<div class="image-stats">)") +
      L(1, "<div>全 1 枚の画像を表示中（名前の昇順）</div>") +
      L(0, "</div>") +
      L(0, R"(<div class="image-grid columns-3&#34;">)") +
      L(1, R"(<div class="image-item" id="image-default-it&#39;s_#1_png" data-file-path="sub/it&#39;s #1.png">)") +
      L(2, "<img src=\"" + url + R"(" alt="it&#39;s #1.png" loading="lazy" draggable="false">)") +
      L(2, R"(<div class="image-info">)") +
      L(3, R"(<div class="image-name">it&#39;s #1.png</div>)") +
      L(3, R"(<div class="image-meta">)") +
      L(4, R"(<span class="file-date">2024/03/05 09:07</span>)") +
      L(4, R"(<span class="file-size">1.5 KB</span>)") +
      L(3, "</div>") +
      L(3, R"(<div class="image-controls">)") +
      L(4, R"(<button class="btn-action" data-action-index="0" data-file-path="sub/it&#39;s #1.png" style="background-color: #f00;" onclick="executeActionOnImage(this, 0, ')" + rel + R"('); event.stopPropagation();"><span class="action-key-badge">1</span> 🏷️ Tag &lt;x&gt;</button>)") +
      L(4, R"(<button class="btn-action" data-action-index="1" data-file-path="sub/it&#39;s #1.png" onclick="executeActionOnImage(this, 1, ')" + rel + R"('); event.stopPropagation();"><span class="action-key-badge">m</span> 📁 Move</button>)") +
      L(4, R"(<button class="btn-action btn-meta-image" title="画像情報・Exif・プロンプトを表示 [i]" onclick="openMetadataFromCard(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">I</span> ℹ️</button>)") +
      L(4, R"(<button class="btn-action btn-rotate-image" title="画像を時計回りに90°回転 [r]" onclick="confirmAndRotateImage(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">R</span> 🔄</button>)") +
      L(4, R"(<button class="btn-action btn-pad-image" title="余白を追加 (OGP/サムネイル比率) [p]" onclick="openPadModalFromCard(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">P</span> 🖼️</button>)") +
      L(4, R"(<button class="btn-action btn-webp-image" title="WebPに変換 [w]" onclick="confirmAndConvertToWebP(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">W</span> ⚡</button>)") +
      L(4, R"(<button class="btn-action btn-whiten-image" title="画像を白色化 (レベル補正) [b]" onclick="openWhitenModalFromCard(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">B</span> 🪄</button>)") +
      L(4, "<a href=\"" + url + R"(" download="it&#39;s #1.png" class="btn-action" style="text-decoration: none;" title="画像をダウンロード [d]" onclick="event.stopPropagation();"><span class="action-key-badge">D</span> 📥</a>)") +
      L(4, R"(<button class="btn-action" title="画像をクリップボードにコピー [c]" onclick="confirmAndCopyImage(this, ')" + url + "', '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">C</span> 📋</button>)") +
      L(4, R"(<button class="btn-action btn-delete-image" title="画像をゴミ箱へ移動 [Del]" onclick="confirmAndDeleteImage(this, ')" + rel + "', 0, '" + name + R"('); event.stopPropagation();"><span class="action-key-badge">Del</span> 🗑️</button>)") +
      L(3, "</div>") +
      L(2, "</div>") +
      L(1, "</div>") +
      L(0, "</div>");
  // clang-format on
  const std::string got = RenderImageGrid(view, images);
  // Comparing the whole text also catches added, missing or reordered elements, which the
  // substring checks of the next test cannot.
  EXPECT_EQ(got, want);
  // The layout in plain bytes: a line feed, then one tab per level.
  EXPECT_EQ(got.substr(0, 32), "<div class=\"image-stats\">\n\t<div>");
}

TEST_F(Fragments, CardButtonVariants) {
  ImageGridView view;
  view.rootName = "default";
  view.rootIdx = 2;
  view.columns = "2";
  std::vector<ImageInfo> images = {{"/r/a&b.png", "a&b.png", 1, At(0), "a&b.png"}};
  // Each row names one piece that must appear and one that must not, which tells two forms of a
  // button apart. A confirmed download is a button, so "<a href" disappears; with no presets at
  // all the metadata button is still there.
  struct Case {
    GridPresets presets;
    std::string present, absent;
  } cases[] = {
      {{.download = true, .downloadConfirm = true},
       R"(<button class="btn-action" title="画像をダウンロード [d]" onclick="confirmAndDownloadImage('/images/default/2/a\u0026b.png', 'a\u0026b.png'); event.stopPropagation();">)",
       "<a href"},
      {{.clipboard = true},
       R"(onclick="copyImageToClipboard(this, '/images/default/2/a\u0026b.png'); event.stopPropagation();")",
       "confirmAndCopyImage"},
      {{.remove = true, .permanentDelete = true}, R"(title="画像を完全に削除 [Del]")", "ゴミ箱"},
      {{}, "openMetadataFromCard(this, 'a\\u0026b.png', 2, 'a\\u0026b.png');", "btn-rotate-image"},
  };
  for (const auto& c : cases) {
    // Only the presets change from row to row; root, columns and image stay the same.
    view.presets = c.presets;
    const std::string got = RenderImageGrid(view, images);
    EXPECT_NE(got.find(c.present), std::string::npos) << c.present << "\n" << got;
    EXPECT_EQ(got.find(c.absent), std::string::npos) << c.absent << "\n" << got;
  }
}

TEST(FragmentPresets, FromConfiguration) {
  // Missing entries do not all mean the same. In the sparse row Rotate, WebP and Pad count as off,
  // while a missing Whiten counts as on. With no preset section at all, every button is on and
  // both confirmations are off.
  PresetActions sparse = DefaultPresetActions();
  sparse.Rotate.reset();
  sparse.WebP.reset();
  sparse.Pad.reset();
  sparse.Whiten.reset();
  PresetActions disabled = DefaultPresetActions();
  disabled.Whiten->Enabled = false;
  // Delete is off in the row that uses this and the mode there is written "Permanent", so neither
  // remove nor permanentDelete is expected.
  disabled.Delete.Enabled = false;
  disabled.Download.Confirm = true;
  struct Case {
    std::optional<PresetActions> presets;
    std::string deleteMode;
    GridPresets want;
  } cases[] = {
      {std::nullopt,
       "trash",
       {.rotate = true,
        .pad = true,
        .webp = true,
        .whiten = true,
        .download = true,
        .clipboard = true,
        .remove = true}},
      {sparse,
       "permanent",
       {.whiten = true,
        .download = true,
        .clipboard = true,
        .remove = true,
        .permanentDelete = true}},
      {disabled,
       "Permanent",
       {.rotate = true,
        .pad = true,
        .webp = true,
        .download = true,
        .downloadConfirm = true,
        .clipboard = true}},
  };
  for (const auto& c : cases) {
    const GridPresets got = GridPresetsFrom(c.presets, c.deleteMode);
    const GridPresets& w = c.want;
    // Both lists must name the fields in the same order, and a new field goes unchecked until it
    // is added to both.
    EXPECT_EQ(std::tie(got.rotate, got.pad, got.webp, got.whiten, got.download, got.downloadConfirm,
                       got.clipboard, got.clipboardConfirm, got.remove, got.permanentDelete),
              std::tie(w.rotate, w.pad, w.webp, w.whiten, w.download, w.downloadConfirm,
                       w.clipboard, w.clipboardConfirm, w.remove, w.permanentDelete))
        << c.deleteMode;
  }
}

TEST_F(Fragments, FileTableMarkup) {
  // The unknown sort word is worded as name ascending in the stats line.
  FileTableView view{"default", 1, "bogus"};
  // The second file is 86400 seconds later, so its date is the next day at the same time. Sizes
  // switch units at 1024: 20 stays "20 B" and 2048 is "2.0 KB". A file without an extension leaves
  // empty parentheses, "other ()".
  std::vector<FileInfo> files = {
      {"/r/a&b.txt", "a&b.txt", 20, At(k20240305_0907), "a&b.txt", ".txt", "document", "📄"},
      {"/r/sub/noext", "noext", 2048, At(k20240305_0907 + 86400), "sub/noext", "", "other", "📄"},
  };
  // clang-format off
  auto row = [](std::string_view rel, std::string_view relJs, std::string_view name,
                std::string_view nameJs, std::string_view url, std::string_view title,
                std::string_view size, std::string_view date) {
    // The caller passes each value already escaped for its place, once for HTML, once for script
    // and once for the address, so this helper only joins the pieces.
    const std::string r(rel), rj(relJs), n(name), nj(nameJs), u(url), t(title);
    // The rename and delete lines use the raw string delimiter x because their text contains )"
    // and would otherwise end there.
    return L(3, "<tr class=\"file-row\" data-rel-path=\"" + r + "\">") +
           L(4, "<td class=\"file-td-icon\" title=\"" + t + "\">") +
           L(5, R"(<span class="file-icon">📄</span>)") +
           L(4, "</td>") +
           L(4, R"(<td class="file-td-name">)") +
           L(5, "<a href=\"" + u + R"(" target="_blank" class="file-name-link" title=")" + n + "\">" + n + "</a>") +
           L(4, "</td>") +
           L(4, "<td class=\"file-td-size\">" + std::string(size) + "</td>") +
           L(4, "<td class=\"file-td-date\">" + std::string(date) + "</td>") +
           L(4, R"(<td class="file-td-actions">)") +
           L(5, "<a href=\"" + u + "\" download=\"" + n + R"(" class="btn-file-action btn-file-download" title="ダウンロード">📥 DL</a>)") +
           L(5, R"(<button type="button" class="btn-file-action btn-file-rename" onclick="openRenameFileModal(')" + rj + "', '" + nj + R"x(')" title="ファイル名を変更">✏️ 名前変更</button>)x") +
           L(5, R"(<button type="button" class="btn-file-action btn-file-delete" onclick="deleteFileItem(')" + rj + "', '" + nj + R"x(')" title="削除">🗑️ 削除</button>)x") +
           L(4, "</td>") +
           L(3, "</tr>");
  };
  const std::string want =
      L(0, R"(<div class="file-stats">)") +
      L(1, "<div>全 2 件のファイルを表示中（名前の昇順）</div>") +
      L(0, "</div>") +
      L(0, R"(<div class="file-table-container">)") +
      L(1, R"(<table class="file-table">)") +
      L(2, "<thead>") +
      L(3, "<tr>") +
      L(4, R"(<th class="file-th-icon">種別</th>)") +
      L(4, R"(<th class="file-th-name">ファイル名</th>)") +
      L(4, R"(<th class="file-th-size">サイズ</th>)") +
      L(4, R"(<th class="file-th-date">更新日時</th>)") +
      L(4, R"(<th class="file-th-actions">操作</th>)") +
      L(3, "</tr>") +
      L(2, "</thead>") +
      L(2, "<tbody>") +
      row("a&amp;b.txt", "a\\u0026b.txt", "a&amp;b.txt", "a\\u0026b.txt",
          "/images/default/1/a&amp;b.txt", "document (.txt)", "20 B", "2024-03-05 09:07") +
      row("sub/noext", "sub/noext", "noext", "noext", "/images/default/1/sub/noext", "other ()",
          "2.0 KB", "2024-03-06 09:07") +
      L(2, "</tbody>") +
      L(1, "</table>") +
      L(0, "</div>");
  // clang-format on
  EXPECT_EQ(RenderFileTable(view, files), want);
}

// The part of `s` from the first `from` up to (not including) the last `to`.
std::string Between(const std::string& s, std::string_view from, std::string_view to) {
  // Taking the last `to` keeps all items in the slice: the final "</div>" of a grid closes the
  // grid itself, so the cards before it stay whole. Both markers must be present, with `from`
  // ahead of `to`, because the length is an unsigned difference.
  const size_t a = s.find(from);
  const size_t b = s.rfind(to);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  return s.substr(a, b - a);
}

// An answer lays its card (or row) out once and fills it per item: every item must come out as it
// would alone, whatever the item before it needed escaped.
TEST_F(Fragments, ItemsComeOutAsTheyWouldAlone) {
  const auto at = At(k20240305_0907);
  // The order matters: a plain name, then one full of characters to escape, then control
  // characters with an invalid UTF-8 byte, then a plain one again. Anything left over from one
  // card would show up in the next. Sizes, and one date, differ for the same reason.
  const std::vector<ImageInfo> images = {
      {"/r/plain.png", "plain.png", 10, at, "plain.png"},
      {"/r/s/q", "it's \"q\" <1> & =2 (x).png", 1 << 20, at + std::chrono::hours(30),
       "日本/it's \"q\" <1> & =2 (x).png"},
      {"/r/b", "tab\tctl\x01\xff.gif", 0, at, "tab\tctl\x01\xff.gif"},
      {"/r/p2.png", "p2.png", 1023, at, "sub dir/p2.png"},
  };
  ImageGridView grid;
  grid.rootName = "default";
  grid.rootIdx = 3;
  grid.columns = "4";
  grid.actions = {{"Go", "▶", "red", ""}};
  // Between them the two sets cover the plain and the confirming forms of both download and copy,
  // so the layout is reused with different buttons.
  for (const GridPresets& presets :
       {GridPresets{.rotate = true, .download = true, .clipboard = true, .remove = true},
        GridPresets{.pad = true,
        .download = true,
        .downloadConfirm = true,
        .clipboard = true,
        .clipboardConfirm = true}}) {
    grid.presets = presets;
    std::string alone;
    for (const ImageInfo& img : images) {
      // The slice leaves out the stats line and the grid's own tags. The stats line holds the
      // count, 1 here and 4 in the joint answer, so whole outputs could never match.
      alone += Between(RenderImageGrid(grid, {img}), "\t<div class=\"image-item\"", "</div>\n");
    }
    EXPECT_EQ(Between(RenderImageGrid(grid, images), "\t<div class=\"image-item\"", "</div>\n"),
              alone);
  }

  const FileTableView table{"default", 3, "ascending"};
  std::vector<FileInfo> files;
  for (const ImageInfo& img : images) {
    // The rows reuse the images' names, sizes and dates, so the table meets the same awkward
    // values in the same order.
    files.push_back(
        {img.Path, img.Name, img.Size, img.ModTime, img.RelPath, ".png", "image", "🖼️"});
  }
  // Only this row has an extension that needs escaping, so its title must differ from those of its
  // neighbors and must not carry over to the last row.
  files[2].Ext = ".x&y";
  std::string alone;
  for (const FileInfo& f : files) {
    // Starts at the first row's three tabs and stops before the closing tbody, which keeps the
    // table head and the counted stats line out.
    alone += Between(RenderFileTable(table, {f}), "\t\t\t<tr class", "\t\t</tbody>");
  }
  EXPECT_EQ(Between(RenderFileTable(table, files), "\t\t\t<tr class", "\t\t</tbody>"), alone);
  // Spot checks of the escaped values in the mixed answer.
  const std::string mixed = RenderFileTable(table, files);
  EXPECT_NE(mixed.find("data-rel-path=\"日本/it&#39;s &#34;q&#34; &lt;1&gt; &amp; =2 (x).png\""),
            std::string::npos);
  // The address passes both escapers: quotes, blanks and parentheses become percent escapes, and
  // the & that the URL step leaves alone becomes &amp;.
  EXPECT_NE(mixed.find("href=\"/images/default/3/%E6%97%A5%E6%9C%AC/"
                       "it%27s%20%22q%22%20%3C1%3E%20&amp;%20=2%20%28x%29.png\""),
            std::string::npos);
  EXPECT_NE(mixed.find("deleteFileItem('tab\\u0009ctl\\u0001\xff.gif', "
                       "'tab\\u0009ctl\\u0001\xff.gif')"),
            std::string::npos);
  EXPECT_NE(mixed.find("title=\"image (.x&amp;y)\""), std::string::npos);
}

TEST(FragmentStats, Texts) {
  // At 1000 entries the wording changes from an exact total to "1000 or more": 999 is still given
  // as the total. The two texts treat sort words differently: the grid leaves the parentheses
  // empty for a size order, while the table names size orders and words an unknown one as name
  // ascending.
  struct Case {
    bool table;
    size_t count;
    std::string sort, want;
  } cases[] = {
      {false, 3, "ascending", "全 3 枚の画像を表示中（名前の昇順）"},
      {false, 999, "size_desc", "全 999 枚の画像を表示中（）"},
      {false, 1000, "date_desc", "1000 枚を表示中（全体では1000枚以上、更新が新しい順）"},
      {true, 1, "descending", "全 1 件のファイルを表示中（名前の降順）"},
      {true, 7, "size_desc", "全 7 件のファイルを表示中（サイズが大きい順）"},
      {true, 2, "bogus", "全 2 件のファイルを表示中（名前の昇順）"},
      {true, 1000, "size_asc", "1000 件のファイルを表示中（全体では1000件以上、サイズが小さい順）"},
      {true, 1000, "date_asc", "1000 件のファイルを表示中（全体では1000件以上、更新が古い順）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table ? FileTableStats(c.count, c.sort) : ImageGridStats(c.count, c.sort), c.want);
  }
}

TEST_F(Fragments, DatesAndUrls) {
  EXPECT_EQ(FormatLocalMinute(At(k20240305_0907), '/'), "2024/03/05 09:07");
  // One second before the epoch must fall back to the last minute of 1969; cutting toward zero
  // would give 1970-01-01 00:00.
  EXPECT_EQ(FormatLocalMinute(At(-1), '-'), "1969-12-31 23:59");
  // The folder's slash stays a separator while the blank and the non-ASCII letters are
  // percent-encoded, and the root's name and index come before the relative path.
  EXPECT_EQ(FileURL("default", 12, "写真/a b.png"),
            "/images/default/12/%E5%86%99%E7%9C%9F/a%20b.png");
}

}  // namespace
}  // namespace vuzel
