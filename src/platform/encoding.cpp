/*
 * Turns bytes of unknown encoding into UTF-8 by trying the strictest reading first. Valid UTF-8 is
 * returned untouched, then a full CP932 decoding is tried, and only when that fails are the
 * invalid bytes dropped. The order matters because only the last step loses data.
 */
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "base/utf8.h"

namespace vuzel {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// Strict: any byte sequence that is not CP932 fails the whole decoding.
bool decodeShiftJIS(std::string_view in, std::string& out) {
  iconv_t raw = ::iconv_open("UTF-8", "CP932");
  if (raw == reinterpret_cast<iconv_t>(-1)) return false;
  IconvPtr cd(raw);
  // One input byte can become three (half-width katakana), so 10 bytes get a 46-byte buffer.
  out.assign(in.size() * 3 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (::iconv(raw, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      // E2BIG only means the output is full: iconv has advanced src and dst past what it
      // converted, so the loop resumes there. Resizing may move the buffer, hence dst is rebuilt
      // from the used count.
      if (errno != E2BIG) return false;  // EILSEQ or EINVAL (cut short)
      const size_t used = out.size() - dstLeft;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
    }
  }
  out.resize(out.size() - dstLeft);
  return true;
}

std::string dropInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // A length of 0 marks an invalid sequence; dropping one byte and retrying keeps valid text
    // right after it.
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::string DecodeOutput(std::string_view bytes) {
  if (bytes.empty()) return "";
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string decoded;
  if (decodeShiftJIS(bytes, decoded) && IsValidUtf8(decoded)) return decoded;
  return dropInvalidUtf8(bytes);
}

}  // namespace vuzel
