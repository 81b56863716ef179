/*
 * Pins down the stored text of the configuration record, then the rules for bind addresses and the
 * methods that derive addresses from a record. Whole records go through EncodeConfigFile and
 * DecodeConfigFile, while single sub-records are written by the Compact helper, so the layout of
 * the file and the omit rules of a record are tested apart. The bind address tests first call
 * NormalizeBindAddress alone and then look at the Config methods whose results depend on that same
 * normal form. The tests share no state and build their own records, so their order does not
 * matter.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

template <typename T>
std::string Compact(const T& v) {
  // A bare JsonWriter gives text without line breaks, indentation or a closing newline, unlike
  // EncodeConfigFile. The one-line strings expected by SubRecordOmitRules depend on that.
  JsonWriter w;
  WriteJson(w, v);
  return w.str();
}

// Comparing the complete text fixes key order, two-space indentation, escaping and the final
// newline together. Name is filled in but has no key in the expected text, so storing it would
// fail the test.
TEST(ConfigRecord, FileLayoutByteForByte) {
  Config c;
  c.Name = "not stored";
  c.Port = 8080;
  c.BindAddress = "127.0.0.1";
  c.RootDirs = {"/photos/<a&b>"};
  Action a;
  a.Name = "Open";
  a.Icon = "x";
  a.Command = "echo {path}";
  c.Actions = std::vector<Action>{a};
  // The icon and confirm are left unset here, yet both are written, as "" and false. The action
  // above also has confirm at false and its key is left out: the two records follow different omit
  // rules.
  FolderAction f;
  f.Name = "Zip";
  f.Command = "zip";
  c.FolderActions = std::vector<FolderAction>{f};
  c.DeleteMode = "trash";
  vuzel::PresetFolderActions folders;
  // Delete, download and transfer are written with enabled false although nothing turned them on.
  // BulkRename is an optional without a value, so its key is absent.
  folders.Rename.Enabled = true;
  folders.Delete.Mode = "permanent";
  c.PresetFolderActions = folders;
  // An emplaced record is present with default members, so its key is written and its tools appear
  // as {}. PresetActions is never set in this test and leaves no key at all.
  c.ExternalTools.emplace();
  c.ToolFolderActions.emplace();

  auto encoded = EncodeConfigFile(c);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, R"({
  "port": 8080,
  "bind_address": "127.0.0.1",
  "root_dirs": [
    "/photos/\u003ca\u0026b\u003e"
  ],
  "actions": [
    {
      "name": "Open",
      "icon": "x",
      "command": "echo {path}"
    }
  ],
  "folder_actions": [
    {
      "name": "Zip",
      "icon": "",
      "command": "zip",
      "confirm": false
    }
  ],
  "delete_mode": "trash",
  "preset_folder_actions": {
    "rename": {
      "enabled": true
    },
    "delete": {
      "enabled": false,
      "mode": "permanent"
    },
    "download": {
      "enabled": false
    },
    "transfer": {
      "enabled": false
    }
  },
  "external_tools": {
    "yt_dlp": {},
    "ffmpeg": {}
  },
  "tool_folder_actions": {
    "video_download": {
      "enabled": false
    }
  }
}
)");
}

// Every stored key of every record, each holding a value that is not left out: the whole order
// of config.json and each record's omit rules in one place.
TEST(ConfigRecord, EveryKeyInRecordOrder) {
  Config c;
  c.Port = 13180;
  c.BindAddress = "::";
  c.RootDirs = {"/a", "/b"};
  c.ImagesDir = "/old";
  c.Password = "pw";
  c.PasswordHash = "h";
  // The braces fill the members by position: "n" is the name, "i" the icon, "c" the color, "s" the
  // shortcut. A member added in the middle of the type shifts the values after it, and the
  // expected text below shows the shift.
  c.Actions = std::vector<Action>{{"n", "i", "c", "s", "cmd", true, true}};
  c.FolderActions = std::vector<FolderAction>{{"fn", "fi", "fc", "fcmd", true, true}};
  c.OpenAIApiKey = "k";
  c.OpenAIModel = "m";
  c.AIProviders = {{"id", "n", "t", "cp", "cm", "ak", "mo", "bu", "cc", true, "rp", true, "aka"}};
  c.ActiveProviderID = "id";
  c.DeleteMode = "permanent";
  // No value here is zero, false or empty, so no omit rule can hide a key. The same preset is used
  // seven times, which lets one expected text serve for all of them.
  const PresetAction full{true, true, 90, true, "m", "4:3", "#000", 200, 10, 0.5, 50, true, true};
  c.PresetActions = vuzel::PresetActions{full, full, full, full, full, full, full};
  const PresetFolderAction folder{true, "x"};
  c.PresetFolderActions = vuzel::PresetFolderActions{folder, folder, folder, folder, folder};
  c.ExternalTools = ExternalToolsConfig{{"/y"}, {"/f"}};
  c.ToolFolderActions = vuzel::ToolFolderActions{{true}};
  c.CustomPaths = {"/bin"};

  // The text is spliced in after a key that is indented by four spaces, hence six spaces before
  // its inner lines and four before its closing brace.
  const std::string preset = R"({
      "enabled": true,
      "confirm": true,
      "quality": 90,
      "lossless": true,
      "mode": "m",
      "aspect_ratio": "4:3",
      "color": "#000",
      "white_point": 200,
      "black_point": 10,
      "gamma": 0.5,
      "strength": 50,
      "grayscale": true,
      "auto_white": true
    })";
  const std::string folderPreset = R"({
      "enabled": true,
      "mode": "x"
    })";
  auto encoded = EncodeConfigFile(c);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, R"({
  "port": 13180,
  "bind_address": "::",
  "root_dirs": [
    "/a",
    "/b"
  ],
  "images_dir": "/old",
  "password": "pw",
  "password_hash": "h",
  "actions": [
    {
      "name": "n",
      "icon": "i",
      "color": "c",
      "shortcut": "s",
      "command": "cmd",
      "confirm": true,
      "reload": true
    }
  ],
  "folder_actions": [
    {
      "name": "fn",
      "icon": "fi",
      "color": "fc",
      "command": "fcmd",
      "confirm": true,
      "reload": true
    }
  ],
  "openai_api_key": "k",
  "openai_model": "m",
  "ai_providers": [
    {
      "id": "id",
      "name": "n",
      "type": "t",
      "cli_path": "cp",
      "cli_model": "cm",
      "api_key": "ak",
      "model": "mo",
      "base_url": "bu",
      "custom_command": "cc",
      "is_ready": true,
      "resolved_path": "rp",
      "has_api_key": true,
      "api_key_action": "aka"
    }
  ],
  "active_provider_id": "id",
  "delete_mode": "permanent",
  "preset_actions": {
    "download": )" + preset +
                          R"(,
    "clipboard": )" + preset +
                          R"(,
    "delete": )" + preset +
                          R"(,
    "rotate": )" + preset +
                          R"(,
    "webp": )" + preset + R"(,
    "pad": )" + preset + R"(,
    "whiten": )" + preset +
                          R"(
  },
  "preset_folder_actions": {
    "rename": )" + folderPreset +
                          R"(,
    "bulk_rename": )" + folderPreset +
                          R"(,
    "delete": )" + folderPreset +
                          R"(,
    "download": )" + folderPreset +
                          R"(,
    "transfer": )" + folderPreset +
                          R"(
  },
  "external_tools": {
    "yt_dlp": {
      "path": "/y"
    },
    "ffmpeg": {
      "path": "/f"
    }
  },
  "tool_folder_actions": {
    "video_download": {
      "enabled": true
    }
  },
  "custom_paths": [
    "/bin"
  ]
}
)");
}

TEST(ConfigRecord, EmptyListsAndEmptyRecordIsEmptyObject) {
  Config c;
  // An absent list is left out too, so the file does not keep the difference between absent and
  // empty. With the port at zero and the strings empty, no key remains and the result is a pair of
  // braces without a line break inside.
  c.Actions = std::vector<Action>{};  // present but empty: still left out of the file
  auto encoded = EncodeConfigFile(c);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, "{}\n");
}

TEST(ConfigRecord, SubRecordOmitRules) {
  Action a;
  a.Name = "n";
  FolderAction f;
  AIProviderProfile p;
  p.ID = "provider-1";
  PresetFolderAction pf;
  // The expected texts show which keys a record writes even when empty: name, icon and command for
  // an action, confirm as well for a folder action, and id, name and type for a provider. The
  // preset cases also fix the default values, with gamma 1.0 written as 1. The last two show that
  // an absent list is written as null and an empty one as [], so dropping the key is up to the
  // record that holds the list.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Compact(a), R"({"name":"n","icon":"","command":""})"},
      {Compact(f), R"({"name":"","icon":"","command":"","confirm":false})"},
      {Compact(p), R"({"id":"provider-1","name":"","type":""})"},
      {Compact(pf), R"({"enabled":false})"},
      {Compact(DefaultPresetActions()),
       R"({"download":{"enabled":true,"confirm":false},"clipboard":{"enabled":true,"confirm":false},)"
       R"("delete":{"enabled":true,"confirm":true,"mode":"trash"},)"
       R"("rotate":{"enabled":true,"confirm":false},)"
       R"("webp":{"enabled":true,"confirm":false,"quality":85},)"
       R"("pad":{"enabled":true,"confirm":false,"aspect_ratio":"16:9","color":"#ffffff"},)"
       R"("whiten":{"enabled":true,"confirm":false,"white_point":230,"gamma":1,"strength":100}})"},
      {Compact(DefaultPresetFolderActions()),
       R"({"rename":{"enabled":true},"bulk_rename":{"enabled":true},)"
       R"("delete":{"enabled":true,"mode":"trash"},"download":{"enabled":true},)"
       R"("transfer":{"enabled":true}})"},
      {Compact(std::optional<std::vector<Action>>{}), "null"},
      {Compact(std::optional<std::vector<Action>>{std::vector<Action>{}}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Name is left unset on purpose: it is not stored, so a value in it would be lost on the way and
// the comparison of whole records would fail.
TEST(ConfigRecord, EveryStoredFieldSurvivesARoundTrip) {
  Config c;
  c.Port = 1;
  c.BindAddress = "::";
  c.RootDirs = {"/a", "/b"};
  c.ImagesDir = "/old";
  c.Password = "pw";
  c.PasswordHash = "h";
  c.Actions = std::vector<Action>{{"n", "i", "c", "s", "cmd", true, true}};
  c.FolderActions = std::vector<FolderAction>{{"n", "i", "c", "cmd", true, true}};
  c.OpenAIApiKey = "k";
  c.OpenAIModel = "m";
  c.AIProviders = {{"id", "n", "t", "cp", "cm", "ak", "mo", "bu", "cc", true, "rp", true, "aka"}};
  c.ActiveProviderID = "id";
  c.DeleteMode = "permanent";
  c.PresetActions = DefaultPresetActions();
  // The default presets leave grayscale, auto_white, black_point and lossless out of the text, so
  // they are set here to make them take part in the round trip. Gamma becomes a fraction because
  // its default is written as a plain 1. The arrows need Whiten and WebP to be present, which
  // DefaultPresetActions sees to.
  c.PresetActions->Whiten->Gamma = 0.5;
  c.PresetActions->Whiten->Grayscale = true;
  c.PresetActions->Whiten->AutoWhite = true;
  c.PresetActions->Whiten->BlackPoint = 3;
  c.PresetActions->WebP->Lossless = true;
  c.PresetFolderActions = DefaultPresetFolderActions();
  c.ExternalTools = ExternalToolsConfig{{"/y"}, {"/f"}};
  c.ToolFolderActions = vuzel::ToolFolderActions{{true}};
  c.CustomPaths = {"/bin"};

  auto first = EncodeConfigFile(c);
  ASSERT_TRUE(first.ok());
  auto decoded = DecodeConfigFile(*first);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // The whole record: a member left out of a field table would come back empty.
  EXPECT_EQ(*decoded, c);
  // Encoding the decoded record must give the same bytes, so reading a file in this form and
  // writing it back does not alter it.
  auto second = EncodeConfigFile(*decoded);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
}

TEST(ConfigRecord, ReadingRules) {
  // Keys match without regard to case, but as whole words: "PORT" sets the port, while
  // "portupdate" is an unknown key, and its true would be a type error if it were taken for the
  // port. The name key is passed over because Name is not stored.
  auto c = DecodeConfigFile(R"({"PORT": 9000, "Bind_Address": "::1", "name": "ignored",
      "unknown": {"x": [1]}, "actions": [], "folder_actions": null, "portupdate": true,
      "preset_actions": {"delete": {"mode": "permanent"}, "pad": null}})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Port, 9000);
  EXPECT_EQ(c->BindAddress, "::1");
  EXPECT_EQ(c->Name, "");
  // An empty array gives a list that is present without items, whereas null gives an absent one.
  // The writer drops both, so this difference exists on reading alone.
  ASSERT_TRUE(c->Actions.has_value());
  EXPECT_TRUE(c->Actions->empty());
  EXPECT_FALSE(c->FolderActions.has_value());
  ASSERT_TRUE(c->PresetActions.has_value());
  EXPECT_EQ(c->PresetActions->Delete.Mode, "permanent");
  // Pad is null in the text and Rotate is not mentioned; both end up absent.
  EXPECT_FALSE(c->PresetActions->Pad.has_value());
  EXPECT_FALSE(c->PresetActions->Rotate.has_value());

  // The first four have a value of the wrong type, at the top, for a list, for a record and inside
  // a list. The fifth is cut off before its closing brace, and the last is valid JSON whose
  // outermost value is not an object.
  const char* bad[] = {R"({"port": "80"})",     R"({"actions": {}})", R"({"preset_actions": []})",
                       R"({"root_dirs": [1]})", R"({"port": 1)",      "[]"};
  for (const char* text : bad) EXPECT_FALSE(DecodeConfigFile(text).ok()) << text;
}

TEST(ConfigBindAddress, Normalisation) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "127.0.0.1"},
      {"  localhost\t", "127.0.0.1"},
      {"LocalHost", "127.0.0.1"},
      {"\xE3\x80\x80"
       "127.0.0.1",
       "127.0.0.1"},
      {"127.1.2.3", "127.1.2.3"},
      {"[::1]", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"[0::0]", "::"},
      {"::1%lo", "::1%lo"},
  };
  for (const auto& c : cases) {
    auto r = NormalizeBindAddress(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(ConfigBindAddress, Refusals) {
  // Refusals come in two forms. Text that is no address gets this prefix followed by the parser's
  // reason; a valid address that is neither loopback nor a wildcard gets the message built by the
  // lambda below.
  const std::string parse =
      "bind_address は IP アドレスで指定してください（例: 127.0.0.1, 0.0.0.0）: ";
  auto specific = [](const std::string& addr) {
    return "bind_address に特定の IP アドレス (" + addr +
           ") は指定できません。待受は 127.0.0.1（この端末のみ）または 0.0.0.0 / ::（LAN公開）から"
           "選択し、インターフェース単位の制限はファイアウォールまたはリバースプロキシで行ってくだ"
           "さい";
  };
  // The second kind of message names the address in its parsed form, not as typed:
  // 2001:DB8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1, in lower case and with the first of the two
  // equally long runs of zeros shortened. A zone turns the wildcard :: into a specific address, so
  // ::%eth0 is refused where :: passes.
  struct Case {
    std::string in, err;
  } cases[] = {
      {"192.168.1.10", specific("192.168.1.10")},
      {"::ffff:192.168.1.10", specific("192.168.1.10")},
      {"[2001:DB8:0:0:1:0:0:1]", specific("2001:db8::1:0:0:1")},
      {"fe80::1%eth0", specific("fe80::1%eth0")},
      {"::%eth0", specific("::%eth0")},
      {"x", parse + R"(ParseAddr("x"): unable to parse IP)"},
      {"%eth0", parse + R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"127.0.0.01", parse + R"(ParseAddr("127.0.0.01"): IPv4 field has octet with leading zero)"},
      {"256.0.0.1", parse + R"(ParseAddr("256.0.0.1"): IPv4 field has value >255)"},
      {"1.2.3", parse + R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1..2.3",
       parse + R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"127.0.0.1:80", parse + R"(ParseAddr("127.0.0.1:80"): unexpected character (at ":80"))"},
      {"::1::", parse + R"(ParseAddr("::1::"): multiple :: in address (at ":"))"},
      {"1:2:3", parse + R"(ParseAddr("1:2:3"): address string too short)"},
      {"fe80::1%", parse + R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"12345::",
       parse + R"(ParseAddr("12345::"): each group must have 4 or less digits (at "12345::"))"},
  };
  for (const auto& c : cases) {
    auto r = NormalizeBindAddress(c.in);
    // The text after << is evaluated when the assertion fails, which is exactly when r holds a
    // value, so reading *r here is valid.
    ASSERT_FALSE(r.ok()) << c.in << " gave " << *r;
    EXPECT_EQ(r.error().message(), c.err) << c.in;
  }
}

TEST(ConfigBindAddress, IsLoopbackBind) {
  // The function takes the raw text and normalises it first, which is why "" and "[::1]" count as
  // loopback. Text that is refused or cannot be parsed gives false, the same answer as for an
  // exposed address.
  struct Case {
    std::string in;
    bool want;
  } cases[] = {{"", true},         {"localhost", true}, {"127.9.9.9", true},     {"[::1]", true},
               {"0.0.0.0", false}, {"::", false},       {"192.168.1.10", false}, {"x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackBind(c.in), c.want) << c.in;
}

TEST(ConfigAddressMethods, Table) {
  struct Case {
    std::string bind;
    int64_t port;
    std::string listen, dial, url;
    bool lan;
    std::string label;
  } cases[] = {
      {"0.0.0.0", 13180, "0.0.0.0:13180", "127.0.0.1:13180", "http://localhost:13180", true,
       "LAN公開"},
      {"::", 13180, "[::]:13180", "[::1]:13180", "http://localhost:13180", true, "LAN公開"},
      {"127.0.0.1", 8080, "127.0.0.1:8080", "127.0.0.1:8080", "http://localhost:8080", false,
       "この端末のみ"},
      {"localhost", 1, "127.0.0.1:1", "127.0.0.1:1", "http://localhost:1", false, "この端末のみ"},
      {"[::1]", 70000, "[::1]:70000", "[::1]:70000", "http://localhost:70000", false,
       "この端末のみ"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.BindAddress = c.bind;
    cfg.Port = c.port;
    auto listen = cfg.ListenAddress();
    auto dial = cfg.DialAddress();
    auto url = cfg.BrowserURL();
    ASSERT_TRUE(listen.ok() && dial.ok() && url.ok()) << c.bind;
    EXPECT_EQ(*listen, c.listen);
    EXPECT_EQ(*dial, c.dial);
    EXPECT_EQ(*url, c.url);
    EXPECT_EQ(cfg.IsLANExposed(), c.lan) << c.bind;
    EXPECT_EQ(cfg.ExposureLabel(), c.label) << c.bind;
  }

  // For a refused bind address the three address methods return an error. IsLANExposed has no way
  // to report one and answers true, so a caller treats the address as exposed.
  Config bad;
  bad.BindAddress = "10.0.0.1";
  bad.Port = 13180;
  EXPECT_FALSE(bad.ListenAddress().ok());
  EXPECT_FALSE(bad.DialAddress().ok());
  EXPECT_FALSE(bad.BrowserURL().ok());
  EXPECT_TRUE(bad.IsLANExposed());
}

TEST(ConfigMethods, ValidateSecurityAndHasPassword) {
  Config c;
  EXPECT_FALSE(c.HasPassword());
  c.BindAddress = " LOCALHOST ";
  ASSERT_TRUE(c.ValidateSecurity().ok());
  EXPECT_EQ(c.BindAddress, "127.0.0.1");  // stored back

  c.Password = "x";
  EXPECT_TRUE(c.HasPassword());
  c.Password.clear();
  // HasPassword asks whether a hash is set, not whether it can be used, so it is true for this
  // text, which ValidateSecurity then refuses. The plain password is cleared first so that the
  // hash alone accounts for the answer.
  c.PasswordHash = "pbkdf2-sha256$210000$short$key";
  EXPECT_TRUE(c.HasPassword());
  Status s = c.ValidateSecurity();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "password_hash の形式が不正です");
}

}  // namespace
}  // namespace vuzel
