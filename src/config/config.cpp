/*
 * Builds the default configuration record with its built-in presets, and derives the listen, dial
 * and browser addresses from the stored bind address and port. The address methods normalise
 * BindAddress on each call, so they work before ValidateSecurity has rewritten it and return an
 * error for an address that is not allowed. The presets are put together from small "enabled"
 * records, and DefaultConfig joins them with the plain defaults.
 */
#include "config/config.h"

#include "auth/password.h"

namespace vuzel {

namespace {

// The host part of a "host:port" text, in brackets when it contains ":".
std::string JoinHostPort(std::string_view host, int64_t port) {
  // Without brackets the port would run into the address: "::1" with port 13180 gives
  // "[::1]:13180".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

PresetAction EnabledPreset() {
  PresetAction p;
  p.Enabled = true;
  return p;
}

PresetFolderAction EnabledFolderPreset() {
  PresetFolderAction p;
  p.Enabled = true;
  return p;
}

PresetAction DefaultWhitenPreset() {
  PresetAction p = EnabledPreset();
  p.WhitePoint = 230;
  p.BlackPoint = 0;
  p.Gamma = 1.0;
  p.Strength = 100;
  return p;
}

vuzel::PresetActions DefaultPresetActions() {
  vuzel::PresetActions p;
  p.Download.Enabled = true;
  p.Clipboard.Enabled = true;
  p.Delete.Enabled = true;
  p.Delete.Confirm = true;
  p.Delete.Mode = kDeleteModeTrash;
  // The optional presets must be given a value before their fields are set through ->.
  p.Rotate = EnabledPreset();
  p.WebP = EnabledPreset();
  p.WebP->Quality = kDefaultWebPQuality;
  p.Pad = EnabledPreset();
  p.Pad->AspectRatio = "16:9";
  p.Pad->Color = "#ffffff";
  p.Whiten = DefaultWhitenPreset();
  return p;
}

vuzel::PresetFolderActions DefaultPresetFolderActions() {
  vuzel::PresetFolderActions p;
  p.Rename.Enabled = true;
  p.BulkRename = EnabledFolderPreset();
  p.Delete.Enabled = true;
  p.Delete.Mode = kDeleteModeTrash;
  p.Download.Enabled = true;
  p.Transfer.Enabled = true;
  return p;
}

Config DefaultConfig() {
  Config c;
  c.Name = "default";
  c.Port = kDefaultPort;
  c.BindAddress = kDefaultBindAddress;
  // Creates a present but empty list, which is distinct from an absent one; FolderActions is left
  // absent.
  c.Actions.emplace();
  c.OpenAIModel = kDefaultOpenAIModel;
  c.DeleteMode = kDeleteModeTrash;
  c.PresetActions = DefaultPresetActions();
  c.PresetFolderActions = DefaultPresetFolderActions();
  c.ExternalTools.emplace();
  c.ToolFolderActions.emplace();
  // The built-in folder presets have no delete mode of their own: theirs is DeleteMode's.
  c.FolderDeleteModeFollows = true;
  return c;
}

bool Config::HasPassword() const { return !PasswordHash.empty() || !Password.empty(); }

// An address that fails to normalise is no loopback bind, so it is reported as exposed.
bool Config::IsLANExposed() const { return !IsLoopbackBind(BindAddress); }

std::string Config::ExposureLabel() const {
  return IsLoopbackBind(BindAddress) ? "この端末のみ" : "LAN公開";
}

Status Config::ValidateSecurity() {
  auto normalized = NormalizeBindAddress(BindAddress);
  if (!normalized.ok()) return normalized.error();
  // The canonical address is stored before the hash is checked, so it stays in place even when the
  // hash is then refused.
  BindAddress = std::move(*normalized);
  // An empty hash is accepted and means that no hash is set.
  if (!PasswordHash.empty()) {
    if (auto parsed = parseHash(PasswordHash); !parsed.ok()) {
      return Error("password_hash の形式が不正です", parsed.error());
    }
  }
  return Ok();
}

Result<std::string> Config::ListenAddress() const {
  auto host = NormalizeBindAddress(BindAddress);
  if (!host.ok()) return host.error();
  return JoinHostPort(*host, Port);
}

Result<std::string> Config::DialAddress() const {
  auto host = NormalizeBindAddress(BindAddress);
  if (!host.ok()) return host.error();
  // An unspecified address means "listen on all interfaces" and names no host to connect to.
  // Comparing texts is enough because normalising has already reduced forms such as "0:0::0" to
  // "::".
  if (*host == "0.0.0.0") {
    *host = "127.0.0.1";
  } else if (*host == "::") {
    *host = "::1";
  }
  return JoinHostPort(*host, Port);
}

Result<std::string> Config::BrowserURL() const {
  auto host = NormalizeBindAddress(BindAddress);
  if (!host.ok()) return host.error();
  auto addr = ParseIPAddr(*host);
  if (addr.ok() && (addr->IsLoopback() || addr->IsUnspecified())) {
    return fmt::format("http://localhost:{}", Port);
  }
  std::string text;
  for (char c : *host) {
    // A "%" begins an escape in a URL, so the one before a zone has to be written as "%25".
    if (c == '%') {
      text += "%25";
    } else {
      text += c;
    }
  }
  return "http://" + JoinHostPort(text, Port);
}

}  // namespace vuzel
