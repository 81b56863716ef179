/*
 * Checks how an action's command text gets its values: those derived from a path, and those a user
 * types for {input}. The first tables test the helpers one by one: splitting a path, escaping,
 * looking up parameters, and reading the trash command and its word. HostileNames and
 * TypedValuesStayLiteral then expand whole commands, run them in a real shell and compare what is
 * printed, while a file named "pwned" would betray a value that ran as code. The last tables fix
 * which commands are refused, which placeholder names are known, and the exact text after
 * expansion.
 */
#include "actions/action_placeholders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

// The extension starts at the last dot and keeps it: "a.tar.gz" splits into "a.tar" and ".gz", and
// "photo..jpg" into "photo." and ".jpg". A name whose only dot comes first is all extension, so
// ".hidden" has an empty {basename}. Values are compared by position, which makes the order of the
// returned list part of the check.
TEST(ActionPlaceholders, PathValues) {
  struct Case {
    std::string path;
    std::vector<std::string> want;  // {file}, {dir}, {name}, {basename}, {ext}
  } cases[] = {
      {"/img/sub/a.png", {"/img/sub/a.png", "/img/sub", "a.png", "a", ".png"}},
      {"/img/Shot.JPG", {"/img/Shot.JPG", "/img", "Shot.JPG", "Shot", ".JPG"}},
      {"/img/noext", {"/img/noext", "/img", "noext", "noext", ""}},
      {"/img/photo..jpg", {"/img/photo..jpg", "/img", "photo..jpg", "photo.", ".jpg"}},
      {"/img/.hidden", {"/img/.hidden", "/img", ".hidden", "", ".hidden"}},
      {"/a.tar.gz", {"/a.tar.gz", "/", "a.tar.gz", "a.tar", ".gz"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& p : filePlaceholders(c.path)) got.push_back(p.value);
    EXPECT_EQ(got, c.want) << c.path;
  }
  // For a folder, {file} and {folder} both give the folder's own path and {basename} equals
  // {name}, since a folder name is not split at a dot.
  std::vector<std::string> tokens, values;
  for (const auto& p : folderPlaceholders("/img/sub")) {
    tokens.emplace_back(p.token);
    values.push_back(p.value);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"{dir}", "{folder}", "{file}", "{name}", "{basename}",
                                              "{parent}"}));
  EXPECT_EQ(values,
            (std::vector<std::string>{"/img/sub", "/img/sub", "/img/sub", "sub", "sub", "/img"}));
  // Index 3 is {name} and index 5 is {parent}: the file system root has neither a name nor a
  // parent, so both fall back to "/" rather than to an empty value.
  EXPECT_EQ(folderPlaceholders("/").at(3).value, "/");
  EXPECT_EQ(folderPlaceholders("/").at(5).value, "/");
}

// Line breaks become one space each, with "\r\n" counted as one break, and a backslash goes before
// each double quote, dollar sign, backquote and backslash. The last row shows that both characters
// are escaped: a backslash and a quote come out as three backslashes and a quote.
TEST(ActionPlaceholders, SanitizeParamValue) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain 値", "plain 値"},
      {"two\r\nlines\nhere", "two lines here"},
      {R"(say "hi" $HOME `id` C:\x)", R"(say \"hi\" \$HOME \`id\` C:\\x)"},
      {"\\\"", "\\\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeParamValue(c.in), c.want) << c.in;
}

