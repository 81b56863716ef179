/*
 * Exercises loading, saving and protecting the configuration against real files in a temporary
 * directory. The fixture hands a path to SetConfigFile before each test, and LoadConfigWithReport,
 * SaveConfig and ConfigStore all work on that path without being given it. Load tests write a text
 * and look at the resulting record; save tests read the file back with DecodeConfigFile, which
 * adds no defaults and so shows what was really stored. The ConfigStore tests also compare the
 * file with the running record seen through Snapshot. Near the end, the atomic write and the
 * tightening of permissions are called directly.
 */
#include "config/config_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "auth/password.h"
#include "config/config_files.h"
#include "config/perms.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

// The mode is set with chmod after writing, so the umask has no influence on it. The default of
// 0644 is wider than the 0600 a save or a load leaves behind, which gives the tightening something
// to do. The stream is a temporary that closes at the end of its statement, so the text is on disk
// before the mode changes.
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Binary mode keeps the bytes as they are for exact comparisons. A file that cannot be opened
// gives an empty string instead of a failure.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Masking with 0777 drops the file type bits, so results compare directly with values such as
// 0600. The structure starts zeroed: if stat fails, the failure is recorded and 0 is returned.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Makes the salts and keys for the password hashes. The length n counts bytes before encoding,
// which is how the refusal cases get parts that are too short by their decoded size.
std::string B64Zeros(size_t n) {
  std::vector<unsigned char> zeros(n, 0);
  return EncodeBase64Raw(zeros.data(), zeros.size());
}

// Each test gets its own directory and an explicit configuration path inside it.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters inside the buffer it is given, so the template must be a
    // writable string, and the real directory name is read back from it afterwards. If that fails,
    // the assertion ends SetUp before the configuration path is changed and the test body does not
    // run.
    std::string tmpl = (fs::temp_directory_path() / "vuzel-config-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/config.json";
    SetConfigFile(path_);
  }
  void TearDown() override {
    // The path given in SetUp is held outside the fixture and would outlive it, so it is reset
    // before the directory it points into is removed.
    SetConfigFile("");
    fs::remove_all(dir_);
  }

  // Replaces the file and loads it, keeping the record and dropping the report. It can be called
  // repeatedly in one test because each call overwrites the text. The load may itself rewrite the
  // file, as it does for a plain password, so the file can differ from content afterwards.
  Result<Config> LoadWith(const std::string& content) {
    WriteText(path_, content);
    auto loaded = LoadConfigWithReport();
    if (!loaded.ok()) return loaded.error();
    return std::move(loaded->config);
  }

  // The directory name is different on each run, so expected error messages are put together from
  // these two instead of being written out.
  std::string dir_, path_;
};

TEST_F(ConfigStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
  auto loaded = LoadConfigWithReport();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const Config& c = loaded->config;
  EXPECT_EQ(c.Name, "default");
  EXPECT_EQ(c.Port, 13180);
  EXPECT_EQ(c.BindAddress, "127.0.0.1");
  EXPECT_TRUE(c.RootDirs.empty());
  EXPECT_EQ(c.DeleteMode, "trash");
  EXPECT_EQ(c.OpenAIModel, "gpt-5.6-luna");
  // Without a file the action list is present and empty, while the folder action list is absent.
  // Both print alike in the file, but callers can tell them apart in memory.
  ASSERT_TRUE(c.Actions.has_value());
  EXPECT_TRUE(c.Actions->empty());
  EXPECT_FALSE(c.FolderActions.has_value());
  EXPECT_TRUE(c.AIProviders.empty());
  EXPECT_EQ(c.ActiveProviderID, "");
  EXPECT_EQ(c.PresetActions, DefaultPresetActions());
  EXPECT_EQ(c.PresetFolderActions, DefaultPresetFolderActions());
  EXPECT_EQ(c.ExternalTools, ExternalToolsConfig{});
  ASSERT_TRUE(c.ToolFolderActions.has_value());
  EXPECT_FALSE(c.ToolFolderActions->VideoDownload.Enabled);
  // A report is returned even when there was no file to protect. It names the path and lists no
  // changes.
  ASSERT_TRUE(loaded->report.has_value());
  EXPECT_EQ(loaded->report->ConfigPath, path_);
  EXPECT_TRUE(loaded->report->Changes.empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigStoreTest, LoadTakesOverTheFileValues) {
  // The old images_dir becomes the single root when root_dirs is missing and is ignored when roots
  // are given; either way it is empty in the loaded record. A port of 0 or below counts as not
  // set, so both 0 and -5 give 13180.
  struct Case {
    std::string json;
    int64_t port;
    std::string bind;
    std::vector<std::string> roots;
  } cases[] = {
      {R"({"images_dir": "/old"})", 13180, "127.0.0.1", {"/old"}},
      {R"({"images_dir": "/old", "root_dirs": ["/a", "/b"]})", 13180, "127.0.0.1", {"/a", "/b"}},
      {R"({"port": 0})", 13180, "127.0.0.1", {}},
      {R"({"port": -5})", 13180, "127.0.0.1", {}},
      {R"({"port": 8080})", 8080, "127.0.0.1", {}},
      {R"({"bind_address": "localhost"})", 13180, "127.0.0.1", {}},
      {R"({"bind_address": "[::1]"})", 13180, "::1", {}},
      {R"({"bind_address": "::ffff:127.0.0.1"})", 13180, "127.0.0.1", {}},
      {R"({"bind_address": "0.0.0.0"})", 13180, "0.0.0.0", {}},
  };
  for (const auto& c : cases) {
    auto cfg = LoadWith(c.json);
    ASSERT_TRUE(cfg.ok()) << c.json << ": " << cfg.error().message();
    EXPECT_EQ(cfg->Port, c.port) << c.json;
    EXPECT_EQ(cfg->BindAddress, c.bind) << c.json;
    EXPECT_EQ(cfg->RootDirs, c.roots) << c.json;
    EXPECT_EQ(cfg->ImagesDir, "") << c.json;
  }
}

TEST_F(ConfigStoreTest, LoadRefusals) {
  // These two lengths are valid, so each hash case below is wrong in one part alone: the iteration
  // count 9999, a salt of 7 bytes or a key of 15. A count of 10000 loads in the tests further
  // down, which puts the lower limit between the two numbers. The three cases share one message
  // that does not say which part was refused.
  const std::string good_salt = B64Zeros(16), good_key = B64Zeros(32);
  const std::string insecure = "設定の安全性検証に失敗しました: password_hash の形式が不正です";
  struct Case {
    std::string json, err;
  } cases[] = {
      {R"({"bind_address": "192.168.1.10"})",
       "設定ファイルの bind_address が不正です: bind_address に特定の IP アドレス (192.168.1.10) "
       "は指定できません。待受は 127.0.0.1（この端末のみ）または 0.0.0.0 / "
       "::（LAN公開）から選択し、"
       "インターフェース単位の制限はファイアウォールまたはリバースプロキシで行ってください"},
      {R"({"password_hash": "pbkdf2-sha256$9999$)" + good_salt + "$" + good_key + "\"}", insecure},
      {R"({"password_hash": "pbkdf2-sha256$210000$)" + B64Zeros(7) + "$" + good_key + "\"}",
       insecure},
      {R"({"password_hash": "pbkdf2-sha256$210000$)" + good_salt + "$" + B64Zeros(15) + "\"}",
       insecure},
      {R"({"port": "80"})", "設定ファイル解析失敗 (" + path_ +
                                "): json: cannot unmarshal string into int64 (field Config.port)"},
      {"{", "設定ファイル解析失敗 (" + path_ + "): unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto cfg = LoadWith(c.json);
    ASSERT_FALSE(cfg.ok()) << c.json;
    EXPECT_EQ(cfg.error().message(), c.err);
  }
}

