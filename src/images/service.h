// The per-request view of one library root: resolves relative paths against it and lists its
// folders, images and files. It holds nothing but the root text as configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vuzel {

struct ImageMetadataResult;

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
  // The images of a folder (or its whole subtree), sorted by `sortBy`, at most kMaxListedEntries.
  std::vector<ImageInfo> ListImages(std::string_view folder, std::string_view sortBy,
                                    bool recursive) const;
  // The images after the first `skip` (the grid's "more" step), with the total count.
  ImagePage ListImagesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                           size_t skip) const;
  // Every file of a folder (or its subtree) with its category, sorted, at most kMaxListedEntries.
  std::vector<FileInfo> ListFiles(std::string_view folder, std::string_view sortBy,
                                  bool recursive) const;

  // File facts, EXIF data and AI generation parameters of one image; reads the file only.
  Result<ImageMetadataResult> GetImageMetadata(std::string_view relPath) const;

 private:
  // Steps shared by both resolvers once the path is cleaned and free of "..".
  Result<std::string> resolveContained(std::string_view relPath, std::string_view cleaned,
                                       bool allowEqual) const;

  std::string rootDir_;
};

}  // namespace vuzel