// A parameter is looked up first under the whole placeholder text and then under its trimmed
// label; with no label, the name is "パラメータ". The text after "|" never fills in for a missing
// value: {input:幅|1920} without 幅 is an error, not 1920. When several are missing, the first one
// is reported, and an unclosed "{input" stays as ordinary text.
TEST(ActionPlaceholders, ReplaceInputPlaceholders) {
  struct Case {
    const char* name;
    std::string command;
    std::optional<ActionParams> params;
    std::string want;  // the result, or the error message
    bool ok;
  } cases[] = {
      {"by_label", "magick {file} -resize {input:幅|1920} out", ActionParams{{"幅", "800"}},
       "magick {file} -resize 800 out", true},
      {"whole_placeholder_first", "{input:幅|1920}",
       ActionParams{{"{input:幅|1920}", "1"}, {"幅", "2"}}, "1", true},
      {"bare_input_default_label", "x {input} y", ActionParams{{"パラメータ", "v"}}, "x v y", true},
      {"empty_label_default", "{input: |a|b}", ActionParams{{"パラメータ", "v"}}, "v", true},
      {"label_trimmed", "{input:  幅 |1}", ActionParams{{"幅", "3"}}, "3", true},
      {"value_sanitized", "echo \"{input:msg}\"", ActionParams{{"msg", "a\n\"$b\""}},
       R"(echo "a \"\$b\"")", true},
      {"same_twice", "{input:a} {input:a}", ActionParams{{"a", "1"}}, "1 1", true},
      {"missing", "magick {input:幅|1920}", ActionParams{{"高さ", "1"}},
       "パラメータ「幅」が指定されていません", false},
      {"no_params", "{input}", std::nullopt, "パラメータ「パラメータ」が指定されていません", false},
      {"first_missing_reported", "{input:a} {input:b}", ActionParams{},
       "パラメータ「a」が指定されていません", false},
      {"no_placeholders", "echo {input", std::nullopt, "echo {input", true},
  };
  for (const auto& c : cases) {
    Result<std::string> r = replaceInputPlaceholders(c.command, c.params);
    // Stops the test on a mismatch, because the next line reads either the value or the error,
    // whichever c.ok promises.
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.want) << c.name;
  }
}

// No value means the command is not the built-in trash, while "" means trash without an argument.
// The word is case-sensitive and must be followed by a space or the end, so "trashx" and a tab do
// not match. Outer spaces are trimmed but quotes stay, since they are still needed to read the
// argument as a shell word.
TEST(ActionPlaceholders, TrashArgument) {
  struct Case {
    const char* command;
    std::optional<std::string> want;
  } cases[] = {
      {"trash", ""},
      {"  trash  ", ""},
      {"trash x", "x"},
      {"trash   'a b'  ", "'a b'"},
      {"trashx", std::nullopt},
      {"Trash x", std::nullopt},
      {"trash\tx", std::nullopt},
      {"echo trash", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trashArgument(c.command), c.want) << c.command;
}

// Accepts text that the shell would read as exactly one word without expanding anything, and
// returns that word with its quoting removed. Inside double quotes a backslash disappears before a
// quote, a dollar sign or another backslash but stays before "y". A tilde is refused only at the
// start, where the shell would expand it. The result '' is a valid empty word, not a refusal.
TEST(ActionPlaceholders, ParseShellWord) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nullopt: refused
  } cases[] = {
      {"plain/path.png", "plain/path.png"},
      {"'/a b/it'\\''s.png'", "/a b/it's.png"},
      {R"("/a b/\"q\" \$x \\ \y")", R"(/a b/"q" $x \ \y)"},
      {R"(a\ b)", "a b"},
      {"'x'\"y\"z", "xyz"},
      {"''", ""},
      {".", "."},
      {"a~b", "a~b"},
      {"two words", std::nullopt},
      {"'unclosed", std::nullopt},
      {"\"unclosed", std::nullopt},
      {"$HOME/x", std::nullopt},
      {"\"$(id)\"", std::nullopt},
      {"a;b", std::nullopt},
      {"*.png", std::nullopt},
      {"~/x", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::string> r = parseShellWord(c.in);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.in;
    if (r.ok()) {
      EXPECT_EQ(*r, *c.want) << c.in;
    }
  }
}

// Names that outside parties choose: each must reach the command as exactly its own text.
const char* const kHostileNames[] = {
    "a;touch pwned;b.png",
    "$(touch pwned).png",
    "`touch pwned`.png",
    "it's.png",
    "say \"hi\" $HOME.png",
    "line1\ntouch pwned\n.png",
    "back\\slash\\'.png",
    "{name}{ext}.png",
    " lead & trail |.png",
    "*.png",
    "-n",
    "a'b\"c$d`e\\f'\".png",
    "'; touch pwned; echo '",
    "\"; touch pwned; echo \"",
    "EOF",
};