TEST_F(ConfigStoreTest, PresetsAreCompletedAndDeleteModeFollowsThePreset) {
  // The file gives presets in part, and the load completes them. The delete preset's own mode
  // replaces delete_mode, so "trash" ends up as "permanent". Rotate and webp are missing and get
  // filled in, whereas pad is missing and stays absent. Whiten keeps its black point of 5 and
  // receives 230, 1.0 and 100 for the numbers it lacks.
  auto cfg = LoadWith(R"({"delete_mode": "trash",
      "preset_actions": {"delete": {"enabled": true, "mode": "permanent"},
                         "whiten": {"enabled": true, "black_point": 5}},
      "preset_folder_actions": {"rename": {"enabled": true}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->DeleteMode, "permanent");
  const auto& p = *cfg->PresetActions;
  EXPECT_EQ(p.Delete.Mode, "permanent");
  EXPECT_EQ(p.Rotate, EnabledPreset());
  ASSERT_TRUE(p.WebP.has_value());
  EXPECT_EQ(p.WebP->Quality, 85);
  EXPECT_FALSE(p.Pad.has_value());
  ASSERT_TRUE(p.Whiten.has_value());
  EXPECT_EQ(p.Whiten->WhitePoint, 230);
  EXPECT_EQ(p.Whiten->BlackPoint, 5);
  EXPECT_EQ(p.Whiten->Gamma, 1.0);
  EXPECT_EQ(p.Whiten->Strength, 100);
  // The folder presets present in the file: bulk_rename filled in, delete mode from delete_mode.
  const auto& f = *cfg->PresetFolderActions;
  EXPECT_EQ(f.BulkRename, EnabledFolderPreset());
  EXPECT_EQ(f.Delete.Mode, "permanent");
  // Completion supplies the mode but does not switch the preset on: the file has no folder delete
  // entry, so enabled stays false.
  EXPECT_FALSE(f.Delete.Enabled);

  // A quality of 0 counts as not set and becomes 85. With no delete preset in the file, both
  // delete modes are taken from delete_mode.
  auto webp =
      LoadWith(R"({"delete_mode": "permanent", "preset_actions": {"webp": {"quality": 0}}})");
  ASSERT_TRUE(webp.ok());
  EXPECT_EQ(webp->PresetActions->WebP->Quality, 85);
  EXPECT_EQ(webp->PresetActions->Delete.Mode, "permanent");
  EXPECT_EQ(webp->PresetFolderActions->Delete.Mode, "permanent");
}

TEST_F(ConfigStoreTest, OpenAIKeyAloneMakesOneProfile) {
  // Where the file lists a profile but names no active one, the listed profile's id is used, p9
  // here. An active id given in the file is kept as written, so p7 stays although the only profile
  // is p9.
  struct Case {
    std::string json;
    size_t profiles;
    std::string active;
  } cases[] = {
      {R"({"openai_api_key": "sk-1"})", 1, "provider-3"},
      {R"({"ai_providers": [{"id": "p9", "type": "codex"}]})", 1, "p9"},
      {R"({"ai_providers": [{"id": "p9"}], "active_provider_id": "p7"})", 1, "p7"},
  };
  for (const auto& c : cases) {
    auto cfg = LoadWith(c.json);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    ASSERT_EQ(cfg->AIProviders.size(), c.profiles) << c.json;
    EXPECT_EQ(cfg->ActiveProviderID, c.active) << c.json;
  }
  auto cfg = LoadWith(R"({"openai_api_key": "sk-1", "openai_model": "m1"})");
  ASSERT_TRUE(cfg.ok());
  // The old key and model move into the profile, while the name, type and base URL are supplied by
  // the load. Comparing the whole profile also proves that the remaining members stay empty.
  AIProviderProfile want;
  want.ID = "provider-1";
  want.Name = "OpenAI API";
  want.Type = "openai";
  want.APIKey = "sk-1";
  want.Model = "m1";
  want.BaseURL = "https://api.openai.com/v1";
  EXPECT_EQ(cfg->AIProviders.front(), want);
}

TEST_F(ConfigStoreTest, HashWinsOverPlainPasswordAndPlainPasswordIsMigrated) {
  // With a hash present the plain password is dropped from the loaded record but the file is not
  // rewritten, so its text can still be found on disk.
  const std::string hash = "pbkdf2-sha256$10000$" + B64Zeros(16) + "$" + B64Zeros(32);
  auto both = LoadWith(R"({"password": "ignored-pw", "password_hash": ")" + hash + "\"}");
  ASSERT_TRUE(both.ok()) << both.error().message();
  EXPECT_EQ(both->PasswordHash, hash);
  EXPECT_EQ(both->Password, "");
  EXPECT_NE(ReadText(path_).find("ignored-pw"), std::string::npos);  // no save happened

  // With a plain password alone, the load hashes it and saves the file at once. The port is there
  // to show that this rewrite keeps the other stored values.
  auto plain = LoadWith(R"({"password": "plain-secret", "port": 9000, "extra": 1})");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->Password, "");
  ASSERT_FALSE(plain->PasswordHash.empty());
  auto on_disk = DecodeConfigFile(ReadText(path_));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->Password, "");
  // The file and the loaded record must hold the same hash text, so a password is checked against
  // the same value now and after the next load.
  EXPECT_EQ(on_disk->PasswordHash, plain->PasswordHash);
  EXPECT_EQ(on_disk->Port, 9000);
  EXPECT_EQ(ReadText(path_).find("plain-secret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(on_disk->PasswordHash, "plain-secret"));
}

// A value of a record member's type that is not empty and differs from its default: every text
// is `seed` (the JSON key, so that values of different fields differ), every list has one item.
template <typename T>
T Sample(std::string_view seed) {
  // The branches return different types, so they have to be chosen at compile time. The test for
  // bool comes before the integral one because std::is_integral_v is true for bool as well.
  // Optionals and vectors call the function again for their inner type, which makes an optional
  // present and gives a vector one item.
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(seed);
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return 4242;
  } else if constexpr (std::is_floating_point_v<T>) {
    return 0.75;
  } else if constexpr (record_detail::kIsOptional<T>) {
    return Sample<typename T::value_type>(seed);
  } else if constexpr (record_detail::kIsVector<T>) {
    return T{Sample<typename T::value_type>(seed)};
  } else {
    // Records are filled through their own field table, and each member is seeded with its own
    // key. Two text members that were swapped on the way through the file would therefore differ
    // from what was written.
    T record;
    ForEachField<T>([&](const auto& row) {
      auto& member = record.*(row.member);
      member = Sample<std::remove_cvref_t<decltype(member)>>(row.key);
    });
    return record;
  }
}

