/*
 * Parses JSON text into a Boost.JSON value and copies its members into C++ variables. Parse checks
 * the syntax and what follows the document; ReadObject then matches folded member names against a
 * list of Field entries and calls the reader of the one that fits. The Bind overloads make those
 * readers. They hold a reference to their target, so the target must outlive the reader.
 */
#include "base/json_reader.h"

#include <limits>

#include <boost/json/error.hpp>
#include <boost/json/parser.hpp>

#include "base/utf8.h"

namespace vuzel::json {

namespace {

// Go-style case folding for keys: ASCII letters, plus the two non-ASCII letters that fold to
// ASCII (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s).
std::string FoldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Both special letters are longer in UTF-8 than the letter they fold to, so their branches also
  // step over the extra bytes. Other non-ASCII letters are copied unchanged and still differ by
  // case. Near the end, compare shortens its range instead of reading past it.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else if (s.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Invalid UTF-8 bytes become U+FFFD, as the program's strings are always valid UTF-8.
std::string SanitizeUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      // The UTF-8 bytes of U+FFFD, written once for each invalid byte.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string_view KindName(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    // The parser's three number forms share one word, since JSON has a single number type.
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Error TypeError(const Value& v, std::string_view what) {
  return Errorf("json: cannot unmarshal {} into {}", KindName(v), what);
}

bool KeyEquals(std::string_view a, std::string_view b) { return FoldKey(a) == FoldKey(b); }

Result<Value> Parse(std::string_view text) {
  boost::json::parse_options opts;
  // Broken UTF-8 gets through the parser here and is replaced later, when Bind copies a string
  // out.
  opts.allow_invalid_utf8 = true;
  // Bounds the nesting, so deeper input is an error.
  opts.max_depth = 64;
  boost::json::parser p(boost::json::storage_ptr(), opts);
  boost::system::error_code ec;
  // write_some stops after the first complete value and leaves the rest to the check below: "{} x"
  // fails with offset 3.
  size_t used = p.write_some(text.data(), text.size(), ec);
  if (!ec) {
    // Trailing white space is fine; anything else is not.
    size_t i = used;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r')) {
      ++i;
    }
    if (i < text.size()) {
      return Errorf("invalid character after top-level value at offset {}", i);
    }
    return p.release();
  }
  if (ec == boost::json::error::incomplete || used >= text.size()) {
    return Errorf("unexpected end of JSON input");
  }
  return Errorf("invalid JSON at offset {}: {}", used, ec.message());
}

// Fields are written as their members are met, so an error leaves earlier ones already changed.
// Field names are folded once up front, not again for every member.
Status ReadObject(const Value& v, std::string_view record, const std::vector<Field>& fields) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeError(v, fmt::format("value of type {}", record));
  std::vector<std::string> folded;
  folded.reserve(fields.size());
  for (const auto& f : fields) folded.push_back(FoldKey(f.key));
  for (const auto& member : v.get_object()) {
    std::string key = FoldKey(member.key());
    for (size_t i = 0; i < fields.size(); ++i) {
      // The first field that matches takes the member; if none does, the loop runs out and the
      // member is ignored.
      if (folded[i] != key) continue;
      if (Status s = fields[i].read(member.value()); !s) {
        // Name the field the first time the error passes through a record.
        if (s.error().message().find(" field ") == std::string::npos) {
          return Error(fmt::format("{} (field {}.{})", s.error().message(), record, fields[i].key),
                       s.error());
        }
        return s;
      }
      break;
    }
  }
  return Ok();
}

FieldReader Bind(std::string& out) {
  return [&out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (!v.is_string()) return TypeError(v, "string");
    out = SanitizeUtf8(v.get_string());
    return Ok();
  };
}

// Boost.JSON uses uint64 for integers above the int64 range, so 9223372036854775808 is reported as
// an overflow. A number with a fraction or exponent is parsed as a double and gets the type error,
// even 1e3.
FieldReader Bind(int64_t& out) {
  return [&out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (v.is_int64()) {
      out = v.get_int64();
      return Ok();
    }
    if (v.is_uint64()) return Errorf("json: number {} overflows int64", v.get_uint64());
    return TypeError(v, "int64");
  };
}

FieldReader Bind(int& out) {
  return [&out](const Value& v) -> Status {
    // Starts from the present value, so that null, which leaves `wide` alone, stores the same
    // number back.
    int64_t wide = out;
    if (Status s = Bind(wide)(v); !s) return s;
    out = static_cast<int>(wide);
    // Comparing with the wide value shows whether narrowing lost bits: with a 32-bit int,
    // 4294967296 becomes 0 and is refused.
    if (out != wide) return Errorf("json: number {} overflows int", wide);
    return Ok();
  };
}

FieldReader Bind(bool& out) {
  return [&out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (!v.is_bool()) return TypeError(v, "bool");
    out = v.get_bool();
    return Ok();
  };
}

// Whole numbers such as 1 arrive as integers and have to be converted; beyond 2^53 they may be
// rounded.
FieldReader Bind(double& out) {
  return [&out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (v.is_double()) {
      out = v.get_double();
    } else if (v.is_int64()) {
      out = static_cast<double>(v.get_int64());
    } else if (v.is_uint64()) {
      out = static_cast<double>(v.get_uint64());
    } else {
      return TypeError(v, "float64");
    }
    return Ok();
  };
}

FieldReader Bind(std::vector<std::string>& out) {
  // The inner reader lives for one call, so its reference to the item doesn't outlast it. A null
  // item becomes an empty string: [null, "a"] gives two entries. BindList replaces the target only
  // after the last item has been read.
  return BindList<std::string>(out, [](const Value& v, std::string& s) { return Bind(s)(v); });
}

}  // namespace vuzel::json