// How a command may write a placeholder, and what the command then prints for the value.
struct Template {
  const char* name;
  std::string command;
  // The second argument receives the whole file name with its extension, so it matches {name} and
  // not {basename}.
  std::function<std::string(const std::string& file, const std::string& base)> want;
};

// Each template is a test of its own with a fresh working directory, so a "pwned" file left by one
// template cannot be blamed on the next.
class HostileNames : public ::testing::TestWithParam<Template> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vuzel-ph-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(HostileNames, StayOneLiteralWord) {
  const Template& t = GetParam();
  for (const char* name : kHostileNames) {
    const std::string file = "/img/sub/" + std::string(name);
    // The names contain no slash, so {dir} is "/img/sub" for each of them and {name} is the name
    // itself.
    Result<std::string> line = expandActionCommand(t.command, filePlaceholders(file), {});
    ASSERT_TRUE(line.ok()) << t.name << ": " << line.error().message();
    Command cmd = ShellCommand(*line);
    // The names that try to run something use "touch pwned" with a relative path, so a value that
    // escaped its quotes would leave the file here.
    cmd.Dir = dir_.string();
    // A complaint from the shell then shows up in the compared text instead of being lost.
    cmd.StderrToStdout = true;
    Result<RunResult> r = RunCommand(cmd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Stdout, t.want(file, name)) << t.name << " / " << name << "\n" << *line;
    // Checked apart from r.ok(), so that a command which printed the right text and then failed is
    // still caught.
    EXPECT_TRUE(r->Exit.Success()) << t.name << " / " << name;
    EXPECT_FALSE(fs::exists(dir_ / "pwned")) << t.name << " / " << name << "\n" << *line;
  }
}