// Each stored field alone in the file, holding a value unlike its default: the loaded record
// holds it. Iterates the field table, so a field added to it is covered without a change here,
// and a field the merge loses fails.
TEST_F(ConfigStoreTest, EveryStoredFieldInTheFileSurvivesLoad) {
  const std::string hash = "pbkdf2-sha256$10000$" + B64Zeros(16) + "$" + B64Zeros(32);
  // Fields whose value must be valid, or that are not kept as they are.
  struct Special {
    // valid replaces the sample before it is written, for fields where arbitrary text would be
    // refused. check takes the place of the plain comparison, for fields that the load moves
    // elsewhere. Either may be empty and is tested before it is called.
    std::function<void(Config& file)> valid;
    std::function<void(const Config& file, const Config& loaded)> check;
  };
  // The bind address :: is used because it differs from the default and normalisation leaves it
  // unchanged, so the plain comparison still applies. The lambda for the hash refers to the local
  // string, which lives until the end of the test.
  const std::map<std::string_view, Special> special = {
      {"bind_address", {[](Config& f) { f.BindAddress = "::"; }, nullptr}},
      {"password_hash", {[&](Config& f) { f.PasswordHash = hash; }, nullptr}},
      {"password",
       {nullptr,
        [](const Config& file, const Config& loaded) {
          EXPECT_EQ(loaded.Password, "");  // moved to a hash at load
          EXPECT_TRUE(VerifyPassword(loaded.PasswordHash, file.Password));
        }}},
      {"images_dir",
       {nullptr,
        [](const Config& file, const Config& loaded) {
          EXPECT_EQ(loaded.ImagesDir, "");
          EXPECT_EQ(loaded.RootDirs, std::vector<std::string>{file.ImagesDir});
        }}},
  };
  size_t specialSeen = 0;
  const Config defaults = DefaultConfig();
  ForEachField<Config>([&](const auto& row) {
    SCOPED_TRACE(std::string(row.key));
    using Member = std::remove_cvref_t<decltype(defaults.*(row.member))>;
    // A new record for each field keeps the others at their empty values, so a value found after
    // the load can have come from this field alone.
    Config file;
    file.*(row.member) = Sample<Member>(row.key);
    const auto it = special.find(row.key);
    if (it != special.end()) {
      ++specialSeen;
      if (it->second.valid) it->second.valid(file);
    }
    // Guards the test itself: if the sample equalled the default, a field lost in the load would
    // still compare equal and go unnoticed.
    EXPECT_NE(file.*(row.member), defaults.*(row.member));
    auto text = EncodeConfigFile(file);
    // A failing ASSERT returns from the lambda and not from the test, so the remaining fields are
    // still tried. The trace set above names the key that failed.
    ASSERT_TRUE(text.ok());
    auto loaded = LoadWith(*text);
    ASSERT_TRUE(loaded.ok()) << *text << ": " << loaded.error().message();
    if (it != special.end() && it->second.check) {
      it->second.check(file, *loaded);
    } else {
      EXPECT_TRUE((*loaded).*(row.member) == file.*(row.member)) << *text;
    }
  });
  EXPECT_EQ(specialSeen, special.size());  // every special key is a stored field
}

