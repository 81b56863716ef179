// The per-request view of one library root: resolves relative paths against it and lists its
// folders, images and files. It holds nothing but the root text as configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record_fields.h"
#include "library/file_ops.h"

namespace vuzel {

struct ImageMetadataResult;
struct WhitenOptions;
struct BulkRenameOptions;
struct BulkRenameOutcome;

// Exactly "permanent" deletes for good; every other mode, the empty one included, uses the
// recycle bin.
inline bool IsPermanentDeleteMode(std::string_view mode) { return mode == "permanent"; }

// Listings never answer more entries than this.
inline constexpr size_t kMaxListedEntries = 1000;

// One image of the grid.
struct ImageInfo {
  std::string Path;  // root text as configured, joined with the folder and the name
  std::string Name;
  int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;
  std::string RelPath;  // relative to the root, "/"-separated
};

// One file of the file table.
struct FileInfo {
  std::string Path;
  std::string Name;
  int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;
  std::string RelPath;
  std::string Ext;  // lower-cased, dot included, possibly empty
  std::string Category;
  std::string Icon;
};

// A window of the image listing: up to kMaxListedEntries images after the first `skip` in sort
// order, and how many images the folder (or subtree) holds in all.
struct ImagePage {
  std::vector<ImageInfo> images;
  uint64_t total = 0;
};

// A window of the file table's listing, in the same manner as ImagePage.
struct FilePage {
  std::vector<FileInfo> files;
  uint64_t total = 0;
};

// What padding wrote: the new file relative to the root ("/"-separated) and the canvas size.
struct PadResult {
  std::string OutputPath;
  int Width = 0;
  int Height = 0;
};

// What whitening wrote, and the white point it used (the detected one in auto mode).
struct WhitenResult {
  std::string OutputPath;
  int WhitePoint = 0;
};
// One uploaded file as saved.
struct UploadResult {
  std::string OriginalName;  // as the request carried it
  std::string SavedName;     // the name used, numbered when the sent one was taken
  std::string RelPath;       // relative to the root, "/"-separated
  int64_t Size = 0;
  bool Renamed = false;

  static constexpr std::string_view kRecordName = "UploadResult";
  static constexpr auto Fields() {
    using U = UploadResult;
    return std::tuple(Field("OriginalName", "original_name", &U::OriginalName),
                      Field("SavedName", "saved_name", &U::SavedName),
                      Field("RelPath", "rel_path", &U::RelPath), Field("Size", "size", &U::Size),
                      Field("Renamed", "renamed", &U::Renamed));
  }
};

// Reads up to n bytes of a stream; 0 means its end.
using ByteSource = std::function<Result<size_t>(char* buf, size_t n)>;
// Takes the next piece of an output stream; a failure ends the writing.
using ByteSink = std::function<Status(std::string_view data)>;

class Service {
 public:
  explicit Service(std::string rootDir) : rootDir_(std::move(rootDir)) {}

  const std::string& RootDir() const { return rootDir_; }

  // The absolute path of `relPath` below the root, for folders and destinations. The root itself
  // (empty, "." or "/") only when allowRoot is set. The target need not exist.
  Result<std::string> ResolveSafePath(std::string_view relPath, bool allowRoot) const;
  // The absolute path of an existing file (not a folder) below the root.
  Result<std::string> resolveImageFullPath(std::string_view relPath) const;

