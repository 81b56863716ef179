#include "library/replace_file.h"

#include <chrono>
#include <vector>

#include "base/path.h"
#include "library/hidden_temp_file.h"

namespace vuzel {

namespace {

// Buffers the encoders' many small writes into large ones.
class TempFileSink : public ImageSink {
 public:
  explicit TempFileSink(HiddenTempFile& file) : file_(file) { buf_.reserve(kSize); }

  Status Write(const void* data, size_t n) override {
    const auto* p = static_cast<const char*>(data);
    if (buf_.size() + n > kSize) {
      if (Status s = Flush(); !s) return s;
      if (n >= kSize) return file_.WriteAll(p, n);
    }
    buf_.insert(buf_.end(), p, p + n);
    return Ok();
  }

  Status Flush() {
    Status s = file_.WriteAll(buf_.data(), buf_.size());
    buf_.clear();
    return s;
  }

 private:
  static constexpr size_t kSize = 1 << 20;

  HiddenTempFile& file_;
  std::vector<char> buf_;
};

Error step(const char* prefix, const Error& cause) {
  return Wrapf(cause, "{}: {}", prefix, cause.message());
}

}  // namespace

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status WriteFileReplacing(const std::string& target,
                          const std::function<Status(ImageSink&)>& encode,
                          const ReplaceMessages& messages) {
  // ".<name>.tmp.<nanoseconds>", created exclusively: a name planted beforehand (a link to another
  // file) is never written through. It is removed on every way out but the final rename.
  Result<HiddenTempFile> tmp =
      HiddenTempFile::Create(DirPath(target), PathBase(target), "tmp", 0644);
  if (!tmp.ok()) return step(messages.Create, tmp.error());
  TempFileSink sink(*tmp);
  Status encoded = encode(sink);
  if (encoded) encoded = sink.Flush();
  if (!encoded) return step(messages.Encode, encoded.error());
  // The data reaches the disk before the name does, so a crash after the rename cannot leave an
  // empty file under the final name.
  if (Status s = tmp->Sync(); !s) return step(messages.Close, s.error());
  if (Status s = tmp->Close(); !s) return step(messages.Close, s.error());
  if (Status s = tmp->CommitAs(target); !s) return step(messages.Rename, s.error());
  return Ok();
}

}  // namespace vuzel
