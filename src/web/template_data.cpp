/*
 * Keeps page values in a map by template key and renders them through ctemplate. The setters turn
 * each value into its inserted text at once; Fill later copies the entries into a dictionary,
 * recursing into records. RenderTemplateFile reads the text and hands it to RenderTemplateText,
 * which parses, fills and expands it, keeping nothing between calls.
 */
#include "web/template_data.h"

#include <memory>

#include <ctemplate/template.h>
#include <ctemplate/template_dictionary.h>

#include "base/fs_ops.h"
#include "base/json_writer.h"
#include "base/path.h"

namespace vuzel {

void TemplateData::SetText(const std::string& key, std::string value) {
  entries_[key] = {Entry::Kind::kText, std::move(value), false, nullptr};
}

void TemplateData::SetInt(const std::string& key, int64_t value) {
  entries_[key] = {Entry::Kind::kInt, std::to_string(value), false, nullptr};
}

void TemplateData::SetDouble(const std::string& key, double value) {
  // Shares kInt with the integers because Fill treats both alike: the text is already in its final
  // form.
  entries_[key] = {Entry::Kind::kInt, JsonNumber(value), false, nullptr};
}

void TemplateData::SetBool(const std::string& key, bool value) {
  entries_[key] = {Entry::Kind::kBool, value ? "true" : "false", value, nullptr};
}

void TemplateData::SetScript(const std::string& key, std::string json) {
  entries_[key] = {Entry::Kind::kScript, std::move(json), false, nullptr};
}

// Setting the same key again replaces the record, so a reference from an earlier call dangles
// unless a copy of the map still shares it.
TemplateData& TemplateData::SetRecord(const std::string& key) {
  auto record = std::make_shared<TemplateData>();
  entries_[key] = {Entry::Kind::kRecord, "", true, record};
  return *record;
}

const TemplateData::Entry* TemplateData::Find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

void Fill(ctemplate::TemplateDictionary& dict, const TemplateData& data) {
  for (const auto& [key, e] : data.entries()) {
    switch (e.kind) {
      case TemplateData::Entry::Kind::kRecord:
        Fill(*dict.AddSectionDictionary(key), *e.record);
        break;
      case TemplateData::Entry::Kind::kBool:
        dict.SetValue(key, e.text);
        // For a key Ready, true shows the section Ready and false shows NotReady; the other one
        // stays hidden because ctemplate shows only sections that were asked for.
        dict.ShowSection(e.flag ? key : "Not" + key);
        break;
      default:
        // Script text is set like any other value: only the :none modifier in the template keeps
        // it unescaped.
        dict.SetValue(key, e.text);
    }
  }
}

// Contextual escaping must hold whatever the template's author wrote.
std::string WithAutoEscape(const std::string& text) {
  if (text.find("{{%AUTOESCAPE") != std::string::npos) return text;
  return "{{%AUTOESCAPE context=\"HTML\"}}" + text;
}

}  // namespace

Result<std::string> RenderTemplateText(const std::string& name, const std::string& text,
                                       const TemplateData& data) {
  // The caller owns the returned template, and a text that cannot be parsed may give null, so the
  // pointer is tested before its state.
  std::unique_ptr<ctemplate::Template> tpl(
      ctemplate::Template::StringToTemplate(WithAutoEscape(text), ctemplate::DO_NOT_STRIP));
  if (!tpl || tpl->state() != ctemplate::TS_READY) {
    return Errorf("template: {}: syntax error", name);
  }
  ctemplate::TemplateDictionary dict(name);
  Fill(dict, data);
  std::string out;
  if (!tpl->Expand(&out, &dict)) return Errorf("template: {}: expansion failed", name);
  return out;
}

Result<std::string> RenderTemplateFile(const std::string& path, const TemplateData& data) {
  auto text = fsops::ReadFile(path);
  if (!text.ok()) return text.error();
  return RenderTemplateText(std::string(PathBase(path)), *text, data);
}

}  // namespace vuzel
