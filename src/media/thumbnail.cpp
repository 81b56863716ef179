#include "media/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "media/codec.h"
#include "media/rotate.h"

namespace vuzel {

namespace {

// Files and pixel counts beyond these are refused rather than decoded: a small file can declare
// an enormous image. Rows are scaled as they come, so a preview may have more pixels than an
// image decoded whole for an edit.
constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
constexpr uint64_t kMaxSourcePixels = uint64_t{256} << 20;

// Area-averaging reduction fed one source row at a time: every source pixel adds its colour to
// the (at most two by two) result pixels it overlaps, weighted by the overlap. Transparent pixels
// are averaged with premultiplied alpha and laid on white at the end.
class AreaScaler {
 public:
  AreaScaler(int srcW, int srcH, int dstW, int dstH, int channels)
      : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), ch_(channels) {
    cols_ = Spans(srcW, dstW);
    rows_ = Spans(srcH, dstH);
    // One spare column and row take the zero-weight spill of the last source pixel.
    hrow_.assign(static_cast<size_t>(dstW_ + 1) * 4, 0.f);
    acc_.assign(static_cast<size_t>(dstH_ + 1) * (dstW_ + 1) * 4, 0.f);
  }

  void AddRow(const uint8_t* src) {
    if (y_ >= srcH_) return;
    std::fill(hrow_.begin(), hrow_.end(), 0.f);
    if (ch_ == 4) {
      for (int x = 0; x < srcW_; ++x) {
        const Span& s = cols_[x];
        const uint8_t* p = src + static_cast<size_t>(x) * 4;
        const float a = p[3];
        const float k = a / 255.f;
        const float v[4] = {p[0] * k, p[1] * k, p[2] * k, a};
        float* d = &hrow_[static_cast<size_t>(s.first) * 4];
        for (int c = 0; c < 4; ++c) {
          d[c] += v[c] * s.w0;
          d[c + 4] += v[c] * s.w1;
        }
      }
    } else {
      for (int x = 0; x < srcW_; ++x) {
        const Span& s = cols_[x];
        const uint8_t* p = src + static_cast<size_t>(x) * 3;
        float* d = &hrow_[static_cast<size_t>(s.first) * 4];
        for (int c = 0; c < 3; ++c) {
          d[c] += p[c] * s.w0;
          d[c + 4] += p[c] * s.w1;
        }
      }
    }
    const Span& r = rows_[y_];
    const size_t stride = static_cast<size_t>(dstW_ + 1) * 4;
    float* a0 = &acc_[static_cast<size_t>(r.first) * stride];
    float* a1 = a0 + stride;
    for (size_t i = 0; i < stride; ++i) {
      a0[i] += hrow_[i] * r.w0;
      a1[i] += hrow_[i] * r.w1;
    }
    ++y_;
  }

  // The result, opaque; rows never fed count as white.
  Result<Image> Finish() const {
    Result<Image> out = Image::Create(dstW_, dstH_);
    if (!out.ok()) return out;
    const size_t stride = static_cast<size_t>(dstW_ + 1) * 4;
    for (int y = 0; y < dstH_; ++y) {
      const float* a = &acc_[y * stride];
      uint8_t* o = out->Row(y);
      for (int x = 0; x < dstW_; ++x, a += 4, o += 4) {
        for (int c = 0; c < 3; ++c) {
          float v = ch_ == 4 ? a[c] + (255.f - a[3]) : a[c];
          o[c] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.f, 255.f));
        }
        o[3] = 255;
      }
    }
    return out;
  }

 private:
  struct Span {
    int first = 0;  // first result pixel the source pixel overlaps
    float w0 = 0;   // overlap with it
    float w1 = 0;   // overlap with the next one
  };

  static std::vector<Span> Spans(int src, int dst) {
    std::vector<Span> spans(static_cast<size_t>(src));
    const double scale = static_cast<double>(dst) / src;
    for (int i = 0; i < src; ++i) {
      const double from = i * scale;
      const double to = (i + 1) * scale;
      const int first = std::min(dst - 1, static_cast<int>(from));
      const double edge = first + 1;
      Span& s = spans[static_cast<size_t>(i)];
      s.first = first;
      if (to <= edge) {
        s.w0 = static_cast<float>(to - from);
      } else {
        s.w0 = static_cast<float>(edge - from);
        s.w1 = static_cast<float>(to - edge);
      }
    }
    return spans;
  }

  int srcW_, srcH_, dstW_, dstH_, ch_;
  int y_ = 0;
  std::vector<Span> cols_, rows_;
  std::vector<float> hrow_, acc_;
};

