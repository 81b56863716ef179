// The EXIF orientation an image file is shown with, by the rule the browser follows when it shows
// the file itself, so that the viewer, the thumbnails, every edit and the metadata answer agree.
// Checked against Chromium: a JPEG is turned by the Orientation of its first APP1 "Exif" segment
// before the scan, a PNG by its first eXIf chunk before the image data (a chunk whose checksum is
// wrong, or that keeps JPEG's "Exif\0\0" intro, is passed over); a WebP is shown as stored whatever
// its EXIF chunk says, and GIF has no orientation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/image_header.h"

namespace vuzel {

// The orientation (1 to 8) the file is shown with; nullopt when it has none that counts (no EXIF
// block, no Orientation tag, or one that is not a single SHORT from 1 to 8). Reads only the
// segments or chunks before the image data.
std::optional<int> FindOrientation(ByteReader& r);

// The same, 1 when there is none.
int ReadOrientation(ByteReader& r);
int ReadOrientation(std::string_view fileBytes);

// The Orientation of a TIFF-form EXIF block (starting "II*\0" or "MM\0*"): the first Orientation
// entry met walking the first directory in order, stepping into the Exif directory where its
// pointer stands (as Chromium does). nullopt when it has none or it is unusable.
std::optional<int> ExifBlockOrientation(std::string_view tiff);

// The TIFF block of the first APP1 "Exif" segment of a JPEG before its scan; nullopt when there is
// none or the file is cut short. Starts at the reader's position 0.
std::optional<std::string> FindJpegExifBlock(ByteReader& r);

}  // namespace vuzel
