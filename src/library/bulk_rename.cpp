/*
 * Renames many files of one folder by pattern. The preview computes and checks the new names
 * without changing the disk; execution runs the same preview again and renames only when it finds
 * no conflict. For each matching file the replacement, as template pieces or plain text, is
 * expanded into a BoundedText, and clashes are marked once all names are known. The sequence
 * counter and the step budget run across the files, so numbering follows the sorted listing.
 * Execution moves files through temporary names in two passes, which lets names be swapped within
 * a batch, and tries to put them back when a rename fails.
 */
#include "library/bulk_rename.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "library/dir_reader.h"
#include "library/file_category.h"
#include "library/file_ops.h"
#include "library/service.h"

namespace vuzel {

namespace {

constexpr std::string_view kSequencePlaceholders[] = {"{nnnn}", "{nnn}", "{nn}", "{n}"};

// The longest file name the file systems take, in bytes. A new name is built no further than one
// byte past it: a replacement repeated at every position of a name could otherwise make megabytes
// per file.
constexpr size_t kMaxNameBytes = 255;
// Steps of template expansion one preview may take over all its files: far beyond any real
// replacement, small enough that a template of endless group references cannot hold the server.
constexpr int64_t kMaxReplaceSteps = int64_t{1} << 26;

std::string nameTooLongMessage() {
  return fmt::format("変更後のファイル名が長すぎます（{} バイトまで）", kMaxNameBytes);
}

// Text that stops growing once it is longer than its limit.
class BoundedText {
 public:
  explicit BoundedText(size_t limit) : limit_(limit) {}
  // Until over_ is set the text is no longer than limit_, so the subtraction cannot wrap. With a
  // limit of 255 and 250 bytes held, a piece of 10 adds only 6: the 256th byte proves the text too
  // long, and later calls do nothing.
  void Append(std::string_view s) {
    if (over_) return;
    if (s.size() > limit_ - text_.size()) {
      text_.append(s.substr(0, limit_ - text_.size() + 1));
      over_ = true;
      return;
    }
    text_.append(s);
  }
  bool over() const { return over_; }
  std::string& text() { return text_; }

 private:
  size_t limit_;
  std::string text_;
  bool over_ = false;
};

// Decodes one UTF-8 character at s[i]; an invalid byte is itself, one byte wide.
char32_t DecodeAt(std::string_view s, size_t i, size_t& width) {
  width = Utf8SequenceLength(s, i);
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (width) {
    case 1:
      return b(0);
    case 2:
      // For example the bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
      // The width is never left at 0, so loops that step by it keep moving.
      width = 1;
      return 0xFFFD;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-8 character tables, whatever the process's own locale is.
locale_t Utf8Locale() {
  // Created once, on first use, and kept for the life of the process. If C.UTF-8 is not available
  // the plain "C" tables stand in, and letters outside ASCII may then neither be lower-cased nor
  // count as name characters.
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : ::newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return loc;
}

// Lower case by Unicode's simple mapping; bytes that are not UTF-8 stay as they are.
std::string LowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t width = 0;
    // Asked separately because DecodeAt reports width 1 for an invalid byte as well as for ASCII;
    // the raw byte is then copied unchanged.
    const bool valid = Utf8SequenceLength(s, i) != 0;
    const char32_t c = DecodeAt(s, i, width);
    if (!valid) {
      out += s[i];
    } else if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      AppendUtf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), Utf8Locale())));
    }
    i += width;
  }
  return out;
}

