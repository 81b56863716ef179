// Streaming reader of multipart/form-data bodies: parts one after another, each part's content
// read in pieces straight from the request body, so a file of any size passes through a small
// fixed buffer.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel::http {

// Reads up to n bytes of the underlying body; 0 means its end.
using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;

// A media type and its parameters (keys lower-cased): "form-data; name=\"f\"; filename=\"a.png\"".
// Quoted values follow the usual leniency for unescaped backslashes in Windows paths; a
// "key*=UTF-8''%E5%86%99" value (RFC 5987) is decoded and wins over the plain key.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
Result<MediaType> ParseMediaType(std::string_view value);

// The boundary of a multipart/form-data (or multipart/mixed) Content-Type.
Result<std::string> MultipartBoundary(std::string_view contentType);

struct MultipartPart {
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string formName;
  std::string fileName;  // the filename parameter exactly as sent; empty for a plain field
};

class MultipartReader {
 public:
  MultipartReader(ReadFn body, std::string boundary);

  // The next part's headers, after skipping what is left of the current part; nullopt when the
  // body ends (after the closing delimiter, or without any delimiter at all). Once it fails, it
  // keeps failing.
  Result<std::optional<MultipartPart>> NextPart();
  // The current part's content; 0 at the part's end. A body that ends inside a part is an error.
  Result<size_t> Read(char* buf, size_t n);

 private:
  enum class State { kContent, kDelimiter, kDone };
  enum class Tail { kNeedMore, kNext, kFinal, kNotDelimiter };

  bool Fill();
  // Makes contentAvail_ > 0 or sets state_ to kDelimiter (or fails).
  Status ScanContent();
  Tail ClassifyTail(size_t& consumed) const;
  Result<std::optional<MultipartPart>> ReadHeaders();
  Error Fail(Error err);

  ReadFn body_;
  std::string delimiter_;  // "\r\n--" + boundary
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool preamble_ = true;  // before the first delimiter, content is thrown away
  State state_ = State::kContent;
  size_t contentAvail_ = 0;
  std::optional<Error> err_;
};

}  // namespace vuzel::http