// The stored part of a record, to show where two records differ.
std::string Shown(const Config& c) {
  // If the record cannot be encoded, the error text is returned in its place, so the result can go
  // straight into a failure message. Name is not stored, so a difference in it alone does not show
  // here.
  auto text = EncodeConfigFile(c);
  return text.ok() ? *text : text.error().message();
}

// Each stored field alone in the file holding its empty value ("", 0, [], null): the load gives
// the defaults, as it does without a file.
TEST_F(ConfigStoreTest, AnEmptyValueInTheFileKeepsTheDefault) {
  // No file exists yet at this point, so this first load gives the result that the loads below
  // have to match.
  auto none = LoadConfigWithReport();
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->config == DefaultConfig()) << Shown(none->config);
  ForEachField<Config>([&](const auto& row) {
    using Member = std::remove_cvref_t<decltype(std::declval<Config>().*(row.member))>;
    // The JSON is put together by hand because EncodeConfigFile would leave an empty value out,
    // and the key has to be present for this test.
    JsonWriter w;
    w.BeginObject();
    w.Key(row.key);
    // An optional list present but empty rather than null.
    if constexpr (record_detail::kIsOptional<Member>) {
      // An optional list is written as [] here because its own empty value would come out as null,
      // the form that the other optional members already cover in the branch below.
      if constexpr (record_detail::kIsVector<typename Member::value_type>) {
        WriteJsonValue(w, typename Member::value_type{});
      } else {
        WriteJsonValue(w, Member{});
      }
    } else {
      WriteJsonValue(w, Member{});
    }
    w.EndObject();
    const std::string text = std::move(w).Finish();
    auto loaded = LoadWith(text);
    ASSERT_TRUE(loaded.ok()) << text << ": " << loaded.error().message();
    EXPECT_TRUE(*loaded == DefaultConfig()) << text << " gave " << Shown(*loaded);
  });
}

TEST_F(ConfigStoreTest, DeleteModesAtLoad) {
  // The image delete preset's own mode comes first, then delete_mode, then "trash". The folder
  // preset takes the resulting mode unless the file gives it one of its own. So delete_mode
  // "permanent" with an image preset of "trash" gives "trash" in all three places, while a folder
  // mode of "permanent" stands beside "trash" and sets follows to false.
  struct Case {
    std::string json, mode, presetMode, folderMode;
    bool follows;
  } cases[] = {
      {"{}", "trash", "trash", "trash", true},
      {R"({"delete_mode": "permanent"})", "permanent", "permanent", "permanent", true},
      // The image delete preset's own mode wins over delete_mode.
      {R"({"delete_mode": "permanent", "preset_actions": {"delete": {"mode": "trash"}}})", "trash",
       "trash", "trash", true},
      {R"({"delete_mode": "permanent", "preset_actions": {"delete": {"enabled": true}}})",
       "permanent", "permanent", "permanent", true},
      // Folder presets with a mode of their own keep it and stop following.
      {R"({"preset_folder_actions": {"delete": {"mode": "permanent"}}})", "trash", "trash",
       "permanent", false},
      {R"({"delete_mode": "permanent", "preset_folder_actions": {"rename": {"enabled": true}}})",
       "permanent", "permanent", "permanent", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto cfg = LoadWith(c.json);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->DeleteMode, c.mode);
    EXPECT_EQ(cfg->PresetActions->Delete.Mode, c.presetMode);
    EXPECT_EQ(cfg->PresetFolderActions->Delete.Mode, c.folderMode);
    EXPECT_EQ(cfg->FolderDeleteModeFollows, c.follows);
    EXPECT_TRUE(cfg->PresetFolderActions->BulkRename.has_value());
  }
}