// Each template puts the value in a different quoting state: bare, inside either kind of quotes,
// joined to other text, in a comment, or in a script that a second shell parses. A backslash or
// dollar sign before the brace must print as itself, so ${name} gives "$" and the name, not a
// shell variable. In the comment template a name with a line break must not end the comment, or
// its second line would run. The function at the end makes the template's name part of the test
// name.
INSTANTIATE_TEST_SUITE_P(
    ActionPlaceholders, HostileNames,
    ::testing::Values(
        Template{"bare", "printf '[%s]' {file}", [](auto& f, auto&) { return "[" + f + "]"; }},
        Template{"double_quoted", "printf '[%s]' \"{file}\"",
                 [](auto& f, auto&) { return "[" + f + "]"; }},
        Template{"single_quoted", "printf '[%s]' '{file}'",
                 [](auto& f, auto&) { return "[" + f + "]"; }},
        Template{"joined_in_one_word", "printf '[%s]' {dir}/x_{name}.bak",
                 [](auto&, auto& n) { return "[/img/sub/x_" + n + ".bak]"; }},
        Template{"inside_longer_quotes", "printf '[%s]' \"<{name}>\" '<{name}>'",
                 [](auto&, auto& n) { return "[<" + n + ">][<" + n + ">]"; }},
        Template{"command_substitution", "printf '[%s]' \"$(printf '%s' {name})\"",
                 [](auto&, auto& n) {
                   // $( ) drops trailing line ends.
                   std::string v = n;
                   while (!v.empty() && v.back() == '\n') v.pop_back();
                   return "[" + v + "]";
                 }},
        Template{"backslash_before", "printf '[%s]' \\{name} \"\\{name}\"",
                 [](auto&, auto& n) { return "[\\" + n + "][\\" + n + "]"; }},
        Template{"dollar_before", "printf '[%s]' ${name} \"${name}\" '${name}'",
                 [](auto&, auto& n) { return "[$" + n + "][$" + n + "][$" + n + "]"; }},
        Template{"in_a_comment", "printf '[%s]' {name} # {file}\nprintf done",
                 [](auto&, auto& n) { return "[" + n + "]done"; }},
        Template{"here_document_before", "cat <<'EOF'\nbody $x\nEOF\nprintf '[%s]' {name}",
                 [](auto&, auto& n) { return "body $x\n[" + n + "]"; }},
        // A -c script is parsed by a second shell: the value must stay literal there too.
        Template{"sh_c_single_quoted", "sh -c 'printf [%s] {file}'",
                 [](auto& f, auto&) { return "[" + f + "]"; }},
        Template{"bash_c_double_quoted", "bash -c \"printf '[%s]' {file}\"",
                 [](auto& f, auto&) { return "[" + f + "]"; }},
        Template{"sh_c_quoted_inside", "sh -c 'printf \"[%s]\" \"{name}\" '\\''<{name}>'\\'",
                 [](auto&, auto& n) { return "[" + n + "][<" + n + ">]"; }},
        Template{"sh_c_bare_word", "sh -c printf\\ [%s]\\ {name}",
                 [](auto&, auto& n) { return "[" + n + "]"; }},
        Template{"options_and_wrappers",
                 "env X=1 bash -e 2>/dev/null -o pipefail -uc 'printf [%s] {name}'",
                 [](auto&, auto& n) { return "[" + n + "]"; }},
        Template{"sh_c_in_a_pipeline", "true | sh -ec 'printf [%s] {name}' && printf .",
                 [](auto&, auto& n) { return "[" + n + "]."; }},
        Template{"sh_c_in_command_substitution", "printf '[%s]' \"$(sh -c 'printf %s {name}')\"",
                 [](auto&, auto& n) {
                   // The inner shell's output passes through $( ) again, so the expected text is
                   // trimmed as for command_substitution.
                   std::string v = n;
                   while (!v.empty() && v.back() == '\n') v.pop_back();
                   return "[" + v + "]";
                 }},
        Template{"sh_c_twice", "sh -c 'bash -c \"printf [%s] {name}\"'",
                 [](auto&, auto& n) { return "[" + n + "]"; }},
        Template{"sh_c_positional", "sh -c 'printf [%s] \"$1\"' sh {file}",
                 [](auto& f, auto&) { return "[" + f + "]"; }}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Refusing is the only right result here, since no quoting of the value would surely hold. In the
// rows with case, with $'\'' and with the closed backquotes, the placeholder comes after the
// difficult text, so that text alone is enough to refuse the line. A path value is refused in a
// here-document body, whereas ExpandsInOnePass has a typed value accepted in one with an unquoted
// end word.
TEST(ActionPlaceholders, RefusedWhereQuotingCannotHold) {
  const auto paths = filePlaceholders("/img/a.png");
  const char* const commands[] = {
      "echo `ls {file}`",
      "echo \"`ls {file}`\"",
      "cat <<EOF\n{file}\nEOF",
      "cat <<-'END'\n\t{name}\n\tEND",
      "echo ${x:-{file}}",
      "echo \"${x:-{file}}\"",
      "echo $(case a in a) echo ;; esac) {file}",
      "eval echo {file}",
      "echo $'\\'' {file}",
      "echo `echo \"x\"` {file}",
      // A -c script whose text is only known when the shell runs cannot be quoted for.
      "sh -c \"echo $HOME {file}\"",
      "sh -c \"$(echo echo) {name}\"",
      "bash -c 'echo '$x' {file}'",
      "sh -c 'echo {file}",
      "sh -c \"`echo echo` {file}\"",
      // Typed values are refused in the same places.
      "echo `echo {input:x}`",
      "echo ${y:-{input:x}}",
      "eval echo {input:x}",
      "sh -c \"echo $HOME {input:x}\"",
  };
  for (const char* c : commands) {
    // x has a value, so a refusal cannot come from a missing parameter.
    Result<std::string> r = expandActionCommand(c, paths, ActionParams{{"x", "v"}});
    // The streamed *r is evaluated only when the assertion fails, which is just when r holds a
    // value.
    ASSERT_FALSE(r.ok()) << c << " -> " << *r;
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalid);
    EXPECT_NE(r.error().message().find("安全に置き換えられません"), std::string::npos);
  }
}

// Values a user types at run time, from a form the page fills: each must reach the command as
// its own text, on one line.
TEST(ActionPlaceholders, TypedValuesStayLiteral) {
  // The prefix differs from that of HostileNames, so the two never share or remove each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("vuzel-in-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const char* const values[] = {
      "800",
      "a b",
      ";touch pwned",
      "$(touch pwned)",
      "`touch pwned`",
      "'; touch pwned; '",
      "\"; touch pwned; \"",
      "x\ntouch pwned",
      "*",
      "",
      "\\",
  };
  // Covers the value bare, in both kinds of quotes, after literal text in the same word, and
  // inside a script for a second shell.
  const char* const commands[] = {
      "printf '[%s]' {input:v}",       "printf '[%s]' \"{input:v}\"",
      "printf '[%s]' '{input:v}'",     "printf '[%s]' x={input:v}",
      "sh -c 'printf [%s] {input:v}'", "bash -c \"printf '[%s]' '{input:v}'\"",
  };
  for (const char* command : commands) {
    for (const char* v : values) {
      Result<std::string> line =
          expandActionCommand(command, filePlaceholders("/a"), ActionParams{{"v", v}});
      ASSERT_TRUE(line.ok()) << command << ": " << line.error().message();
      Command cmd = ShellCommand(*line);
      cmd.Dir = dir.string();
      cmd.StderrToStdout = true;
      Result<RunResult> r = RunCommand(cmd);
      ASSERT_TRUE(r.ok());
      std::string want = v;
      // Typed line breaks arrive as spaces, so "x\ntouch pwned" is expected as "x touch pwned" on
      // one line. Names taken from a path, tested above, keep their line breaks.
      for (char& c : want) {
        if (c == '\n') c = ' ';
      }
      // One command writes x= in front of the placeholder, and printf shows it inside the
      // brackets: 800 gives "[x=800]".
      if (std::string_view(command).find("x=") != std::string_view::npos) want = "x=" + want;
      EXPECT_EQ(r->Stdout, "[" + want + "]") << command << " / " << v << "\n" << *line;
      EXPECT_FALSE(fs::exists(dir / "pwned")) << command << " / " << v << "\n" << *line;
    }
  }
  fs::remove_all(dir);
}

