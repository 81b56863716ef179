// The data map a page template is filled with, independent of the template engine: texts are
// escaped by context when inserted, script texts (trusted JSON) are inserted as they are.
//
// In a template: {{Key}} inserts a text or number, escaped for its place; {{Key:none}} inserts a
// script text unescaped; {{#Key}}...{{/Key}} shows when a boolean is true and {{#NotKey}}...
// {{/NotKey}} when it is false; a record is a section whose fields are keys inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/record_fields.h"

namespace vuzel {

class TemplateData {
 public:
  void SetText(const std::string& key, std::string value);
  void SetInt(const std::string& key, int64_t value);
  void SetDouble(const std::string& key, double value);
  void SetBool(const std::string& key, bool value);
  // Trusted JSON for a script context.
  void SetScript(const std::string& key, std::string json);
  // A record for field access; shown as a section.
  TemplateData& SetRecord(const std::string& key);

  struct Entry {
    enum class Kind { kText, kInt, kBool, kScript, kRecord } kind;
    std::string text;  // the inserted form (also for numbers and booleans)
    bool flag = false;
    std::shared_ptr<TemplateData> record;
  };
  const std::map<std::string, Entry>& entries() const { return entries_; }
  const Entry* Find(const std::string& key) const;

 private:
  std::map<std::string, Entry> entries_;
};

// Sets the fields of a described record under their members' names: texts and numbers as values,
// booleans as section pairs, records as sections; an optional record also sets the boolean
// Has<Name>. Lists have no template form: pages get them as script text.
template <DescribedRecord T>
void SetRecordFields(TemplateData& data, const T& record) {
  ForEachField<T>([&](const auto& row) {
    const auto& value = record.*(row.member);
    using M = std::remove_cvref_t<decltype(value)>;
    const std::string name(row.name);
    if constexpr (std::is_same_v<M, std::string>) {
      data.SetText(name, value);
    } else if constexpr (std::is_same_v<M, bool>) {
      data.SetBool(name, value);
    } else if constexpr (std::is_integral_v<M>) {
      data.SetInt(name, value);
    } else if constexpr (std::is_floating_point_v<M>) {
      data.SetDouble(name, value);
    } else if constexpr (DescribedRecord<M>) {
      SetRecordFields(data.SetRecord(name), value);
    } else if constexpr (requires { requires DescribedRecord<typename M::value_type>; } &&
                         std::is_same_v<M, std::optional<typename M::value_type>>) {
      data.SetBool("Has" + name, value.has_value());
      if (value) SetRecordFields(data.SetRecord(name), *value);
    } else {
      static_assert(sizeof(M) == 0, "no template form for this member type");
    }
  });
}

// Reads and parses the template file anew and fills it with `data`, with contextual escaping.
// Errors: "open PATH: reason" when the file cannot be read; the parser's complaint otherwise.
Result<std::string> RenderTemplateFile(const std::string& path, const TemplateData& data);
// The same from template text (`name` names it in messages).
Result<std::string> RenderTemplateText(const std::string& name, const std::string& text,
                                       const TemplateData& data);

}  // namespace vuzel
