// Records described once. A record lists its fields in one constexpr table (member, JSON key,
// omit rule), and its JSON writing and reading come from that table:
//
//   struct Tool {
//     std::string Path;
//     static constexpr std::string_view kRecordName = "Tool";
//     static constexpr auto Fields() { return std::tuple(Field("Path", "path", &Tool::Path)); }
//   };
//
// Member types: std::string, bool, int, int64_t, double, described records, std::vector and
// std::optional of those, and (for writing only) std::map from text to text, an object in key
// order. The table is a static member function because only inside a member function body is the
// record complete enough to name its members.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace vuzel {

// When the JSON writer leaves a field out.
enum class Omit {
  kNever,   // always written; a missing optional as null
  kEmpty,   // left out when empty: "", 0, false, an empty list, a missing optional
  kAbsent,  // left out only when a missing optional; a present empty value is written
};

// One row of a record's field table.
template <typename Record, typename Member>
struct FieldDef {
  std::string_view name;  // the member's own name, as page templates reach it
  std::string_view key;   // the JSON key
  Member Record::*member;
  Omit omit;
};

template <typename Record, typename Member>
constexpr FieldDef<Record, Member> Field(std::string_view name, std::string_view key,
                                         Member Record::*member, Omit omit = Omit::kNever) {
  return {name, key, member, omit};
}

template <typename T>
concept DescribedRecord = requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  T::Fields();
};

template <DescribedRecord T>
inline constexpr auto kFieldsOf = T::Fields();

// Calls fn(row) for each row of T's table, in table order.
template <DescribedRecord T, typename Fn>
void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... row) { (fn(row), ...); }, kFieldsOf<T>);
}

namespace record_detail {

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsVector = false;
template <typename T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <typename T>
inline constexpr bool kIsTextMap = std::is_same_v<T, std::map<std::string, std::string>>;
template <typename T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, double>;

// Go's omitempty: a record is never empty.
template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || kIsVector<T> || kIsTextMap<T>) {
    return v.empty();
  } else if constexpr (kIsOptional<T>) {
    return !v || IsEmpty(*v);
  } else if constexpr (kIsScalar<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <typename T>
bool Omitted(const T& v, Omit omit) {
  switch (omit) {
    case Omit::kNever:
      return false;
    case Omit::kEmpty:
      return IsEmpty(v);
    case Omit::kAbsent:
      if constexpr (kIsOptional<T>) return !v;
  }
  return false;
}

// Only an optional can be absent, and a record is never empty: a record member is always written
// unless it is an optional.
template <typename Record, typename Member>
constexpr bool RuleFits(const FieldDef<Record, Member>& row) {
  if (row.omit == Omit::kAbsent) return kIsOptional<Member>;
  if constexpr (DescribedRecord<Member>) return row.omit == Omit::kNever;
  return true;
}

template <DescribedRecord T>
constexpr bool RulesFit() {
  return std::apply([](const auto&... row) { return (RuleFits(row) && ...); }, kFieldsOf<T>);
}

}  // namespace record_detail

// Whether Omit::kEmpty would leave the value out: "", 0, false, an empty list, a missing optional.
template <typename T>
bool IsEmptyValue(const T& v) {
  return record_detail::IsEmpty(v);
}

template <DescribedRecord T>
void WriteJson(JsonWriter& w, const T& record);
template <DescribedRecord T>
Status ReadJson(const json::Value& v, T& out);

// One value in its JSON form: a missing optional as null, lists as arrays, records as objects.
// Other types bring their own WriteJson(JsonWriter&, const T&).
template <typename T>
void WriteJsonValue(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (record_detail::kIsOptional<T>) {
    if (v) {
      WriteJsonValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (record_detail::kIsVector<T>) {
    w.BeginArray();
    for (const auto& item : v) WriteJsonValue(w, item);
    w.EndArray();
  } else if constexpr (record_detail::kIsTextMap<T>) {
    w.BeginObject();
    for (const auto& [key, value] : v) w.Member(key, value);
    w.EndObject();
  } else {
    WriteJson(w, v);
  }
}

// A list as a JSON array, and an optional as its value or null.
template <typename T>
void WriteJson(JsonWriter& w, const std::vector<T>& list) {
  WriteJsonValue(w, list);
}
template <typename T>
void WriteJson(JsonWriter& w, const std::optional<T>& v) {
  WriteJsonValue(w, v);
}

// The record as a JSON object: keys in table order, each field left out by its omit rule.
template <DescribedRecord T>
void WriteJson(JsonWriter& w, const T& record) {
  static_assert(record_detail::RulesFit<T>(), "an omit rule does not fit its member's type");
  w.BeginObject();
  ForEachField<T>([&](const auto& row) {
    const auto& value = record.*(row.member);
    if (record_detail::Omitted(value, row.omit)) return;
    w.Key(row.key);
    WriteJsonValue(w, value);
  });
  w.EndObject();
}

// A reader for one member by the program's JSON reading rules (json_reader.h): null leaves a
// scalar as it is and makes an optional missing; a wrong JSON type is an error.
template <typename T>
json::FieldReader JsonFieldReader(T& out) {
  if constexpr (record_detail::kIsScalar<T> || std::is_same_v<T, std::vector<std::string>>) {
    return json::Bind(out);
  } else if constexpr (record_detail::kIsVector<T>) {
    using Item = typename T::value_type;
    return json::BindList<Item>(
        out, [](const json::Value& v, Item& item) { return JsonFieldReader(item)(v); });
  } else if constexpr (record_detail::kIsOptional<T>) {
    return [&out](const json::Value& v) -> Status {
      if (v.is_null()) {
        out.reset();
        return Ok();
      }
      typename T::value_type value = out.value_or(typename T::value_type{});
      if (Status s = JsonFieldReader(value)(v); !s) return s;
      out = std::move(value);
      return Ok();
    };
  } else {
    return [&out](const json::Value& v) { return ReadJson(v, out); };
  }
}

// Reads a JSON object into the record's fields; keys the table does not name are ignored. Type
// errors name the record and key, e.g. "(field Config.port)".
template <DescribedRecord T>
Status ReadJson(const json::Value& v, T& out) {
  std::vector<json::Field> fields;
  fields.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(kFieldsOf<T>)>>);
  ForEachField<T>([&](const auto& row) {
    fields.push_back({row.key, JsonFieldReader(out.*(row.member))});
  });
  return json::ReadObject(v, T::kRecordName, fields);
}

}  // namespace vuzel