// The decoder's rows, scaled as they come to the stored picture fitted within maxSide.
class ScaledRows : public RowSink {
 public:
  explicit ScaledRows(int maxSide) : maxSide_(maxSide) {}

  Result<int> Begin(const RowFormat& f) override {
    const uint64_t pixels = uint64_t(f.stored.width) * uint64_t(f.stored.height);
    if (pixels > kMaxSourcePixels) {
      return Error::Invalid(
          fmt::format("画像が大きすぎます ({}x{})", f.stored.width, f.stored.height));
    }
    const PixelSize target = FitWithin(f.stored.width, f.stored.height, maxSide_);
    const int channels = f.alpha ? 4 : 3;
    scaler_.emplace(f.rows.width, f.rows.height, target.width, target.height, channels);
    row_.assign(size_t(f.rows.width) * size_t(channels), 0);
    orientation_ = f.orientation;
    return channels;
  }
  uint8_t* Row(int) override { return row_.data(); }
  void RowDone(int) override { scaler_->AddRow(row_.data()); }

  // Scaled, on white and upright.
  Result<Image> Finish() const {
    if (!scaler_) return Error::Invalid("画像がありません");
    Result<Image> img = scaler_->Finish();
    if (!img.ok()) return img;
    return ApplyExifOrientation(std::move(img).value(), orientation_);
  }

 private:
  int maxSide_;
  std::optional<AreaScaler> scaler_;
  std::vector<uint8_t> row_;
  int orientation_ = 1;
};

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

Result<std::string> EncodeJpeg(const Image& img, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj) return Error(fmt::format("JPEGエンコーダ初期化失敗: {}", tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), img.Pix(), img.Width(), int(img.Stride()), img.Height(),
                             TJPF_RGBX, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
  std::unique_ptr<unsigned char, TjFree> owned(out);
  if (rc != 0) return Error(fmt::format("JPEGエンコード失敗: {}", tjGetErrorStr2(tj.get())));
  return std::string(reinterpret_cast<const char*>(owned.get()), size);
}

}  // namespace

Result<Image> DecodeThumbnailPixels(std::string_view b, const ThumbnailOptions& opts) {
  if (opts.maxSide < 1) return Error::Invalid("サムネイルの大きさが不正です");
  if (SniffImageFormat(b) == ImageFormat::kUnknown) {
    return Error::Invalid("サムネイルを作れない形式です");
  }
  ScaledRows rows(opts.maxSide);
  if (Status s = DecodeRows(b, {.maxSide = opts.maxSide, .preview = true}, rows); !s) {
    return Error::Invalid(s.error().message());
  }
  return rows.Finish();
}

Result<std::string> MakeThumbnail(std::string_view b, const ThumbnailOptions& opts) {
  Result<Image> img = DecodeThumbnailPixels(b, opts);
  if (!img.ok()) return img.error();
  return EncodeJpeg(*img, opts.quality);
}

Result<std::string> MakeThumbnailFromFile(const std::string& path, const ThumbnailOptions& opts) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::Invalid(fmt::format("ファイルではありません: {}", path));
  if (st.st_size > kMaxFileBytes) return Error::Invalid("画像ファイルが大きすぎます");
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", path, errno);
    if (n == 0) break;  // shrank while being read: decode what is there
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return MakeThumbnail(bytes, opts);
}

}  // namespace vuzel
