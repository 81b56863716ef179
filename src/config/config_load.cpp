// Loading config.json at start: locate, protect, read, take the file's values over into the
// defaults by Config::MergeRules, tie the fields that follow others, validate, and move a
// plain-text password to a hash.
#include <type_traits>

#include "auth/password.h"
#include "base/fs_ops.h"
#include "config/config.h"
#include "config/config_store.h"
#include "config/perms.h"

namespace vuzel {

namespace {

inline constexpr auto kMergeRules = Config::MergeRules();

template <typename A, typename B>
constexpr bool SameMember(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

// How many rows of a field or merge table name `member`.
template <typename Rows, typename Member>
constexpr int RowsNaming(const Rows& rows, Member Config::*member) {
  return std::apply(
      [&](const auto&... row) { return (0 + ... + int(SameMember(row.member, member))); }, rows);
}

// The field's row of MergeRules, or kTake when it has none.
template <typename Member>
constexpr MergeDef<Member> MergeRuleOf(Member Config::*member) {
  MergeDef<Member> found = MergeBy(member, Merge::kTake);
  auto match = [&](const auto& rule) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rule)>, MergeDef<Member>>) {
      if (rule.member == member) found = rule;
    }
  };
  std::apply([&](const auto&... rule) { (match(rule), ...); }, kMergeRules);
  return found;
}

template <typename Row>
constexpr bool MergeRuleFits(const Row& row) {
  using Member = std::remove_cvref_t<decltype(std::declval<Config>().*(row.member))>;
  return MergeRuleOf(row.member).merge != Merge::kIfPositive || std::is_arithmetic_v<Member>;
}

// A rule for a field that is not stored would never run, and two rules for one field contradict.
static_assert(std::apply(
                  [](const auto&... rule) {
                    return ((RowsNaming(kFieldsOf<Config>, rule.member) == 1) && ...);
                  },
                  kMergeRules),
              "a merge rule names a field that is not in Config's field table");
static_assert(std::apply(
                  [](const auto&... row) {
                    return ((RowsNaming(kMergeRules, row.member) <= 1) && ...);
                  },
                  kFieldsOf<Config>),
              "a field has more than one merge rule");
static_assert(std::apply([](const auto&... row) { return (MergeRuleFits(row) && ...); },
                         kFieldsOf<Config>),
              "kIfPositive on a field that is not a number");

// Takes every stored field over from the file into the record that starts with the defaults.
Status TakeOver(Config& cfg, const Config& file) {
  Status result = Ok();
  ForEachField<Config>([&](const auto& row) {
    if (!result) return;
    const auto rule = MergeRuleOf(row.member);
    auto& to = cfg.*(row.member);
    const auto& from = file.*(row.member);
    switch (rule.merge) {
      case Merge::kTake:
        to = from;
        break;
      case Merge::kUnlessEmpty:
        if (!IsEmptyValue(from)) to = from;
        break;
      case Merge::kIfPositive:
        if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(from)>>) {
          if (from > 0) to = from;
        }
        break;
      case Merge::kNotKept:
        break;
      case Merge::kOwnRule:
        result = rule.own(cfg, file);
        break;
    }
  });
  return result;
}

// Fills the gaps of a preset record read from the file from the built-in presets. A missing pad
// preset stays missing.
void CompletePresetActions(vuzel::PresetActions& p) {
  const vuzel::PresetActions builtin = DefaultPresetActions();
  if (!p.Rotate) p.Rotate = builtin.Rotate;
  if (!p.WebP) {
    p.WebP = builtin.WebP;
  } else if (p.WebP->Quality == 0) {
    p.WebP->Quality = builtin.WebP->Quality;
  }
  if (!p.Whiten) {
    p.Whiten = builtin.Whiten;
  } else {
    if (p.Whiten->WhitePoint == 0) p.Whiten->WhitePoint = builtin.Whiten->WhitePoint;
    if (p.Whiten->Gamma == 0) p.Whiten->Gamma = builtin.Whiten->Gamma;
    if (p.Whiten->Strength == 0) p.Whiten->Strength = builtin.Whiten->Strength;
  }
}

// Values that follow other fields once all are taken over: the delete presets follow the delete
// mode, and a lone legacy OpenAI key becomes a profile.
void TieFollowingFields(Config& cfg) {
  const std::string deleteMode = cfg.DeleteMode;
  SetDeleteMode(cfg, deleteMode);

  if (cfg.AIProviders.empty() && !cfg.OpenAIApiKey.empty()) {
    AIProviderProfile p;
    p.ID = "provider-1";
    p.Name = "OpenAI API";
    p.Type = "openai";
    p.APIKey = cfg.OpenAIApiKey;
    p.Model = cfg.OpenAIModel;
    p.BaseURL = kOpenAIBaseURL;
    cfg.AIProviders.push_back(std::move(p));
  }
  if (cfg.ActiveProviderID.empty()) {
    // "provider-3" does not match the profile made above; the AI settings fall back to the
    // first profile when no profile has the active id.
    if (!cfg.OpenAIApiKey.empty()) {
      cfg.ActiveProviderID = "provider-3";
    } else if (!cfg.AIProviders.empty()) {
      cfg.ActiveProviderID = cfg.AIProviders.front().ID;
    }
  }
}

