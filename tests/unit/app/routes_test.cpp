#include "app/routes.h"

#include <gtest/gtest.h>

#include "http/mime.h"

namespace vuzel {
namespace {

TEST(StandardMimeTypes, RegisteredTypesServeTheFrontEndAndMedia) {
  registerStandardMIMETypes();
  registerStandardMIMETypes();  // a second call changes nothing
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".m4a", "audio/mp4"},
      {".MP4", "video/mp4"},
      {".webm", "video/webm"},
      {".flac", "audio/flac"},
      {".png", "image/png"},  // the engine's own table still answers the rest
  };
  for (const auto& c : cases) EXPECT_EQ(http::MimeTypeByExtension(c.ext), c.want) << c.ext;
}

}  // namespace
}  // namespace vuzel
