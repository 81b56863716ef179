#include "web/file_table_html.h"

#include <fmt/format.h>

#include "base/escape.h"
#include "base/size_text.h"
#include "web/fragment_html.h"

namespace vuzel {

namespace {

constexpr std::string_view kHeaderCells[][2] = {
    {"file-th-icon", "種別"},     {"file-th-name", "ファイル名"}, {"file-th-size", "サイズ"},
    {"file-th-date", "更新日時"}, {"file-th-actions", "操作"},
};

// What differs from row to row; the rest of a row is the same for the whole answer.
enum RowSlot : size_t {
  kRelHtml,
  kCategory,
  kExtHtml,
  kIcon,
  kUrlHtml,  // the relative path part of the file URL, HTML-escaped
  kNameHtml,
  kSize,
  kDate,
  kRelJs,  // relative path as a script string inside an attribute
  kNameJs,
  kRowSlots,
};

// A row laid out once per answer. The file URL's prefix and path are ASCII after URL escaping, so
// escaping them apart gives the same text as escaping the whole URL.
ItemMarkup RowMarkup(const FileTableView& view) {
  const std::string urlPrefix = HtmlEscape(FileURL(view.rootName, view.rootIdx, ""));
  ItemMarkup m;
  m.Indent(3) << "<tr class=\"file-row\" data-rel-path=\"";
  m.Hole(kRelHtml) << "\">\n";
  m.Indent(4) << "<td class=\"file-td-icon\" title=\"";
  m.Hole(kCategory) << " (";
  m.Hole(kExtHtml) << ")\">\n";
  m.Indent(5) << "<span class=\"file-icon\">";
  m.Hole(kIcon) << "</span>\n";
  m.Indent(4) << "</td>\n";
  m.Indent(4) << "<td class=\"file-td-name\">\n";
  m.Indent(5) << "<a href=\"" << urlPrefix;
  m.Hole(kUrlHtml) << "\" target=\"_blank\" class=\"file-name-link\" title=\"";
  m.Hole(kNameHtml) << "\">";
  m.Hole(kNameHtml) << "</a>\n";
  m.Indent(4) << "</td>\n";
  m.Indent(4) << "<td class=\"file-td-size\">";
  m.Hole(kSize) << "</td>\n";
  m.Indent(4) << "<td class=\"file-td-date\">";
  m.Hole(kDate) << "</td>\n";
  m.Indent(4) << "<td class=\"file-td-actions\">\n";
  m.Indent(5) << "<a href=\"" << urlPrefix;
  m.Hole(kUrlHtml) << "\" download=\"";
  m.Hole(kNameHtml) << "\" class=\"btn-file-action btn-file-download\" "
                       "title=\"ダウンロード\">\U0001F4E5 DL</a>\n";
  m.Indent(5) << "<button type=\"button\" class=\"btn-file-action btn-file-rename\" "
                 "onclick=\"openRenameFileModal('";
  m.Hole(kRelJs) << "', '";
  m.Hole(kNameJs) << "')\" title=\"ファイル名を変更\">\u270F\uFE0F 名前変更</button>\n";
  m.Indent(5) << "<button type=\"button\" class=\"btn-file-action btn-file-delete\" "
                 "onclick=\"deleteFileItem('";
  m.Hole(kRelJs) << "', '";
  m.Hole(kNameJs) << "')\" title=\"削除\">\U0001F5D1\uFE0F 削除</button>\n";
  m.Indent(4) << "</td>\n";
  m.Indent(3) << "</tr>\n";
  return m;
}

// The per-row values, in buffers that keep their room from row to row.
class RowValues {
 public:
  const std::string_view* For(const FileInfo& f) {
    values_[kRelHtml] = HtmlEscaped(f.RelPath, relHtml_);
    values_[kCategory] = f.Category;
    values_[kExtHtml] = HtmlEscaped(f.Ext, extHtml_);
    values_[kIcon] = f.Icon;
    values_[kUrlHtml] = HtmlEscaped(URLPathEscaped(f.RelPath, urlPath_), urlHtml_);
    values_[kNameHtml] = HtmlEscaped(f.Name, nameHtml_);
    size_.clear();
    AppendFileSize(size_, f.Size);
    values_[kSize] = size_;
    date_.clear();
    AppendLocalMinute(date_, f.ModTime, '-');
    values_[kDate] = date_;
    values_[kRelJs] = JsAttrEscaped(f.RelPath, relJs_);
    values_[kNameJs] = JsAttrEscaped(f.Name, nameJs_);
    return values_;
  }

 private:
  std::string relHtml_, extHtml_, urlPath_, urlHtml_, nameHtml_, size_, date_, relJs_, nameJs_;
  std::string_view values_[kRowSlots];
};

}  // namespace

std::string FileTableStats(size_t count, std::string_view sortBy) {
  std::string_view label = SortLabel(sortBy, true);
  if (label.empty()) label = SortLabel("ascending", true);
  if (count >= kMaxListedEntries) {
    return fmt::format("{} 件のファイルを表示中（全体では{}件以上、{}）", kMaxListedEntries,
                       kMaxListedEntries, label);
  }
  return fmt::format("全 {} 件のファイルを表示中（{}）", count, label);
}

void RenderFileTable(const FileTableView& view, const std::vector<FileInfo>& files,
                     std::string& out) {
  const ItemMarkup row = RowMarkup(view);
  // Room for the fixed text of every row and names of a few dozen bytes.
  out.reserve(out.size() + 2048 + files.size() * (row.FixedSize() + 384));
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
  RowValues values;
  for (const FileInfo& f : files) row.AppendTo(out, values.For(f));
  AppendLine(out, 2, "</tbody>");
  AppendLine(out, 1, "</table>");
  AppendLine(out, 0, "</div>");
}

std::string RenderFileTable(const FileTableView& view, const std::vector<FileInfo>& files) {
  std::string out;
  RenderFileTable(view, files, out);
  return out;
}

}  // namespace vuzel
