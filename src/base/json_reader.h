// The program's JSON reading rules: keys matched without regard to letter case, unknown keys
// ignored, null leaves a field empty, a value of the wrong JSON type is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"

namespace vuzel::json {

using Value = boost::json::value;

// Parses one JSON document (anything after it but white space is an error).
Result<Value> Parse(std::string_view text);

// Reads one member value into a field; returns a type error when the JSON type does not fit.
using FieldReader = std::function<Status(const Value&)>;

struct Field {
  std::string_view key;
  FieldReader read;
};

// Reads an object member by member in document order into the matching fields (the last of
// duplicate keys wins, as does the later of two keys differing only in case). `record` names the
// record in type errors. A null object leaves the fields unchanged; a non-object is a type error.
Status ReadObject(const Value& v, std::string_view record, const std::vector<Field>& fields);

// Case-insensitive key comparison with the same folding the reader uses.
bool KeyEquals(std::string_view a, std::string_view b);

// Readers for the scalar and list field types. Null leaves a scalar unchanged and empties a list
// or an optional.
FieldReader Bind(std::string& out);
FieldReader Bind(int64_t& out);
FieldReader Bind(int& out);
FieldReader Bind(bool& out);
FieldReader Bind(double& out);
FieldReader Bind(std::vector<std::string>& out);

// A list of records, each read by `read_one`.
template <typename T>
FieldReader BindList(std::vector<T>& out, std::function<Status(const Value&, T&)> read_one);
// An optional record: present (and read by `read_one`) unless the value is null.
template <typename T>
FieldReader BindOptional(std::optional<T>& out, std::function<Status(const Value&, T&)> read_one);

// "json: cannot unmarshal <kind> into <what>" for a value of the wrong JSON type.
Error TypeError(const Value& v, std::string_view what);
std::string_view KindName(const Value& v);

template <typename T>
FieldReader BindList(std::vector<T>& out, std::function<Status(const Value&, T&)> read_one) {
  return [&out, read_one](const Value& v) -> Status {
    if (v.is_null()) {
      out.clear();
      return Ok();
    }
    if (!v.is_array()) return TypeError(v, "array");
    std::vector<T> items;
    items.reserve(v.get_array().size());
    for (const Value& item : v.get_array()) {
      T t{};
      if (Status s = read_one(item, t); !s) return s;
      items.push_back(std::move(t));
    }
    out = std::move(items);
    return Ok();
  };
}

template <typename T>
FieldReader BindOptional(std::optional<T>& out, std::function<Status(const Value&, T&)> read_one) {
  return [&out, read_one](const Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    if (!out) out.emplace();
    return read_one(v, *out);
  };
}

}  // namespace vuzel::json