TEST_F(ConfigStoreTest, SaveKeepsWhatTheChangeLeavesAloneAndDropsUnknownKeys) {
  WriteText(path_, R"({"port": 8080, "bind_address": "0.0.0.0", "root_dirs": ["/r"],
      "images_dir": "/old", "delete_mode": "permanent", "custom_paths": ["/c"],
      "unknown_key": {"a": 1}})");
  // The change is applied to the record as it stands in the file, not to a loaded one. This is why
  // images_dir keeps its place, no default presets appear in the result, and the unknown key,
  // which the record cannot hold, is gone.
  ASSERT_TRUE(SaveConfig([](Config& c) {
                c.Actions = std::vector<Action>{{"n", "i", "", "", "cmd", false, false}};
              }).ok());
  EXPECT_EQ(ReadText(path_), R"({
  "port": 8080,
  "bind_address": "0.0.0.0",
  "root_dirs": [
    "/r"
  ],
  "images_dir": "/old",
  "actions": [
    {
      "name": "n",
      "icon": "i",
      "command": "cmd"
    }
  ],
  "delete_mode": "permanent",
  "custom_paths": [
    "/c"
  ]
}
)");
  // The file was written with mode 0644, so the save has to narrow the mode as well as replace the
  // content.
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(ConfigStoreTest, SaveRules) {
  const std::string hash = "pbkdf2-sha256$10000$" + B64Zeros(16) + "$" + B64Zeros(32);
  // before is the file's text, with an empty string standing for no file. change edits the record
  // read from it, and check sees the saved file decoded again, so a value filled in by the save,
  // such as the bind address of a new file, is visible to it.
  struct Case {
    std::string name, before;
    std::function<void(Config&)> change;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"new file gets bind_address", "", [](Config& c) { c.Port = 8081; },
       [](const Config& c) {
         EXPECT_EQ(c.Port, 8081);
         EXPECT_EQ(c.BindAddress, "127.0.0.1");
       }},
      {"a non-empty root list replaces the file's", R"({"root_dirs": ["/a"]})",
       [](Config& c) { SetRootDirs(c, ConfigCopy::kFile, {"/b"}); },
       [](const Config& c) { EXPECT_EQ(c.RootDirs, std::vector<std::string>{"/b"}); }},
      {"an empty root list keeps the file's", R"({"root_dirs": ["/a"]})",
       [](Config& c) { SetRootDirs(c, ConfigCopy::kFile, {}); },
       [](const Config& c) { EXPECT_EQ(c.RootDirs, std::vector<std::string>{"/a"}); }},
      {"bind address normalised", R"({"bind_address": "127.0.0.1"})",
       [](Config& c) { c.BindAddress = "[::]"; },
       [](const Config& c) { EXPECT_EQ(c.BindAddress, "::"); }},
      {"empty password removes both", R"({"password": "a", "password_hash": ")" + hash + "\"}",
       [](Config& c) { SetPasswordHash(c, ""); },
       [](const Config& c) {
         EXPECT_EQ(c.Password, "");
         EXPECT_EQ(c.PasswordHash, "");
       }},
      {"hash update clears plain password", R"({"password": "a"})",
       [&](Config& c) { SetPasswordHash(c, hash); },
       [&](const Config& c) {
         EXPECT_EQ(c.Password, "");
         EXPECT_EQ(c.PasswordHash, hash);
       }},
      {"a plain password left in the file is hashed by any save", R"({"password": "plain-secret"})",
       [](Config& c) { c.Port = 9000; },
       [](const Config& c) {
         EXPECT_EQ(c.Password, "");
         EXPECT_TRUE(VerifyPassword(c.PasswordHash, "plain-secret"));
       }},
      {"preset delete mode wins", R"({"delete_mode": "trash"})",
       [](Config& c) {
         // The two setters are given different modes. The preset's "permanent" must end up in both
         // places, so the file never holds two delete modes that disagree.
         SetDeleteMode(c, "trash");
         vuzel::PresetActions presets = DefaultPresetActions();
         presets.Delete.Mode = "permanent";
         SetPresetActions(c, presets);
       },
       [](const Config& c) {
         EXPECT_EQ(c.DeleteMode, "permanent");
         EXPECT_EQ(c.PresetActions->Delete.Mode, "permanent");
       }},
      {"delete mode reaches the stored preset",
       R"({"preset_actions": {"delete": {"mode": "trash"}}})",
       [](Config& c) { SetDeleteMode(c, "permanent"); },
       [](const Config& c) {
         EXPECT_EQ(c.DeleteMode, "permanent");
         EXPECT_EQ(c.PresetActions->Delete.Mode, "permanent");
       }},
      {"a record the change leaves alone keeps the file's",
       R"({"external_tools": {"yt_dlp": {"path": "/y"}}})",
       [](Config& c) { c.ToolFolderActions.emplace(); },
       [](const Config& c) { EXPECT_EQ(c.ExternalTools->YtDlp.Path, "/y"); }},
      {"empty custom paths remove the key", R"({"custom_paths": ["/c"]})",
       [](Config& c) { c.CustomPaths.clear(); },
       [](const Config& c) { EXPECT_TRUE(c.CustomPaths.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file left by the previous case is removed, so that a case without text really starts
    // with no file. Removing a missing file is not an error.
    fs::remove(path_);
    if (!c.before.empty()) WriteText(path_, c.before);
    Status s = SaveConfig(c.change);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Decoding the text directly matters here: a load would fill in defaults and hash passwords,
    // and could hide something the save failed to write.
    auto saved = DecodeConfigFile(ReadText(path_));
    ASSERT_TRUE(saved.ok());
    c.check(*saved);
  }
}

TEST_F(ConfigStoreTest, FailedSaveLeavesTheFileUntouched) {
  // The cases fail at different points: reading the old file, checking the bind address, and
  // checking the hash. In the last one the bad hash was already in the file and the change does
  // not touch it, so a save checks the complete record and not just the changed part. err is the
  // beginning of the message, which leaves the parser's detail open.
  struct Case {
    std::string before;
    std::function<void(Config&)> change;
    std::string err;
  } cases[] = {
      {"{broken", [](Config& c) { c.Actions.emplace(); }, "設定ファイル解析失敗 (" + path_ + "): "},
      {R"({"port": 1})", [](Config& c) { c.BindAddress = "10.1.1.1"; },
       "bind_address に特定の IP アドレス (10.1.1.1)"},
      {R"({"port": 1})", [](Config& c) { SetPasswordHash(c, "pbkdf2-sha256$1$x$y"); },
       "password_hash の形式が不正です"},
      {R"({"password_hash": "bad"})", [](Config& c) { c.Actions.emplace(); },
       "password_hash の形式が不正です"},
  };
  for (const auto& c : cases) {
    WriteText(path_, c.before);
    Status s = SaveConfig(c.change);
    ASSERT_FALSE(s.ok()) << c.before;
    // rfind with position 0 can match only at the start of the text, so this tests for a prefix.
    EXPECT_EQ(s.error().message().rfind(c.err, 0), 0u) << s.error().message();
    EXPECT_EQ(ReadText(path_), c.before);
    // The temporary name is the one AtomicWriteRemovesLeftoverAndReportsFailures uses; after a
    // refused save nothing may be left under it.
    EXPECT_FALSE(fs::exists(dir_ + "/.config.json.tmp"));
  }
}

TEST_F(ConfigStoreTest, ConcurrentSavesKeepEachOthersFields) {
  WriteText(path_, "{}");
  // Each thread owns one field. If reading, changing and writing were not one step, a save could
  // put back the older value it had read for the other thread's field.
  constexpr int kRounds = 20;
  std::thread a([] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(SaveConfig([i](Config& c) { c.CustomPaths = {"/p" + std::to_string(i)}; }).ok());
    }
  });
  std::thread b([] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(SaveConfig([i](Config& c) { c.Port = 1000 + i; }).ok());
    }
  });
  a.join();
  b.join();
  auto saved = DecodeConfigFile(ReadText(path_));
  ASSERT_TRUE(saved.ok());
  // Whatever the interleaving, the last round of each thread must survive: with 20 rounds that is
  // /p19 and port 1019.
  EXPECT_EQ(saved->CustomPaths, std::vector<std::string>{"/p" + std::to_string(kRounds - 1)});
  EXPECT_EQ(saved->Port, 1000 + kRounds - 1);
}

