/*
 * Renders a list of files as an HTML fragment: a statistics line followed by a table with one row
 * per file. RenderFileTable appends everything to a single string from top to bottom and calls
 * AppendRow for the rows. The list is shown in the order given; the sort key in the view only
 * chooses the wording of the statistics line. File names and paths are escaped for the place they
 * land in, which differs between attribute, text and script argument.
 */
#include "handlers/file_table_html.h"

#include <fmt/format.h>

#include "handlers/fragment_html.h"
#include "images/format.h"
#include "util/escape.h"

namespace vuzel {

namespace {

// Pairs of CSS class and heading. Their order has to match the cells AppendRow writes: icon, name,
// size, date, actions.
constexpr std::string_view kHeaderCells[][2] = {
    {"file-th-icon", "種別"},     {"file-th-name", "ファイル名"}, {"file-th-size", "サイズ"},
    {"file-th-date", "更新日時"}, {"file-th-actions", "操作"},
};

void AppendRow(std::string& out, const FileTableView& view, const FileInfo& f) {
  // FileURL escapes for a URL path only, so the result still needs HTML escaping before it goes
  // into an href.
  const std::string url = HtmlEscape(FileURL(view.rootName, view.rootIdx, f.RelPath));
  const std::string nameHtml = HtmlEscape(f.Name);
  // The browser decodes the attribute before it parses the script, so script escaping is applied
  // first and HTML escaping around it. With HTML escaping alone, the quote in "it's.txt" would
  // reach the script as a plain quote and end the string early.
  const std::string relJs = HtmlEscape(JsEscape(f.RelPath));
  const std::string nameJs = HtmlEscape(JsEscape(f.Name));

  AppendLine(out, 3,
             fmt::format("<tr class=\"file-row\" data-rel-path=\"{}\">", HtmlEscape(f.RelPath)));
  AppendLine(
      out, 4,
      fmt::format("<td class=\"file-td-icon\" title=\"{} ({})\">", f.Category, HtmlEscape(f.Ext)));
  AppendLine(out, 5, fmt::format("<span class=\"file-icon\">{}</span>", f.Icon));
  AppendLine(out, 4, "</td>");
  AppendLine(out, 4, "<td class=\"file-td-name\">");
  AppendLine(out, 5,
             fmt::format("<a href=\"{}\" target=\"_blank\" class=\"file-name-link\" "
                         "title=\"{}\">{}</a>",
                         url, nameHtml, nameHtml));
  AppendLine(out, 4, "</td>");
  AppendLine(out, 4, fmt::format("<td class=\"file-td-size\">{}</td>", formatFileSize(f.Size)));
  AppendLine(out, 4,
             fmt::format("<td class=\"file-td-date\">{}</td>", FormatLocalMinute(f.ModTime, '-')));
  AppendLine(out, 4, "<td class=\"file-td-actions\">");
  AppendLine(out, 5,
             fmt::format("<a href=\"{}\" download=\"{}\" class=\"btn-file-action "
                         "btn-file-download\" title=\"ダウンロード\">\U0001F4E5 DL</a>",
                         url, nameHtml));
  // The rename and delete handlers get the relative path, which identifies the file, and the bare
  // name.
  AppendLine(out, 5,
             fmt::format("<button type=\"button\" class=\"btn-file-action btn-file-rename\" "
                         "onclick=\"openRenameFileModal('{}', '{}')\" "
                         "title=\"ファイル名を変更\">\u270F\uFE0F 名前変更</button>",
                         relJs, nameJs));
  AppendLine(out, 5,
             fmt::format("<button type=\"button\" class=\"btn-file-action btn-file-delete\" "
                         "onclick=\"deleteFileItem('{}', '{}')\" "
                         "title=\"削除\">\U0001F5D1\uFE0F 削除</button>",
                         relJs, nameJs));
  AppendLine(out, 4, "</td>");
  AppendLine(out, 3, "</tr>");
}

}  // namespace

std::string FileTableStats(size_t count, std::string_view sortBy) {
  std::string_view label = SortLabel(sortBy, true);
  // A key without a label is worded as ascending by name, so the text never ends in empty
  // brackets.
  if (label.empty()) label = SortLabel("ascending", true);
  // A count at the limit is reported as "at least" that many instead of as a total, and a larger
  // count still shows the limit.
  if (count >= kMaxListedEntries) {
    return fmt::format("{} 件のファイルを表示中（全体では{}件以上、{}）", kMaxListedEntries,
                       kMaxListedEntries, label);
  }
  return fmt::format("全 {} 件のファイルを表示中（{}）", count, label);
}

std::string RenderFileTable(const FileTableView& view, const std::vector<FileInfo>& files) {
  std::string out;
  // Only an estimate to avoid repeated growth: 10 files reserve 2048 + 15360 = 17408 bytes, and
  // longer rows still fit because the string can grow.
  out.reserve(2048 + files.size() * 1536);
  AppendLine(out, 0, "<div class=\"file-stats\">");
  AppendLine(out, 1, fmt::format("<div>{}</div>", FileTableStats(files.size(), view.sortBy)));
  AppendLine(out, 0, "</div>");
  AppendLine(out, 0, "<div class=\"file-table-container\">");
  AppendLine(out, 1, "<table class=\"file-table\">");
  AppendLine(out, 2, "<thead>");
  AppendLine(out, 3, "<tr>");
  for (const auto& cell : kHeaderCells) {
    AppendLine(out, 4, fmt::format("<th class=\"{}\">{}</th>", cell[0], cell[1]));
  }
  AppendLine(out, 3, "</tr>");
  AppendLine(out, 2, "</thead>");
  AppendLine(out, 2, "<tbody>");
  for (const FileInfo& f : files) AppendRow(out, view, f);
  AppendLine(out, 2, "</tbody>");
  AppendLine(out, 1, "</table>");
  AppendLine(out, 0, "</div>");
  return out;
}

}  // namespace vuzel