  // Subfolder names of a folder, hidden ones left out, sorted byte-wise. Never fails.
  std::vector<std::string> ListFolders(std::string_view folder) const;
  // The images of a folder (or its whole subtree), sorted by `sortBy`, at most kMaxListedEntries
  // after the first `skip` (the grid's "more" step), with the total count.
  ImagePage ListImagesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                           size_t skip) const;
  // Every file of a folder (or its subtree) with its category, sorted: up to kMaxListedEntries
  // after the first `skip`, and how many there are in all.
  FilePage ListFilesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                         size_t skip) const;

  // File facts, EXIF data and AI generation parameters of one image; reads the file only.
  Result<ImageMetadataResult> GetImageMetadata(std::string_view relPath) const;

  // Image edits. Each decodes the file by content and writes through a hidden temporary file
  // renamed into place; the source is changed only by RotateImage and an overwriting SaveImage,
  // and never by a failure. New files get a free name beside the source.
  // Turns the image in place by 90, 180 or 270 degrees (any multiple of 90).
  Status RotateImage(std::string_view relPath, int angle) const;
  // Writes "<name>_pad<ext>" (a PNG when a transparent border meets a JPEG source).
  Result<PadResult> PadImage(std::string_view relPath, int64_t targetWidth, int64_t targetHeight,
                             std::string_view color, std::string_view position, double ratioWidth,
                             double ratioHeight) const;
  // Writes "<name>_white<ext>".
  Result<WhitenResult> WhitenImage(std::string_view relPath, WhitenOptions options) const;
  // Writes "<name>.webp"; the quality counts only for lossy output (0 or below: 85; capped at 100).
  Result<std::string> ConvertToWebP(std::string_view relPath, int quality, bool lossless) const;
  // Stores encoded image data (any supported format) over the image or, without overwrite, under
  // `newName` (its last element only) or "<name>_edited<ext>" in the image's folder, encoded by
  // the destination's extension.
  Result<std::string> SaveImage(std::string_view relPath, std::string_view data, bool overwrite,
                                std::string_view newName) const;
  // Creating and renaming (file_ops.cpp). A folder is created with its missing parents; an
  // existing one is success. Renames answer the new relative path ("/"-separated) and never
  // replace an existing entry: a bad path, name or entry type is kInvalid, a missing entry
  // kNotFound, a taken name kConflict, a failing system call kInternal.
  Status CreateFolder(std::string_view relPath) const;
  Result<std::string> RenameFolder(std::string_view relPath, std::string_view newName) const;
  Result<std::string> RenameFile(std::string_view relPath, std::string_view newName) const;
  // Copies ("copy") or moves (anything else) the images directly in `srcFolder` of this root into
  // `destFolder` of `dest`'s root, a free name for each; stops at the first failure. A refused
  // path, the same folder twice or a file for a folder is kInvalid, a missing folder kNotFound.
  TransferOutcome TransferImages(std::string_view srcFolder, const Service& dest,
                                 std::string_view destFolder, std::string_view mode) const;

  // Writes a stream as a new file in `folder` (upload.cpp): only the last element of the sent name
  // counts; a taken name gets a number; the bytes go to a hidden temporary file that is renamed
  // into place only when complete. With imagesOnly, only the image extensions are accepted.
  Result<UploadResult> saveUploadedStream(std::string_view folder, std::string_view sentName,
                                          const ByteSource& source, bool imagesOnly) const;

  // Bulk rename of the files directly in a folder (bulk_rename.cpp): the preview names every new
  // name and conflict; the execution recomputes it and renames only when there is no conflict.
  BulkRenameOutcome PreviewBulkRename(const BulkRenameOptions& options) const;
  BulkRenameOutcome ExecuteBulkRename(const BulkRenameOptions& options) const;

  // Writes a folder below the root (never the root itself) as a ZIP archive to `out` while it is
  // walked (zip_folder.cpp). A failure during the walk still ends the archive properly, with the
  // entries written so far, and is then returned.
  Status ZipFolder(std::string_view relFolder, const ByteSink& out) const;

  // Deleting (deletion.cpp): a file, or a folder with everything in it (never the root), to the
  // recycle bin or, with the mode "permanent", for good.
  Status DeleteImageWithMode(std::string_view relPath, std::string_view mode) const;
  Status DeleteFolderWithMode(std::string_view relPath, std::string_view mode) const;

 private:
  // Steps shared by both resolvers once the path is cleaned and free of "..".
  Result<std::string> resolveContained(std::string_view relPath, std::string_view cleaned,
                                       bool allowEqual) const;

  std::string rootDir_;
};

}  // namespace vuzel