// What a load leaves in memory, without a file to load from.
Config LoadedDefaults() {
  // The presets, the model and the delete mode stay unset, whereas LoadConfigWithReport fills
  // them. The reader in ConcurrentUpdatesLeaveFileAndRunningRecordAgreeing needs the empty model,
  // because before the first update it expects no custom path and no model.
  Config c;
  c.Name = "default";
  c.Port = 13180;
  c.BindAddress = "127.0.0.1";
  return c;
}

TEST_F(ConfigStoreTest, UpdateChangesFileAndRunningRecordTogether) {
  WriteText(path_, R"({"port": 8080, "root_dirs": ["/r"], "images_dir": "/old"})");
  auto loaded = LoadConfigWithReport();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  Config running = loaded->config;
  // The file says 8080, so the two ports differ from here on. If an update copied one record over
  // the other, one of the port checks below would fail.
  running.Port = 9999;  // as -port sets it: for this run only
  ConfigStore store(running);
  const auto before = store.Snapshot();

  // The change is applied to the file's record and to the running one, so it should do nothing but
  // edit the record it is given. The second argument tells the two apart; this change has no need
  // of it.
  Status s = store.Update([](Config& c, ConfigCopy) {
    c.CustomPaths = {"/bin"};
    SetDeleteMode(c, "permanent");
  });
  ASSERT_TRUE(s.ok()) << s.error().message();

  const auto after = store.Snapshot();
  EXPECT_TRUE(before->CustomPaths.empty());  // a snapshot never changes
  EXPECT_EQ(after->CustomPaths, std::vector<std::string>{"/bin"});
  EXPECT_EQ(after->Port, 9999);
  EXPECT_EQ(after->RootDirs, std::vector<std::string>{"/r"});
  EXPECT_EQ(after->DeleteMode, "permanent");
  EXPECT_EQ(after->PresetActions->Delete.Mode, "permanent");  // the running presets follow
  auto file = DecodeConfigFile(ReadText(path_));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->Port, 8080);
  // The load emptied images_dir in memory, yet the file still has it, which shows that the update
  // starts from the file's own record and not from the running one.
  EXPECT_EQ(file->ImagesDir, "/old");
  EXPECT_EQ(file->CustomPaths, std::vector<std::string>{"/bin"});
  EXPECT_EQ(file->DeleteMode, "permanent");
  EXPECT_FALSE(file->PresetActions.has_value());  // defaults filled at load stay in memory
}

TEST_F(ConfigStoreTest, EmptyRootListEmptiesOnlyTheRunningList) {
  WriteText(path_, R"({"root_dirs": ["/r"]})");
  // The lambda is called on the spot to build the starting record, which holds the same root as
  // the file.
  ConfigStore store([&] {
    Config c = LoadedDefaults();
    c.RootDirs = {"/r"};
    return c;
  }());
  // SetRootDirs acts on the copy argument: given an empty list, it empties the running record but
  // keeps the roots stored in the file.
  ASSERT_TRUE(store.Update([](Config& c, ConfigCopy copy) { SetRootDirs(c, copy, {}); }).ok());
  EXPECT_TRUE(store.Snapshot()->RootDirs.empty());
  EXPECT_EQ(DecodeConfigFile(ReadText(path_))->RootDirs, std::vector<std::string>{"/r"});
}

