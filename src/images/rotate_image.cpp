// Rotation of an image file in place.
#include "images/codec.h"
#include "images/edit_paths.h"
#include "images/replace_file.h"
#include "images/rotate.h"
#include "images/service.h"

namespace vuzel {

// Decodes and turns the whole image in memory before WriteFileReplacing starts, so an error up to
// that point returns with the file untouched. The encoder borrows turned and ext, which outlive
// the call.
Status Service::RotateImage(std::string_view relPath, int angle) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  Result<std::string> ext = EditableImageExtension(*path);
  if (!ext.ok()) return ext.error();
  Result<Image> img = DecodeImageFile(*path);
  if (!img.ok()) return img.error();
  Result<Image> turned = Rotate(std::move(img).value(), angle);
  if (!turned.ok()) return turned.error();
  return WriteFileReplacing(
      *path, [&](ImageSink& out) { return encodeImage(out, *turned, *ext); }, kReplaceFileMessages);
}

}  // namespace vuzel