bool IsNameChar(char32_t c) {
  if (c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return ::iswalnum_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

// A group reference after "$": a name or number, bare or in braces. Numbers with a leading zero
// or too large name no group.
bool ExtractReference(std::string_view s, std::string& name, int& num, size_t& used) {
  // Takes the longest run of name characters, so "1abc" is the name "1abc" and not group 1
  // followed by text. On false, used and num are not set and the caller keeps the dollar sign as
  // plain text.
  size_t i = 0;
  const bool brace = !s.empty() && s[0] == '{';
  if (brace) i = 1;
  const size_t begin = i;
  while (i < s.size()) {
    size_t width = 0;
    const char32_t c = DecodeAt(s, i, width);
    if (!IsNameChar(c)) break;
    i += width;
  }
  if (i == begin) return false;
  name = std::string(s.substr(begin, i - begin));
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  num = 0;
  for (char c : name) {
    // Testing num before it is multiplied keeps the int from overflowing: the largest value let
    // through is 99999999, which grows to at most 999999999.
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (name.size() > 1 && name[0] == '0') num = -1;
  used = i;
  return true;
}

using Groups = std::vector<re2::StringPiece>;

// A replacement template read once: literal text and group references ($1, ${1}, ${name}; "$$" is
// a dollar sign). A reference to a group that does not exist is kept with group -1 and gives
// nothing.
struct TemplatePiece {
  std::string_view literal;
  int group = -1;
  bool isGroup = false;
};

// The pieces are views into tmpl, so its text must outlive them. "a$1$$" gives the literal "a",
// group 1 and the literal "$".
std::vector<TemplatePiece> ParseTemplate(std::string_view tmpl, const RE2& re) {
  std::vector<TemplatePiece> pieces;
  while (!tmpl.empty()) {
    const size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    if (dollar > 0) pieces.push_back({.literal = tmpl.substr(0, dollar)});
    const std::string_view sign = tmpl.substr(dollar, 1);
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      pieces.push_back({.literal = sign});
      tmpl.remove_prefix(1);
      continue;
    }
    std::string name;
    int num = -1;
    size_t used = 0;
    if (!ExtractReference(tmpl, name, num, used)) {
      // Only the dollar sign is consumed; the text after it is scanned again as ordinary template
      // text.
      pieces.push_back({.literal = sign});
      continue;
    }
    tmpl.remove_prefix(used);
    // A number is not checked against the group count here; Expand does that. A name the pattern
    // does not define leaves the index at -1.
    int index = num;
    if (num < 0) {
      for (const auto& [i, groupName] : re.CapturingGroupNames()) {
        if (groupName == name) {
          index = i;
          break;
        }
      }
    }
    pieces.push_back({.group = index, .isGroup = true});
  }
  if (!tmpl.empty()) pieces.push_back({.literal = tmpl});
  return pieces;
}

// Appends the template expanded from the match, stopping once the text is too long or the steps
// are spent.
void Expand(BoundedText& out, const std::vector<TemplatePiece>& pieces, const Groups& groups,
            int64_t& steps) {
  for (const TemplatePiece& p : pieces) {
    // A step is charged even for a piece that adds nothing. A long run of references to empty
    // groups would never fill the text, so the length limit alone could not stop it.
    if (out.over() || --steps < 0) return;
    if (!p.isGroup) {
      out.Append(p.literal);
    } else if (p.group >= 0 && static_cast<size_t>(p.group) < groups.size() &&
               groups[p.group].data() != nullptr) {
      // Only groups that took part in the match get here; RE2 leaves the others with null data.
      out.Append(std::string_view(groups[p.group].data(), groups[p.group].size()));
    }
  }
}

// Every match replaced, scanning as the usual regular-expression replace-all does: an empty match
// right after a match is not replaced again, and the scan always moves on by one character.
// `literal` holds one literal piece when the replacement is taken as plain text.
void ReplaceAllRegex(BoundedText& out, const RE2& re, std::string_view src,
                     const std::vector<TemplatePiece>& pieces, int64_t& steps) {
  // One more than the capturing groups, since entry 0 holds the whole match.
  Groups groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  const re2::StringPiece text(src.data(), src.size());
  size_t lastMatchEnd = 0;
  size_t searchPos = 0;
  while (searchPos <= src.size() && !out.over() && steps >= 0) {
    // The full text is passed with a start position, not a shortened view, so "^" and "\b" still
    // see what lies before searchPos.
    if (!re.Match(text, searchPos, src.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      break;
    }
    const size_t a0 = static_cast<size_t>(groups[0].data() - src.data());
    const size_t a1 = a0 + groups[0].size();
    out.Append(src.substr(lastMatchEnd, a0 - lastMatchEnd));
    // Skips an empty match that touches the previous one, except at the very start. Replacing "x*"
    // by "-" in "axb" gives "-a-b-": the empty match at 2, right after the "x", adds nothing.
    if (a1 > lastMatchEnd || a0 == 0) Expand(out, pieces, groups, steps);
    lastMatchEnd = a1;
    size_t width = 0;
    if (searchPos < src.size()) DecodeAt(src, searchPos, width);
    // Goes to the end of the match, or one whole character on if the match did not get that far,
    // so an empty match cannot repeat forever. At the end of src the width is 0, and the second
    // branch moves one past the end to finish the loop.
    if (searchPos + width > a1) {
      searchPos += width;
    } else if (searchPos + 1 > a1) {
      ++searchPos;
    } else {
      searchPos = a1;
    }
  }
  out.Append(src.substr(lastMatchEnd));
}

// Every non-overlapping occurrence of `from`, left to right, replaced by `to`.
void ReplaceAllPlain(BoundedText& out, std::string_view src, std::string_view from,
                     std::string_view to) {
  // `from` must not be empty, or pos would stop moving. The preview returns early on an empty
  // pattern, before it gets here.
  size_t pos = 0;
  for (size_t at = src.find(from); at != std::string_view::npos && !out.over();
       at = src.find(from, pos)) {
    out.Append(src.substr(pos, at - pos));
    out.Append(to);
    pos = at + from.size();
  }
  out.Append(src.substr(pos));
}

// expandSequencePlaceholders that stops once the text is longer than `limit`.
std::string ExpandSequence(std::string_view replacement, int64_t n, size_t limit) {
  std::string out;
  for (size_t i = 0; i < replacement.size() && out.size() <= limit;) {
    bool replaced = false;
    for (std::string_view p : kSequencePlaceholders) {
      if (replacement.substr(i).starts_with(p)) {
        // The length without the two braces is the minimum digit count: "{nnn}" gives 3, so 7
        // becomes "007", while 1234 is written in full.
        const int width = static_cast<int>(p.size()) - 2;
        out += fmt::format("{:0{}d}", n, width);
        i += p.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += replacement[i++];
  }
  return out;
}

bool HasSequencePlaceholder(std::string_view s) {
  return std::any_of(std::begin(kSequencePlaceholders), std::end(kSequencePlaceholders),
                     [s](std::string_view p) { return s.find(p) != std::string_view::npos; });
}

enum class Scope { kAll, kImages };

// A bad pattern does not fail here: the caller has to check ok() before matching.
std::unique_ptr<RE2> Compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  return std::make_unique<RE2>(pattern, opts);
}

// Keeps whatever the result holds so far next to the error, so a caller may receive rows and a
// failure together.
BulkRenameOutcome Failed(BulkRenameResult result, Error err) {
  return BulkRenameOutcome{std::move(result), Status(std::move(err))};
}

}  // namespace

std::string expandSequencePlaceholders(std::string_view replacement, int64_t n) {
  return ExpandSequence(replacement, n, std::string::npos);
}

// Puts braces around bare group numbers, so that letters after them are not read as part of the
// name: "$1_new" becomes "${1}_new". "$$" is copied as a pair, which keeps "$$1" a dollar sign
// followed by 1, and references already in braces pass through unchanged.
std::string normalizeNumericRegexRefs(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '$') {
      out += "$$";
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i + 1) {
      out += text[i++];
      continue;
    }
    out += "${";
    out.append(text.substr(i + 1, j - i - 1));
    out += '}';
    i = j;
  }
  return out;
}

// An empty answer means the name is accepted. The blank check has to come first, because front()
// needs at least one character.
std::string validateBulkRenameTargetName(std::string_view newName) {
  if (TrimSpace(newName).empty()) return "変更後のファイル名が空です";
  if (newName == "." || newName == "..") return "無効なファイル名です";
  if (newName.front() == '.') return "隠しファイル（. で始まる名前）には変更できません";
  if (HasForbiddenNameChar(newName) || newName.find("..") != std::string_view::npos ||
      HasControlChar(newName)) {
    return "ファイル名に使用できない文字（/ \\ : ? * \" < > | 等）が含まれています";
  }
  if (newName.size() > kMaxNameBytes) return nameTooLongMessage();
  return {};
}

// Problems with a single name are marked on its row as conflicts and leave the status Ok; the
// error status is for failures that stop the whole preview.
BulkRenameOutcome Service::PreviewBulkRename(const BulkRenameOptions& opt) const {
  BulkRenameResult result;
  const std::string scopeText(TrimSpace(opt.TargetScope));
  Scope scope = Scope::kAll;
  if (scopeText == "images") {
    scope = Scope::kImages;
  } else if (!scopeText.empty() && scopeText != "all") {
    return Failed(std::move(result), Errorf("対象範囲の指定が不正です: {}", opt.TargetScope));
  }

  Result<std::string> dir = ResolveSafePath(opt.Folder, true);
  if (!dir.ok()) return Failed(std::move(result), dir.error());
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return Failed(std::move(result), Errorf("フォルダが見つかりません: {}", opt.Folder));
    }
    return Failed(std::move(result), Error::FromErrno("stat", *dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Failed(std::move(result), Errorf("ディレクトリではありません: {}", opt.Folder));
  }
  Result<DirPtr> handle = OpenDir(*dir);
  Result<std::vector<DirEntry>> entries = handle.ok()
                                              ? ReadSortedEntries(handle->get(), *dir)
                                              : Result<std::vector<DirEntry>>(handle.error());
  if (!entries.ok()) {
    return Failed(std::move(result), Wrapf(entries.error(), "フォルダの読み込みに失敗しました: {}",
                                           entries.error().message()));
  }

  std::vector<std::string> allNames;
  std::vector<std::string> candidates;  // already in byte order
  for (DirEntry& e : *entries) {
    // Hidden files and folders are recorded too: they are not renamed, but a new name can still
    // clash with them.
    allNames.push_back(e.name);
    if (e.name.front() == '.' || IsDirEntry(handle->get(), e)) continue;
    if (scope == Scope::kImages && !IsImageExtension(ToLowerASCII(PathExtension(e.name)))) continue;
    candidates.push_back(e.name);
  }
  result.TotalFiles = static_cast<int64_t>(candidates.size());
  for (const std::string& name : candidates) {
    // Rows start out unchanged, so the early return for an empty pattern already gives a complete
    // listing.
    result.Items->push_back(BulkRenameItem{.OldName = name, .NewName = name});
  }
  if (opt.Pattern.empty()) return BulkRenameOutcome{std::move(result), Ok()};

  std::unique_ptr<RE2> re;
  if (opt.UseRegex) {
    std::string pattern = opt.Pattern;
    if (opt.CaseInsensitive && !pattern.starts_with("(?i)")) pattern = "(?i)" + pattern;
    re = Compile(pattern);
    if (!re->ok()) {
      return Failed(std::move(result), Errorf("正規表現が不正です: {}", re->error()));
    }
  } else if (opt.CaseInsensitive) {
    // Quoting makes the search text literal, so RE2 adds only the case folding.
    re = Compile("(?i)" + RE2::QuoteMeta(opt.Pattern));
    if (!re->ok()) {
      return Failed(std::move(result),
                    Errorf("検索パターンのコンパイルに失敗しました: {}", re->error()));
    }
  }
  const bool numbered = HasSequencePlaceholder(opt.Replacement);
  // fixedPieces may hold views into this string, so it has to live until the loop over the items
  // is done.
  const std::string normalized = normalizeNumericRegexRefs(opt.Replacement);
  // Without sequence numbers the template is the same for every file: read it once.
  const std::vector<TemplatePiece> fixedPieces =
      !re || numbered ? std::vector<TemplatePiece>()
      : opt.UseRegex  ? ParseTemplate(normalized, *re)
                      : std::vector<TemplatePiece>{{.literal = opt.Replacement}};

  int64_t counter = 0;
  int64_t steps = kMaxReplaceSteps;
  for (BulkRenameItem& item : *result.Items) {
    std::string subject = item.OldName;
    std::string ext;
    // The extension is cut off before matching and put back after it, so the pattern can neither
    // match nor change it.
    if (!opt.IncludeExt) {
      ext = PathExtension(item.OldName);
      subject.resize(subject.size() - ext.size());
    }
    const bool matches =
        re ? RE2::PartialMatch(subject, *re) : subject.find(opt.Pattern) != std::string::npos;
    if (matches) {
      // Counts matching files only. With pattern "a" and replacement "{nn}_", a1.jpg becomes
      // 01_1.jpg, b1.jpg stays and takes no number, and ca.jpg becomes c02_.jpg.
      ++counter;
      BoundedText out(kMaxNameBytes);
      if (opt.UseRegex) {
        std::string prepared;
        std::vector<TemplatePiece> rowPieces;
        if (numbered) {
          // The numbers come first, so that "$1{n}" names group 11 for the first file, as the
          // replacement text reads then.
          prepared =
              normalizeNumericRegexRefs(expandSequencePlaceholders(opt.Replacement, counter));
          // A numbered template is parsed again for each match, so its length is charged to the
          // shared budget too.
          steps -= static_cast<int64_t>(prepared.size());
          rowPieces = ParseTemplate(prepared, *re);
        }
        ReplaceAllRegex(out, *re, subject, numbered ? rowPieces : fixedPieces, steps);
      } else {
        // A literal replacement longer than a name makes every changed name too long: it is
        // expanded no further than that.
        const std::string prepared =
            numbered ? ExpandSequence(opt.Replacement, counter, kMaxNameBytes) : std::string();
        const std::string_view text = numbered ? std::string_view(prepared) : opt.Replacement;
        if (re) {
          ReplaceAllRegex(out, *re, subject,
                          numbered ? std::vector<TemplatePiece>{{.literal = text}} : fixedPieces,
                          steps);
        } else {
          ReplaceAllPlain(out, subject, opt.Pattern, text);
        }
      }
      // Checked before the text is used, because expansion may have stopped halfway through a
      // name.
      if (steps < 0) {
        return Failed(std::move(result),
                      Error("置換の処理量が多すぎます。置換文字列を短くしてください"));
      }
      if (out.over()) {
        // Only for display: the name is cut at a character boundary and marked with an ellipsis.
        // The conflict flag keeps execution from ever using it.
        item.NewName = std::string(Utf8Prefix(out.text(), kMaxNameBytes)) + "…";
        item.Changed = true;
        item.Conflict = true;
        item.Error = nameTooLongMessage();
        ++result.ChangedCount;
        continue;
      }
      subject = std::move(out.text());
    }
    item.NewName = subject + ext;
    item.Changed = item.NewName != item.OldName;
    if (item.Changed) ++result.ChangedCount;
  }

  // Names that stay: everything in the folder but the old names of the files being renamed.
  std::set<std::string> renamedAway;
  // A name that is being given up is free for another file: with a to b and b to c, b does not
  // block the first rename.
  for (const BulkRenameItem& item : *result.Items) {
    if (item.Changed) renamedAway.insert(item.OldName);
  }
  std::set<std::string> existing;
  for (const std::string& name : allNames) {
    // Compared in lower case, so names that differ only in case count as the same. A.jpg can still
    // become a.jpg, because its own old name is not in this set.
    if (!renamedAway.contains(name)) existing.insert(LowerUnicode(name));
  }
  // All targets are counted before any is judged; in a single pass the first of two equal names
  // would look free. Rows already in conflict are not counted.
  std::map<std::string, int> targets;
  for (BulkRenameItem& item : *result.Items) {
    if (!item.Changed || item.Conflict) continue;
    if (std::string why = validateBulkRenameTargetName(item.NewName); !why.empty()) {
      item.Conflict = true;
      item.Error = std::move(why);
    } else {
      ++targets[LowerUnicode(item.NewName)];
    }
  }
  for (BulkRenameItem& item : *result.Items) {
    if (!item.Changed || item.Conflict) continue;
    const std::string lower = LowerUnicode(item.NewName);
    if (existing.contains(lower)) {
      item.Conflict = true;
      item.Error = fmt::format("変更後の名前「{}」が既存のファイルまたはフォルダと重複しています",
                               item.NewName);
    } else if (targets[lower] > 1) {
      item.Conflict = true;
      item.Error = fmt::format("変更後の名前「{}」が他の変更対象と重複しています", item.NewName);
    }
  }
  for (const BulkRenameItem& item : *result.Items) {
    if (item.Conflict) ++result.ConflictCount;
  }
  return BulkRenameOutcome{std::move(result), Ok()};
}

BulkRenameOutcome Service::ExecuteBulkRename(const BulkRenameOptions& opt) const {
  // The preview accepts an empty pattern and just lists the files, so execution has to refuse it
  // here.
  if (opt.Pattern.empty()) {
    BulkRenameResult empty;
    empty.Items.reset();
    return Failed(std::move(empty), Error("検索パターンが指定されていません"));
  }
  // Run afresh, so the renames rest on the folder as it is now and not on rows the caller saw
  // earlier.
  BulkRenameOutcome preview = PreviewBulkRename(opt);
  // A Status is true on success, so this returns when the preview failed.
  if (!preview.Err) return preview;
  BulkRenameResult& result = preview.Result;
  if (result.ConflictCount > 0) {
    return Failed(
        std::move(result),
        Errorf("重複または不正なファイル名が {} 件あるため実行できません", result.ConflictCount));
  }
  Result<std::string> dir = ResolveSafePath(opt.Folder, true);
  if (!dir.ok()) return Failed(std::move(result), dir.error());

  struct RenameOp {
    std::string oldPath, tmpPath, newPath, oldName, newName;
  };
  // The time separates one run from another and the row index separates files within a run, so the
  // temporary names do not collide inside the batch.
  const int64_t now = UnixNanos();
  std::vector<RenameOp> ops;
  for (size_t i = 0; i < result.Items->size(); ++i) {
    const BulkRenameItem& item = (*result.Items)[i];
    if (!item.Changed) continue;
    ops.push_back({JoinPath(*dir, item.OldName),
                   JoinPath(*dir, fmt::format(".vuzel_rename_tmp_{}_{}", now, i)),
                   JoinPath(*dir, item.NewName), item.OldName, item.NewName});
  }
  auto undoTemporary = [&ops](size_t count) {
    // Only the first `count` files have reached their temporary names. They go back in reverse
    // order, and a failure here is ignored so that the rest still get their turn.
    for (size_t k = count; k-- > 0;) (void)::rename(ops[k].tmpPath.c_str(), ops[k].oldPath.c_str());
  };

  // The first pass clears every old name before any new one is taken. To swap a and b, both must
  // be out of the way first, or the first rename would meet the other file.
  for (size_t i = 0; i < ops.size(); ++i) {
    if (::rename(ops[i].oldPath.c_str(), ops[i].tmpPath.c_str()) != 0) {
      Error cause = Error::FromErrno("rename", ops[i].oldPath + " " + ops[i].tmpPath, errno);
      undoTemporary(i);
      return Failed(std::move(result), Wrapf(cause, "一時リネームに失敗しました ({}): {}",
                                             ops[i].oldName, cause.message()));
    }
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    // Never over a file that appeared since the preview: that is a failure to undo, not a loss.
    int rc = ::renameat2(AT_FDCWD, ops[i].tmpPath.c_str(), AT_FDCWD, ops[i].newPath.c_str(),
                         RENAME_NOREPLACE);
    // The kernel or file system may not support RENAME_NOREPLACE. The name is then looked up
    // first, with lstat so that a dangling link also counts as taken, and EEXIST is set so that
    // the error below reads the same either way.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat taken {};
      if (::lstat(ops[i].newPath.c_str(), &taken) == 0) {
        errno = EEXIST;
      } else {
        rc = ::rename(ops[i].tmpPath.c_str(), ops[i].newPath.c_str());
      }
    }
    if (rc != 0) {
      Error cause = Error::FromErrno("rename", ops[i].tmpPath + " " + ops[i].newPath, errno);
      // Files already at their new names return to the temporary ones before any old name is
      // restored. In a swap, one file's new name is another's old name, so going straight back
      // would collide.
      for (size_t k = i; k-- > 0;) (void)::rename(ops[k].newPath.c_str(), ops[k].tmpPath.c_str());
      undoTemporary(ops.size());
      return Failed(std::move(result), Wrapf(cause, "ファイル名の確定に失敗しました ({}): {}",
                                             ops[i].newName, cause.message()));
    }
  }
  result.RenamedCount = static_cast<int64_t>(ops.size());
  return BulkRenameOutcome{std::move(result), Ok()};
}

}  // namespace vuzel