// Braces count as a placeholder only around a lower-case letter followed by lower-case letters,
// digits or underscores, so {x_1} is refused while {A}, {1x}, {a-b} and {a,b} pass as shell text.
// An unknown name right after a dollar sign, such as ${home}, passes too. Which names are known
// depends on the kind of action: {ext} is for files, {parent} and {folder} are for folders.
TEST(ActionPlaceholders, CheckPlaceholders) {
  struct Case {
    const char* command;
    bool folder;
    const char* unknown;  // the refused token, or nullptr
  } cases[] = {
      {"xdg-open {file}", false, nullptr},
      {"cp {file} {dir}/{basename}_x{ext} {name}", false, nullptr},
      {"zip -r {parent}/{name}.zip {folder} {dir} {file} {basename}", true, nullptr},
      {"echo {input} {input:幅|1920} {input:a b}", false, nullptr},
      // Shell text with braces that is not of the placeholder form.
      {"echo ${HOME} ${home} {a,b} {} {A} {1x} {a-b} { x } awk '{print $1}' {{", false, nullptr},
      {"find . -exec rm {} \\;", true, nullptr},
      {"echo {path}", false, "{path}"},
      {"echo {file} {filename}", false, "{filename}"},
      {"echo {parent}", false, "{parent}"},
      {"echo {folder}", false, "{folder}"},
      {"echo {ext}", true, "{ext}"},
      {"awk '{print}'", false, "{print}"},
      {"echo {x_1}", true, "{x_1}"},
  };
  for (const auto& c : cases) {
    Status s = checkPlaceholders("縮小", c.command, c.folder);
    ASSERT_EQ(s.ok(), c.unknown == nullptr) << c.command;
    // A passing status has no error to read below.
    if (c.unknown == nullptr) continue;
    EXPECT_EQ(s.error().kind(), ErrorKind::kInvalid);
    const std::string known = c.folder ? "{dir} {folder} {file} {name} {basename} {parent}"
                                       : "{file} {dir} {name} {basename} {ext}";
    const std::string token = c.unknown;
    // The message repeats the refused name without its braces to show how to write it as plain
    // text: "{path}" has 6 characters, and the 4 after the first brace give "{ path }".
    EXPECT_EQ(s.error().message(), std::string(c.folder ? "フォルダアクション" : "アクション") +
                                       "「縮小」のコマンドに不明な" + "プレースホルダー " + token +
                                       " があります。使えるプレースホルダー: " + known +
                                       " {input:ラベル}（波括弧を文字として使うときは「{ " +
                                       token.substr(1, token.size() - 2) +
                                       " }」のように空白を入れてください）")
        << c.command;
  }
}