TEST_F(ConfigStoreTest, FailedUpdateChangesNeitherFileNorRunningRecord) {
  // A plain file stands where the last case needs a directory. This makes creating the directory
  // fail for any user, which taking away permissions would not do for root.
  WriteText(dir_ + "/plain", "x");
  struct Case {
    std::string name, path, before;
    ConfigChange change;
    std::string err;
  } cases[] = {
      {"file does not parse", path_, "{broken", [](Config& c, ConfigCopy) { c.Port = 2000; },
       "設定ファイル解析失敗 (" + path_ + "): "},
      {"bind address refused", path_, R"({"port": 1})",
       [](Config& c, ConfigCopy) { c.BindAddress = "10.1.1.1"; },
       "bind_address に特定の IP アドレス (10.1.1.1)"},
      {"hash refused", path_, R"({"port": 1})",
       [](Config& c, ConfigCopy) { SetPasswordHash(c, "pbkdf2-sha256$1$x$y"); },
       "password_hash の形式が不正です"},
      {"directory cannot be made", dir_ + "/plain/config.json", "",
       [](Config& c, ConfigCopy) { c.Port = 2000; },
       "設定ディレクトリ作成失敗 (" + dir_ + "/plain): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One case uses a path below the plain file, so the path is set for each case and the store is
    // built after it.
    SetConfigFile(c.path);
    if (!c.before.empty()) WriteText(c.path, c.before);
    ConfigStore store(LoadedDefaults());
    const auto before = store.Snapshot();
    Status s = store.Update(c.change);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message().rfind(c.err, 0), 0u) << s.error().message();
    // This compares the snapshots themselves: the store must still hand out the same record, not a
    // new one with equal content. The next line compares the content, in case that record was
    // edited in place.
    EXPECT_EQ(store.Snapshot(), before);
    EXPECT_EQ(*store.Snapshot(), LoadedDefaults());
    if (!c.before.empty()) {
      EXPECT_EQ(ReadText(c.path), c.before);
    }
  }
}

TEST_F(ConfigStoreTest, ConcurrentUpdatesLeaveFileAndRunningRecordAgreeing) {
  WriteText(path_, "{}");
  ConfigStore store(LoadedDefaults());
  constexpr int kRounds = 15;
  // Set once the writers have been joined, so the reader keeps taking snapshots for as long as
  // updates are running. It is atomic because two threads use it.
  std::atomic<bool> done = false;
  // Readers see whole updates: the two fields one change sets always come together.
  std::thread reader([&] {
    while (!done) {
      // Both fields are read from one snapshot. Two calls to Snapshot could fall on either side of
      // an update and would not have to match. A custom path of /a3 belongs to the model a3.
      const auto c = store.Snapshot();
      const std::string path = c->CustomPaths.empty() ? "" : c->CustomPaths.front();
      EXPECT_EQ(path, c->OpenAIModel.empty() ? "" : "/" + c->OpenAIModel);
    }
  });
  std::vector<std::thread> writers;
  for (const std::string prefix : {"a", "b"}) {
    // The prefix is captured by value because the loop variable is gone before the thread ends.
    // The other captures refer to locals of the test, which outlive the threads because they are
    // joined below.
    writers.emplace_back([&, prefix] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string v = prefix + std::to_string(i);
        EXPECT_TRUE(store
                        .Update([&](Config& c, ConfigCopy) {
                          c.CustomPaths = {"/" + v};
                          c.OpenAIModel = v;
                        })
                        .ok());
      }
    });
    writers.emplace_back([&, prefix] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string root = "/" + prefix + "root" + std::to_string(i);
        EXPECT_TRUE(
            store.Update([&](Config& c, ConfigCopy copy) { SetRootDirs(c, copy, {root}); }).ok());
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();

  auto file = DecodeConfigFile(ReadText(path_));
  ASSERT_TRUE(file.ok());
  // Which writer comes last is not known, so no fixed value can be expected. The file and the
  // running record must agree on whichever it was, which requires that updates reach both in the
  // same order.
  const auto running = store.Snapshot();
  EXPECT_EQ(file->CustomPaths, running->CustomPaths);
  EXPECT_EQ(file->OpenAIModel, running->OpenAIModel);
  EXPECT_EQ(file->RootDirs, running->RootDirs);
  // An update replaces the root list instead of adding to it, so one root is left after 30
  // updates.
  EXPECT_EQ(running->RootDirs.size(), 1u);
}

TEST_F(ConfigStoreTest, AtomicWriteRemovesLeftoverAndReportsFailures) {
  // The temporary file is in the target's directory and is named with a leading dot and a .tmp
  // suffix. Being on the same file system is what allows the final rename to replace the target in
  // one step. A file left under this name by an interrupted write must not block the next one.
  const std::string tmp = dir_ + "/.config.json.tmp";
  WriteText(tmp, "half-written");
  ASSERT_TRUE(writeFileAtomically(path_, "{}\n").ok());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(ReadText(path_), "{}\n");
  EXPECT_EQ(ModeOf(path_), 0600u);

  struct Case {
    std::string name;
    std::function<std::string()> target;  // prepares the scene, returns the target path
    std::string err;
  } cases[] = {
      {"leftover cannot be removed",
       [&] {
         // A directory with something in it cannot be removed by a plain remove, so the write
         // stops at its first step and the target is not touched.
         fs::create_directories(tmp + "/sub");
         return path_;
       },
       "一時設定ファイルの削除失敗 (" + tmp + "): remove " + tmp + ": directory not empty"},
      {"directory missing", [&] { return dir_ + "/missing/config.json"; },
       "一時設定ファイル作成失敗 (" + dir_ + "/missing/.config.json.tmp): open " + dir_ +
           "/missing/.config.json.tmp: no such file or directory"},
      {"target is a directory",
       [&] {
         // Here the temporary file can be written, but the rename cannot put a file in place of a
         // directory. This reaches the last step, after which the temporary file has to be cleaned
         // up.
         fs::create_directories(dir_ + "/occupied/x");
         return dir_ + "/occupied";
       },
       "設定ファイル置換失敗 (" + dir_ + "/occupied): rename " + dir_ + "/.occupied.tmp " + dir_ +
           "/occupied: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = c.target();
    Status s = writeFileAtomically(target, "data");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.err);
    // The first case leaves a directory with content under the temporary name, so it takes
    // remove_all to clear it.
    fs::remove_all(tmp);
    EXPECT_FALSE(fs::exists(dir_ + "/.occupied.tmp"));
  }
}