// Replaces a plain-text password in the file by its hash.
Status MigratePlainPassword(Config& cfg) {
  auto hash = HashPassword(cfg.Password);
  if (!hash.ok()) {
    return Wrapf(hash.error(), "平文パスワードのハッシュ化に失敗しました: {}",
                 hash.error().message());
  }
  if (Status s = SaveConfig([&](Config& file) { SetPasswordHash(file, *hash); }); !s) {
    return Wrapf(s.error(), "平文パスワードの移行に失敗しました: {}", s.error().message());
  }
  SetPasswordHash(cfg, std::move(*hash));
  return Ok();
}

}  // namespace

Status Config::MergeBindAddress(Config& cfg, const Config& file) {
  if (file.BindAddress.empty()) return Ok();
  auto normalized = NormalizeBindAddress(file.BindAddress);
  if (!normalized.ok()) {
    return Wrapf(normalized.error(), "設定ファイルの bind_address が不正です: {}",
                 normalized.error().message());
  }
  cfg.BindAddress = std::move(*normalized);
  return Ok();
}

Status Config::MergeRootDirs(Config& cfg, const Config& file) {
  if (!file.RootDirs.empty()) {
    cfg.RootDirs = file.RootDirs;
  } else if (!file.ImagesDir.empty()) {
    cfg.RootDirs = {file.ImagesDir};
  }
  return Ok();
}

Status Config::MergePassword(Config& cfg, const Config& file) {
  if (file.PasswordHash.empty()) cfg.Password = file.Password;
  return Ok();
}

Status Config::MergeDeleteMode(Config& cfg, const Config& file) {
  if (file.PresetActions && !file.PresetActions->Delete.Mode.empty()) {
    cfg.DeleteMode = file.PresetActions->Delete.Mode;
  } else if (!file.DeleteMode.empty()) {
    cfg.DeleteMode = file.DeleteMode;
  }
  return Ok();
}

Status Config::MergePresetActions(Config& cfg, const Config& file) {
  if (!file.PresetActions) return Ok();
  cfg.PresetActions = file.PresetActions;
  CompletePresetActions(*cfg.PresetActions);
  return Ok();
}

Status Config::MergePresetFolderActions(Config& cfg, const Config& file) {
  if (!file.PresetFolderActions) return Ok();
  cfg.PresetFolderActions = file.PresetFolderActions;
  if (!cfg.PresetFolderActions->BulkRename) {
    cfg.PresetFolderActions->BulkRename = DefaultPresetFolderActions().BulkRename;
  }
  // Without a delete mode of their own they follow DeleteMode, as the built-in ones do.
  cfg.FolderDeleteModeFollows = cfg.PresetFolderActions->Delete.Mode.empty();
  return Ok();
}

Result<LoadedConfig> LoadConfigWithReport() {
  auto loc = resolveConfigLocation();
  if (!loc.ok()) return loc.error();
  auto report = HardenConfigPermissions(loc->Path, loc->ManagedDir);
  if (!report.ok()) return report.error();

  Config file;  // a missing file reads as an empty one
  auto data = fsops::ReadFile(loc->Path);
  if (!data.ok()) {
    if (!data.error().IsNotExist()) {
      return Wrapf(data.error(), "設定ファイル読み込み失敗 ({}): {}", loc->Path,
                   data.error().message());
    }
  } else {
    auto decoded = DecodeConfigFile(*data);
    if (!decoded.ok()) {
      return Wrapf(decoded.error(), "設定ファイル解析失敗 ({}): {}", loc->Path,
                   decoded.error().message());
    }
    file = std::move(*decoded);
  }
  Config cfg = DefaultConfig();
  if (Status s = TakeOver(cfg, file); !s) return s.error();
  TieFollowingFields(cfg);

  if (Status s = cfg.ValidateSecurity(); !s) {
    return Wrapf(s.error(), "設定の安全性検証に失敗しました: {}", s.error().message());
  }
  if (cfg.PasswordHash.empty() && !cfg.Password.empty()) {
    if (Status s = MigratePlainPassword(cfg); !s) return s.error();
  }
  return LoadedConfig{std::move(cfg), std::move(*report)};
}

}  // namespace vuzel