// Compares the expanded text itself, so a change of quoting style fails here even if the shell
// would read it alike. Literal text stays outside the quotes: '/img/sub'/'a'_small'.png' is one
// word, /img/sub/a_small.png. In a sh -c script the value is quoted twice, and the outer shell
// turns '\''/i/a b'\'' into '/i/a b' for the inner one. The -c of grep and the -x after a script
// name do not count as a script option, so those values are quoted once.
TEST(ActionPlaceholders, ExpandsInOnePass) {
  struct Case {
    const char* name;
    std::string command;
    std::string path;
    std::optional<ActionParams> params;
    std::string want;
  } cases[] = {
      // The documented example, quoted for sh.
      {"resize", "magick {file} -resize {input:幅|1920} {dir}/{basename}_small{ext}",
       "/img/sub/a.png", ActionParams{{"幅", "800"}},
       "magick '/img/sub/a.png' -resize '800' '/img/sub'/'a'_small'.png'"},
      // A value is never read again: a name holding placeholder text stays as it is.
      {"no_second_reading", "echo {name} {input:x}", "/i/{dir}{input:x}.png",
       ActionParams{{"x", "v"}}, "echo '{dir}{input:x}.png' 'v'"},
      {"input_after_backslash", "echo \\{input:x}", "/i/a", ActionParams{{"x", "v"}},
       "echo \\\\'v'"},
      {"typed_value_quoted_for_its_place", "echo {input:x} \"{input:x}\" '{input:x}'", "/i/a",
       ActionParams{{"x", "it's \"$v\""}}, R"(echo 'it'\''s "$v"' "it's \"\$v\"" 'it'\''s "$v"')"},
      {"sh_c_script", "sh -c 'cp {file} {dir}/x'", "/i/a b", std::nullopt,
       R"(sh -c 'cp '\''/i/a b'\'' '\''/i'\''/x')"},
      {"sh_c_without_placeholders_unchanged", "sh -c 'echo \"$HOME\"' && bash -c \"$x\"", "/i/a",
       std::nullopt, "sh -c 'echo \"$HOME\"' && bash -c \"$x\""},
      {"shell_named_by_a_variable", "$SHELL -c 'echo {file}'", "/i/a", std::nullopt,
       R"($SHELL -c 'echo '\''/i/a'\''')"},
      {"not_a_script", "grep -c x {file}; sh script -x {name}", "/i/a", std::nullopt,
       "grep -c x '/i/a'; sh script -x 'a'"},
      {"here_string_is_a_word", "cat <<< {file}", "/i/a b", std::nullopt, "cat <<< '/i/a b'"},
      {"input_in_heredoc_body", "cat <<E\n{input:x}\nE", "/i/a", ActionParams{{"x", "$v"}},
       "cat <<E\n\\$v\nE"},
      {"no_placeholders", "ls -la | sort", "/i/a", std::nullopt, "ls -la | sort"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = expandActionCommand(c.command, filePlaceholders(c.path), c.params);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
  // A missing parameter fails the whole expansion, even though {file} could be filled, and gives
  // the same message as replaceInputPlaceholders.
  Result<std::string> missing =
      expandActionCommand("x {file} {input:幅}", filePlaceholders("/a"), ActionParams{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "パラメータ「幅」が指定されていません");
}

}  // namespace
}  // namespace vuzel
