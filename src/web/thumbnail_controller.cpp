/*
 * Serves thumbnails of library images over HTTP with support for conditional requests.
 * HandleThumbnail takes the root from the query, checks the image path against it, asks the shared
 * store for one of two sizes, and answers with 304 or the JPEG. The store is created on first use
 * and serves the whole process.
 */
#include "web/thumbnail_controller.h"

#include <chrono>
#include <ctime>

#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/http_date.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/file_category.h"
#include "library/service.h"
#include "library/thumb_cache.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

constexpr int kSmallSide = 320;
constexpr int kLargeSide = 640;
// Room for tens of thousands of thumbnails.
constexpr uint64_t kCacheBytes = uint64_t{512} << 20;

// The static's initialiser runs once, even with concurrent first requests. If no cache folder can
// be had, that is logged once and the store holds a null cache until the process ends.
ThumbnailStore& thumbnails() {
  static ThumbnailStore store([]() -> std::shared_ptr<ThumbCache> {
    Result<std::string> dir = DefaultThumbCacheDir();
    if (!dir.ok()) {
      Logf("サムネイルキャッシュを使えません: {}", dir.error().message());
      return nullptr;
    }
    return std::make_shared<ThumbCache>(*dir, kCacheBytes);
  }());
  return store;
}

// Reads the leading digits only and maps them to one of two sides: an empty text, "abc" and "320"
// give 320, while "321" and "640px" give 640. The 100000 bound stops the loop before the int can
// overflow; the largest value reached is 1000009.
int SideFor(std::string_view size) {
  int wanted = 0;
  for (char c : size) {
    if (c < '0' || c > '9' || wanted > 100000) break;
    wanted = wanted * 10 + (c - '0');
  }
  return wanted > kSmallSide ? kLargeSide : kSmallSide;
}

// The image's absolute path. A path that passes the checks but names no regular file is a 404;
// every other refusal (outside the root, "..", not an image) a 400.
Result<std::string> resolveThumbnailSource(const std::string& rootDir, const std::string& rel) {
  const Service svc(rootDir);
  Result<std::string> abs = svc.resolveImageFullPath(rel);
  if (!abs.ok()) {
    // The message comes from the first refusal, but the kind comes from this second check, which
    // tells a bad path from a missing file.
    const ErrorKind kind =
        svc.ResolveSafePath(rel, false).ok() ? ErrorKind::kNotFound : ErrorKind::kInvalid;
    return Error(abs.error().message(), kind);
  }
  // Lowering the extension first gives photo.JPG and photo.jpg the same verdict.
  if (!IsImageExtension(ToLowerASCII(PathExtension(rel)))) {
    return Error::Invalid(fmt::format("サムネイルを作れない形式です: {}", rel));
  }
  return abs;
}

// Weak tags compare like strong ones. With the header W/"a", "b" and the tag "b", the first item
// loses its W/ and fails, then the second matches. An empty header never matches, so the full
// picture is sent.
bool EtagMatches(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = TrimSpace(header.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag || item == "*") return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void ThumbnailController::HandleThumbnail(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) {
    return http::WriteTextError(w, Error::NotFound("ルートディレクトリが設定されていません"));
  }
  Result<std::string> source = resolveThumbnailSource(rootDir, r.Query("path"));
  if (!source.ok()) return http::WriteTextError(w, source.error());

  Result<Thumbnail> thumb = thumbnails().Get(*source, SideFor(r.Query("size")));
  if (!thumb.ok()) {
    return http::WriteTextError(
        w, Wrapf(thumb.error(), "サムネイル作成失敗: {}", thumb.error().message()));
  }
  // Revalidated on every use: a cheap 304 while the image is unchanged, a new picture at once
  // after it changed on disk.
  w.Header().Set("Cache-Control", "private, no-cache");
  // The tag comes with the thumbnail, so even a 304 needs the store's answer first. The validators
  // are set before the comparison so that both answers carry them.
  w.Header().Set("ETag", thumb->etag);
  w.Header().Set("Last-Modified",
                 http::FormatHTTPDate(std::chrono::system_clock::to_time_t(thumb->sourceModTime)));
  if (EtagMatches(r.headers.Get("If-None-Match"), thumb->etag)) {
    w.WriteHeader(304);
    return;
  }
  w.Header().Set("Content-Type", "image/jpeg");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.Header().Set("Content-Length", std::to_string(thumb->jpeg.size()));
  w.WriteHeader(200);
  // A HEAD answer still states the length the JPEG would have, but sends no body.
  if (r.method != "HEAD") (void)w.Write(thumb->jpeg);
}

std::vector<http::Route> ThumbnailController::Routes() {
  return BindRows(this, {
                            {"/api/thumbnail", kGetOrHead, "Method not allowed",
                             &ThumbnailController::HandleThumbnail},
                        });
}

}  // namespace vuzel
