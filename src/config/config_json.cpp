// config.json's text: the Config record's JSON form (from its field table) with two-space
// indentation and one line end.
#include "config/config.h"

namespace vuzel {

Result<Config> DecodeConfigFile(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  Config c;
  if (Status s = ReadJson(*parsed, c); !s) return s.error();
  return c;
}

Result<std::string> EncodeConfigFile(const Config& c) {
  JsonWriter w(2);
  WriteJson(w, c);
  // Only a non-finite number can make the writer fail.
  if (w.failed()) return Error("json: unsupported value: NaN or infinity");
  return std::move(w).Finish();
}

}  // namespace vuzel