TEST_F(ConfigStoreTest, ProtectionRefusesLinksAndNonRegularFiles) {
  WriteText(dir_ + "/real.json", "{}");
  // Changing the mode through a link would change the file it points to, which is not the one
  // named, so the load stops with an error instead of following the link.
  fs::create_symlink(dir_ + "/real.json", path_);
  auto loaded = LoadConfigWithReport();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(
      loaded.error().message(),
      "設定ファイルがシンボリックリンクです (" + path_ +
          "): "
          "権限矯正の対象を特定できないため起動を中断します。実ファイルのパスを指定してください");

  // This removes the link and not the file behind it, which frees the path for a directory. The
  // mode is then set to 0777 explicitly, so that the drwxrwxrwx in the message does not depend on
  // the umask.
  fs::remove(path_);
  fs::create_directory(path_);
  ::chmod(path_.c_str(), 0777);
  auto dir_report = HardenConfigPermissions(path_, "");
  ASSERT_FALSE(dir_report.ok());
  EXPECT_EQ(dir_report.error().message(),
            "設定ファイルが通常ファイルではありません (" + path_ + "): mode=drwxrwxrwx");
}

TEST_F(ConfigStoreTest, ProtectionTightensFileAndManagedDirectory) {
  WriteText(path_, "{}", 0644);
  auto report = HardenConfigPermissions(path_, "");
  ASSERT_TRUE(report.ok()) << report.error().message();
  ASSERT_EQ(report->Changes.size(), 1u);
  // A change lists the path, the mode before and the mode after.
  EXPECT_EQ(report->Changes[0], (PermissionChange{path_, 0644, 0600}));
  EXPECT_TRUE(report->Warnings.empty());
  EXPECT_EQ(ModeOf(path_), 0600u);

  // Already tight: nothing to report.
  auto again = HardenConfigPermissions(path_, "");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Changes.empty());

  const std::string managed = dir_ + "/cfg/vuzel";
  fs::create_directories(managed);
  ::chmod(managed.c_str(), 0755);
  const std::string file = managed + "/config.json";
  WriteText(file, "{}", 0640);
  // The trailing slash is deliberate: the managed directory must still be recognised as the parent
  // of the file, and the report names it without the slash. The directory is listed before the
  // file.
  auto both = HardenConfigPermissions(file, managed + "/");
  ASSERT_TRUE(both.ok()) << both.error().message();
  ASSERT_EQ(both->Changes.size(), 2u);
  EXPECT_EQ(both->Changes[0], (PermissionChange{managed, 0755, 0700}));
  EXPECT_EQ(both->Changes[1], (PermissionChange{file, 0640, 0600}));
  EXPECT_EQ(ModeOf(managed), 0700u);

  // A managed directory that does not exist yet is created private, and a missing file is fine.
  const std::string fresh = dir_ + "/new/vuzel";
  auto created = HardenConfigPermissions(fresh + "/config.json", fresh);
  ASSERT_TRUE(created.ok()) << created.error().message();
  // A directory made by the call itself does not count as a change, because there was no earlier
  // mode to correct.
  EXPECT_TRUE(created->Changes.empty());
  EXPECT_EQ(ModeOf(fresh), 0700u);
}

TEST_F(ConfigStoreTest, ManagedDirectoryRefusals) {
  fs::create_directories(dir_ + "/target");
  fs::create_directory_symlink(dir_ + "/target", dir_ + "/link");
  WriteText(dir_ + "/plain", "x");
  // The first case is refused because the managed directory is not the parent of the file, so
  // tightening it would not protect that file. In the second the managed directory is a link, and
  // in the third a plain file stands in its place.
  struct Case {
    std::string config, managed, err;
  } cases[] = {
      {dir_ + "/a/config.json", dir_ + "/b",
       "設定ディレクトリの指定が不整合です (config=" + dir_ + "/a, managed=" + dir_ + "/b)"},
      {dir_ + "/link/config.json", dir_ + "/link",
       "設定ディレクトリがシンボリックリンクです (" + dir_ +
           "/link): 権限矯正の対象を特定できないため起動を中断します"},
      {dir_ + "/plain/config.json", dir_ + "/plain",
       "設定ディレクトリ作成失敗 (" + dir_ + "/plain): mkdir " + dir_ + "/plain: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = HardenConfigPermissions(c.config, c.managed);
    ASSERT_FALSE(r.ok()) << c.config;
    EXPECT_EQ(r.error().message(), c.err);
  }
}

}  // namespace
}  // namespace vuzel
