#include "actions/action_placeholders.h"

#include <re2/re2.h>

#include <cctype>
#include <cstring>

#include "base/path.h"
#include "base/strings.h"

namespace vuzel {

namespace {

constexpr std::string_view kDefaultInputLabel = "パラメータ";

const RE2& inputPattern() {
  static const RE2 re(R"(\{input(?::([^}]+))?\})");
  return re;
}

// One input placeholder found at a position of the command.
struct InputMatch {
  std::string_view whole;
  std::string label;
};

InputMatch makeInputMatch(std::string_view whole, const re2::StringPiece& part) {
  InputMatch m{whole, std::string(kDefaultInputLabel)};
  if (part.data() != nullptr) {
    std::string_view text(part.data(), part.size());
    std::string_view label = TrimSpace(text.substr(0, text.find('|')));
    if (!label.empty()) m.label = std::string(label);
  }
  return m;
}

std::optional<InputMatch> inputAt(std::string_view s, size_t pos) {
  if (pos >= s.size() || s[pos] != '{') return std::nullopt;
  re2::StringPiece groups[2];
  if (!inputPattern().Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::ANCHOR_START,
                            groups, 2)) {
    return std::nullopt;
  }
  return makeInputMatch(std::string_view(groups[0].data(), groups[0].size()), groups[1]);
}

// The typed value as sent, or the missing-parameter error.
Result<std::string> rawInputValue(const InputMatch& m, const std::optional<ActionParams>& params) {
  if (params) {
    auto it = params->find(std::string(m.whole));
    if (it == params->end()) it = params->find(m.label);
    if (it != params->end()) return it->second;
  }
  return Error::Invalid(fmt::format("パラメータ「{}」が指定されていません", m.label));
}

Result<std::string> inputValue(const InputMatch& m, const std::optional<ActionParams>& params) {
  Result<std::string> v = rawInputValue(m, params);
  if (!v.ok()) return v;
  return sanitizeParamValue(*v);
}

// A typed value arrives as one line: carriage returns dropped, line feeds made blanks.
std::string oneLine(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

std::string replaceAll(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// The quoted forms of a value for each place in a shell line.
std::string asWord(std::string_view v) { return "'" + replaceAll(v, '\'', R"('\'')") + "'"; }
std::string insideSingleQuotes(std::string_view v) { return replaceAll(v, '\'', R"('\'')"); }
std::string insideDoubleQuotes(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}
std::string insideComment(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

bool isWordBreak(char c) { return std::strchr(" \t\n;&|()<>", c) != nullptr && c != '\0'; }
// Ends a simple command: what follows is a new command with words of its own.
bool endsCommand(char c) { return std::strchr(";&|()\n", c) != nullptr && c != '\0'; }

// Programs that read an argument as shell text of their own: the word after their -c option is
// a script, which a second shell parses again.
bool isShellName(std::string_view name) {
  static constexpr std::string_view kShells[] = {
      "sh",   "bash", "dash", "zsh",  "ksh",   "ksh93",   "mksh",   "pdksh", "oksh",
      "lksh", "ash",  "yash", "posh", "rbash", "busybox", "toybox", "su",    "runuser",
  };
  for (std::string_view s : kShells) {
    if (name == s) return true;
  }
  return false;
}

// The word with its quote characters and backslashes dropped: enough to recognise a program
// name or an option written plainly or quoted.
std::string unquotedWord(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c != '\'' && c != '"' && c != '\\') out += c;
  }
  return out;
}

// A word whose text is only known when the shell runs ($SHELL, `...`, a typed value) may name a
// shell as well as any program.
bool mayBeShell(std::string_view raw) {
  if (raw.find_first_of("$`") != std::string_view::npos) return true;
  if (raw.find("{input") != std::string_view::npos) return true;
  const std::string word = unquotedWord(raw);
  const size_t slash = word.rfind('/');
  return isShellName(slash == std::string::npos ? word : word.substr(slash + 1));
}

// "-c", or a cluster of one-letter options holding c ("-ec", "-lc").
bool isScriptOption(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  bool c = false;
  for (char ch : word.substr(1)) {
    if (!std::isalpha(static_cast<unsigned char>(ch))) return false;
    c = c || ch == 'c';
  }
  return c;
}

// Nested "sh -c" scripts are read by a reader of their own; this bounds how deep that goes.
constexpr int kMaxScriptDepth = 8;

// Reads a shell line just far enough to know, at each placeholder, whether it stands bare, inside
// quotes, or somewhere no quoting is sure to hold. Where the shell's structure gets beyond this
// reader (an unbalanced ")" of a case pattern inside $(...), quotes inside backquotes, bash's
// $'...'), it stops trusting its position: later placeholders are refused rather than guessed.
// The script of "sh -c SCRIPT" is shell text read a second time, so its placeholders are quoted
// for their place inside the script, and the script is then quoted as one word of this line.
class Expander {
 public:
  Expander(std::string_view src, const std::vector<PathPlaceholder>& paths,
           const std::optional<ActionParams>& params, int depth = 0)
      : src_(src), paths_(paths), params_(params), depth_(depth) {}

  Result<std::string> Run() {
    while (i_ < src_.size()) {
      if (Status s = Step(); !s) return s.error();
    }
    return std::move(out_);
  }

 private:
  enum class Frame { kTop, kSubst, kParam, kDouble, kSingle, kBacktick };
  struct Open {
    Frame kind;
    int depth = 0;  // open parentheses of a $( frame
    // The simple command being read in a kTop or kSubst frame.
    std::optional<size_t> word;  // where the word being read began
    bool shell = false;          // an earlier word may be a shell
    bool scriptNext = false;     // and a -c option followed it: the next plain word is the script
    bool skipWord = false;       // the next word is an option's argument or a redirection target
    bool scriptWord = false;     // the word being read is a script this reader cannot follow
  };
  struct Heredoc {
    std::string delimiter;
    bool stripTabs = false;
  };
  // A placeholder at a position of the line.
  struct Token {
    const PathPlaceholder* path = nullptr;
    std::optional<InputMatch> input;
    std::string_view text() const { return path ? path->token : input->whole; }
  };

  Frame mode() const { return frames_.back().kind; }
  bool codeMode() const {
    return mode() == Frame::kTop || mode() == Frame::kSubst || mode() == Frame::kParam;
  }
  bool commandMode() const { return mode() == Frame::kTop || mode() == Frame::kSubst; }
  bool inside(Frame f) const {
    for (const Open& o : frames_) {
      if (o.kind == f) return true;
    }
    return false;
  }
  bool inUnreadableScript() const {
    for (const Open& o : frames_) {
      if (o.scriptWord) return true;
    }
    return false;
  }
  char at(size_t k) const { return k < src_.size() ? src_[k] : '\0'; }
  bool wordAt(std::string_view word) const {
    return src_.substr(i_, word.size()) == word &&
           (i_ + word.size() == src_.size() || isWordBreak(at(i_ + word.size())));
  }

  const PathPlaceholder* pathAt(size_t pos) const {
    if (at(pos) != '{') return nullptr;
    for (const PathPlaceholder& p : paths_) {
      if (src_.substr(pos, p.token.size()) == p.token) return &p;
    }
    return nullptr;
  }

  std::optional<Token> tokenAt(size_t pos) const {
    if (const PathPlaceholder* p = pathAt(pos)) return Token{p, std::nullopt};
    if (auto m = inputAt(src_, pos)) return Token{nullptr, std::move(m)};
    return std::nullopt;
  }

  void copy(size_t n = 1) {
    n = std::min(n, src_.size() - i_);
    out_.append(src_.substr(i_, n));
    i_ += n;
  }

  Error unsafe(std::string_view token) const {
    return Error::Invalid(
        fmt::format("プレースホルダー {} はコマンドのこの位置では安全に置き換えられません"
                    "（バッククォート、ヒアドキュメント、${{...}}、eval や変数を含む sh -c "
                    "の文字列の中などでは使えません）",
                    token));
  }

  // A path, or a typed value made one line, quoted for the place it stands so that it is always
  // literal text: one word when it stands bare.
  Status insert(const Token& t) {
    if (uncertain_ || inUnreadableScript() || inside(Frame::kBacktick) || inside(Frame::kParam)) {
      return unsafe(t.text());
    }
    std::string value;
    if (t.path) {
      value = t.path->value;
    } else {
      Result<std::string> v = rawInputValue(*t.input, params_);
      if (!v.ok()) return v.error();
      value = oneLine(*v);
    }
    if (inComment_) {
      out_ += insideComment(value);
    } else if (mode() == Frame::kSingle) {
      out_ += insideSingleQuotes(value);
    } else if (mode() == Frame::kDouble) {
      out_ += insideDoubleQuotes(value);
    } else {
      out_ += asWord(value);
    }
    i_ += t.text().size();
    atWordStart_ = false;
    return Ok();
  }

  Status Step() {
    if (!inComment_ && commandMode()) {
      Result<bool> tookScript = trackWord();
      if (!tookScript.ok()) return tookScript.error();
      if (*tookScript) return Ok();
    }
    if (auto t = tokenAt(i_)) return insert(*t);
    const char c = src_[i_];
    if (inComment_) {
      if (c != '\n') {
        copy();
        return Ok();
      }
      inComment_ = false;
    }
    switch (mode()) {
      case Frame::kSingle:
        if (c == '\'') frames_.pop_back();
        copy();
        return Ok();
      case Frame::kDouble:
        return StepDouble(c);
      case Frame::kBacktick:
        return StepBacktick(c);
      default:
        return StepCode(c);
    }
  }

  // Follows the words of the simple command in the current frame, so that the script word of a
  // shell's -c option is known before it is read. True when it read that word itself.
  Result<bool> trackWord() {
    Open& f = frames_.back();
    const char c = src_[i_];
    const bool brk = isWordBreak(c);
    if (f.word) {
      if (!brk) return false;
      endWord(f, c);
    }
    if (brk) {
      // "2>&1" and "&>" are redirections, not the "&" that ends a command.
      const bool redirection =
          c == '<' || c == '>' ||
          (c == '&' &&
           (at(i_ + 1) == '>' || (i_ > 0 && (src_[i_ - 1] == '>' || src_[i_ - 1] == '<'))));
      if (redirection) {
        f.skipWord = true;
      } else if (endsCommand(c)) {
        f.shell = f.scriptNext = f.skipWord = false;
      }
      return false;
    }
    if (c == '#' && atWordStart_) return false;  // a comment, not a word
    if (f.scriptNext && !f.skipWord && c != '-' && c != '+') {
      f.scriptNext = false;
      return scriptWord(f);
    }
    f.word = i_;
    return false;
  }

  void endWord(Open& f, char endChar) {
    const std::string_view raw = src_.substr(*f.word, i_ - *f.word);
    f.word.reset();
    f.scriptWord = false;
    if (f.skipWord) {
      f.skipWord = false;
      return;
    }
    // The file descriptor of "2>file".
    if ((endChar == '<' || endChar == '>') &&
        raw.find_first_not_of("0123456789") == std::string_view::npos) {
      return;
    }
    if (mayBeShell(raw)) {
      f.shell = true;
      f.scriptNext = false;
      return;
    }
    if (!f.shell) return;
    const std::string word = unquotedWord(raw);
    if (word == "-o" || word == "+o" || word == "-O" || word == "+O") {
      f.skipWord = true;
    } else if (isScriptOption(word)) {
      f.scriptNext = true;
    }
  }

  // The word at i_ is the script of a shell's -c option. Its text is computed as this shell will
  // hand it on; a placeholder in it is then quoted for its place in the script, and the script is
  // written back as one single-quoted word. A word whose text this shell computes only when it
  // runs ($x, `...`) cannot be read ahead: placeholders in it are refused.
  Result<bool> scriptWord(Open& f) {
    enum { kBare, kSingle, kDouble } q = kBare;
    std::string script;
    bool dynamic = false, placeholder = false;
    size_t k = i_;
    for (; k < src_.size();) {
      const char c = src_[k];
      if (q == kBare && isWordBreak(c)) break;
      if (auto t = tokenAt(k)) {
        placeholder = true;
        script.append(t->text());
        k += t->text().size();
        continue;
      }
      if (q == kSingle) {
        if (c == '\'') {
          q = kBare;
        } else {
          script += c;
        }
        ++k;
      } else if (c == '\\' && (q == kBare || (at(k + 1) != '\0' &&
                                              std::strchr("$`\"\\\n", at(k + 1)) != nullptr))) {
        if (k + 1 >= src_.size()) {
          script += c;
        } else if (src_[k + 1] != '\n') {
          script += src_[k + 1];
        }
        k += 2;
      } else if (c == '$' || c == '`') {
        dynamic = true;
        break;
      } else if (q == kBare && c == '\'') {
        q = kSingle;
        ++k;
      } else if (c == '"') {
        q = q == kDouble ? kBare : kDouble;
        ++k;
      } else {
        script += c;
        ++k;
      }
    }
    f.word = i_;
    if (dynamic || q != kBare) {
      f.scriptWord = true;
      return false;
    }
    if (!placeholder) return false;  // nothing to quote: the word is copied as it is
    f.word.reset();
    if (depth_ >= kMaxScriptDepth) return unsafe(tokenAt(i_) ? tokenAt(i_)->text() : "{...}");
    Result<std::string> inner = Expander(script, paths_, params_, depth_ + 1).Run();
    if (!inner.ok()) return inner.error();
    out_ += asWord(*inner);
    i_ = k;
    atWordStart_ = false;
    return true;
  }

  // A backslash that escapes nothing right before a placeholder would escape the value's first
  // character instead: written doubled, it stays the literal backslash it was.
  bool literalBackslashBeforeToken() {
    if (!tokenAt(i_ + 1)) return false;
    out_ += "\\\\";
    ++i_;
    return true;
  }

  void dollar() {
    const char next = at(i_ + 1);
    if (tokenAt(i_ + 1)) {
      // "$" + "{file}" must not become a parameter expansion of the value.
      out_ += "\\$";
      ++i_;
    } else if (next == '(') {
      frames_.push_back({Frame::kSubst, 1});
      copy(2);
      atWordStart_ = true;
      return;
    } else if (next == '{') {
      frames_.push_back({Frame::kParam});
      copy(2);
    } else {
      // bash reads $'...' with backslash escapes inside; the quoting here would not hold.
      if (next == '\'' && codeMode()) uncertain_ = true;
      copy();
    }
    atWordStart_ = false;
  }

  Status StepDouble(char c) {
    if (c == '\\') {
      if (std::strchr("$`\"\\\n", at(i_ + 1)) != nullptr && at(i_ + 1) != '\0') {
        copy(2);
      } else if (!literalBackslashBeforeToken()) {
        copy();
      }
      return Ok();
    }
    if (c == '"') {
      frames_.pop_back();
    } else if (c == '$') {
      dollar();
      return Ok();
    } else if (c == '`') {
      frames_.push_back({Frame::kBacktick});
    }
    copy();
    return Ok();
  }

  Status StepBacktick(char c) {
    if (c == '\\') {
      if (auto t = tokenAt(i_ + 1)) return unsafe(t->text());
      copy(2);
      return Ok();
    }
    if (c == '`') {
      frames_.pop_back();
    } else if (c == '\'' || c == '"' || c == '#' || (c == '$' && at(i_ + 1) == '(') ||
               (c == '<' && at(i_ + 1) == '<')) {
      // Their meaning inside backquotes is left open by POSIX: the end of the backquotes is no
      // longer certain.
      uncertain_ = true;
    }
    copy();
    return Ok();
  }

  Status StepCode(char c) {
    const Frame f = mode();
    const bool wordStart = atWordStart_;
    atWordStart_ = false;
    switch (c) {
      case '\\':
        if (literalBackslashBeforeToken()) return Ok();
        copy(2);
        return Ok();
      case '\'':
        frames_.push_back({Frame::kSingle});
        break;
      case '"':
        frames_.push_back({Frame::kDouble});
        break;
      case '`':
        frames_.push_back({Frame::kBacktick});
        break;
      case '$':
        dollar();
        return Ok();
      case '#':
        if (wordStart && f != Frame::kParam) inComment_ = true;
        break;
      case '{':
        if (f == Frame::kParam) uncertain_ = true;
        break;
      case '}':
        if (f == Frame::kParam) frames_.pop_back();
        break;
      case '(':
        if (f == Frame::kSubst) ++frames_.back().depth;
        break;
      case ')':
        if (f == Frame::kSubst && --frames_.back().depth == 0) frames_.pop_back();
        break;
      case '<':
        if (at(i_ + 1) == '<' && f != Frame::kParam) return hereDocument();
        break;
      case '\n':
        copy();
        atWordStart_ = true;
        return hereDocumentBodies();
      default:
        // A case pattern's ")" does not close $( ... ): from there on the frames are not
        // trusted. eval reads its words as shell text once more, so no quoting holds after it.
        if (wordStart && ((inside(Frame::kSubst) && wordAt("case")) || wordAt("eval"))) {
          uncertain_ = true;
        }
        break;
    }
    atWordStart_ = isWordBreak(c);
    copy();
    return Ok();
  }

  // "<<" and its delimiter word; the body starts after the next line end.
  Status hereDocument() {
    if (at(i_ + 2) == '<') {  // bash's here-string: an ordinary word follows
      copy(3);
      atWordStart_ = true;
      return Ok();
    }
    copy(2);
    Heredoc h;
    if (at(i_) == '-') {
      h.stripTabs = true;
      copy();
    }
    while (at(i_) == ' ' || at(i_) == '\t') copy();
    const size_t start = i_;
    while (i_ < src_.size() && !isWordBreak(src_[i_])) {
      const char c = src_[i_];
      if (c == '\'' || c == '"') {
        const size_t close = src_.find(c, i_ + 1);
        const size_t end = close == std::string_view::npos ? src_.size() : close;
        h.delimiter.append(src_.substr(i_ + 1, end - i_ - 1));
        i_ = std::min(src_.size(), end + 1);
      } else if (c == '\\') {
        if (i_ + 1 < src_.size()) h.delimiter += src_[i_ + 1];
        i_ = std::min(src_.size(), i_ + 2);
      } else {
        h.delimiter += c;
        ++i_;
      }
    }
    out_.append(src_.substr(start, i_ - start));
    if (h.delimiter.empty() || h.delimiter.find('{') != std::string::npos) uncertain_ = true;
    heredocs_.push_back(std::move(h));
    frames_.back().skipWord = false;  // the delimiter was the redirection's word
    return Ok();
  }

  // The bodies of the here-documents opened on the line just ended. No quoting reaches inside
  // them: a value with a line end could even end the document early. A typed value goes in
  // sanitised, as one line in which $, ` and \ are escaped.
  Status hereDocumentBodies() {
    for (const Heredoc& h : heredocs_) {
      while (i_ < src_.size()) {
        size_t end = src_.find('\n', i_);
        if (end == std::string_view::npos) end = src_.size();
        std::string_view line = src_.substr(i_, end - i_);
        std::string_view check = line;
        while (h.stripTabs && !check.empty() && check.front() == '\t') check.remove_prefix(1);
        const bool last = check == h.delimiter;
        while (i_ < end) {
          if (const PathPlaceholder* p = pathAt(i_); p != nullptr && !last) {
            return unsafe(p->token);
          }
          if (auto m = inputAt(src_, i_); m && !last) {
            if (uncertain_ || inUnreadableScript()) return unsafe(m->whole);
            Result<std::string> v = inputValue(*m, params_);
            if (!v.ok()) return v.error();
            out_ += *v;
            i_ += m->whole.size();
            continue;
          }
          copy();
        }
        copy();  // the line end
        if (last) break;
      }
    }
    heredocs_.clear();
    return Ok();
  }

  std::string_view src_;
  const std::vector<PathPlaceholder>& paths_;
  const std::optional<ActionParams>& params_;
  const int depth_;
  size_t i_ = 0;
  std::string out_;
  std::vector<Open> frames_{{Frame::kTop}};
  std::vector<Heredoc> heredocs_;
  bool atWordStart_ = true;
  bool inComment_ = false;
  bool uncertain_ = false;
};

// Go's filepath.Ext: from the last dot of the last element.
std::string_view extOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string baseOf(std::string_view path) {
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<PathPlaceholder> filePlaceholders(const std::string& absFile) {
  const std::string name = baseOf(absFile);
  const std::string_view ext = extOf(name);
  return {
      {"{file}", absFile},
      {"{dir}", DirPath(absFile)},
      {"{name}", name},
      {"{basename}", name.substr(0, name.size() - ext.size())},
      {"{ext}", std::string(ext)},
  };
}

std::vector<PathPlaceholder> folderPlaceholders(const std::string& absFolder) {
  const std::string name = baseOf(absFolder);
  return {
      {"{dir}", absFolder}, {"{folder}", absFolder}, {"{file}", absFolder},
      {"{name}", name},     {"{basename}", name},    {"{parent}", DirPath(absFolder)},
  };
}

Status checkPlaceholders(std::string_view actionName, std::string_view command, bool folder) {
  const std::vector<PathPlaceholder> known =
      folder ? folderPlaceholders("/") : filePlaceholders("/");
  auto isName = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (size_t open = command.find('{'); open != std::string_view::npos;
       open = command.find('{', open + 1)) {
    if (open > 0 && command[open - 1] == '$') continue;
    if (open + 1 >= command.size() || command[open + 1] < 'a' || command[open + 1] > 'z') continue;
    size_t end = open + 1;
    while (end < command.size() && isName(command[end])) ++end;
    if (end >= command.size() || command[end] != '}') continue;
    const std::string_view token = command.substr(open, end - open + 1);
    if (token == "{input}") continue;
    bool found = false;
    for (const PathPlaceholder& p : known) found = found || p.token == token;
    if (found) continue;
    std::string list;
    for (const PathPlaceholder& p : known) list += std::string(p.token) + " ";
    list += "{input:ラベル}";
    const std::string_view name = token.substr(1, token.size() - 2);
    return Error::Invalid(fmt::format(
        "{}「{}」のコマンドに不明なプレースホルダー {} があります。使えるプレースホルダー: {}"
        "（波括弧を文字として使うときは「{{ {} }}」のように空白を入れてください）",
        folder ? "フォルダアクション" : "アクション", actionName, token, list, name));
  }
  return Ok();
}

std::string sanitizeParamValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '\\' || c == '"' || c == '`' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> replaceInputPlaceholders(std::string_view command,
                                             const std::optional<ActionParams>& params) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece input(command.data(), command.size());
  re2::StringPiece groups[2];
  while (pos <= command.size() &&
         inputPattern().Match(input, pos, command.size(), RE2::UNANCHORED, groups, 2)) {
    const size_t start = static_cast<size_t>(groups[0].data() - command.data());
    InputMatch m = makeInputMatch(std::string_view(groups[0].data(), groups[0].size()), groups[1]);
    Result<std::string> v = inputValue(m, params);
    if (!v.ok()) return v.error();
    out.append(command.substr(pos, start - pos));
    out += *v;
    pos = start + m.whole.size();
  }
  out.append(command.substr(std::min(pos, command.size())));
  return out;
}

Result<std::string> expandActionCommand(std::string_view command,
                                        const std::vector<PathPlaceholder>& paths,
                                        const std::optional<ActionParams>& params) {
  return Expander(command, paths, params).Run();
}

std::optional<std::string> trashArgument(std::string_view command) {
  std::string_view c = TrimSpace(command);
  if (c == "trash") return std::string();
  if (!HasPrefix(c, "trash ")) return std::nullopt;
  return std::string(TrimSpace(c.substr(5)));
}

Result<std::string> parseShellWord(std::string_view text) {
  auto refuse = [&] {
    return Error::Invalid(fmt::format(
        "trash の対象は1つのパスで指定してください（空白や記号はクォートしてください）: {}", text));
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return refuse();
      out.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      size_t k = i + 1;
      for (; k < text.size() && text[k] != '"'; ++k) {
        const char d = text[k];
        if (d == '\\' && k + 1 < text.size() && std::strchr("$`\"\\\n", text[k + 1]) != nullptr) {
          if (text[k + 1] != '\n') out += text[k + 1];
          ++k;
        } else if (d == '$' || d == '`') {
          return refuse();
        } else {
          out += d;
        }
      }
      if (k >= text.size()) return refuse();
      i = k + 1;
    } else if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] != '\n') out += text[i + 1];
      if (i + 1 >= text.size()) out += '\\';
      i += 2;
    } else if (std::strchr(" \t\n$`;&|<>()*?[", c) != nullptr || (c == '~' && i == 0)) {
      return refuse();
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace vuzel
