// Builds small ZIP and gzip-compressed tar archives in memory with libarchive's writer, with
// whatever names and entry kinds a test needs (including hostile ones).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace vuzel {

struct ArchiveItem {
  enum Type { kFile, kDir, kSymlink, kHardlink };
  // Stored as given, with no cleaning or check, so a test can use names such as "../x".
  std::string name;
  std::string content;  // file content, or the link target for links
  mode_t mode = 0644;
  Type type = kFile;
};

enum class ArchiveFormat { kZip, kTarGz };

// Writes the items in the order given, so duplicates and odd sequences reach the archive
// unchanged.
inline std::string BuildArchive(const std::vector<ArchiveItem>& items, ArchiveFormat format) {
  // Declared before the writer so that it outlives it: the write callback appends through its
  // address.
  std::string out;
  struct Deleter {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, Deleter> a(archive_write_new());
  if (format == ArchiveFormat::kZip) {
    archive_write_set_format_zip(a.get());
  } else {
    // Restricted pax writes plain ustar headers and adds extended ones only where an entry needs
    // them.
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  // A last block size of 1 turns off the padding of the final block.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // Returning n tells libarchive that the whole block was taken.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const ArchiveItem& item : items) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_set_pathname(e.get(), item.name.c_str());
    archive_entry_set_perm(e.get(), item.mode);
    switch (item.type) {
      case ArchiveItem::kFile:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // The size goes into the header, so it must be set before the header is written.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveItem::kDir:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case ArchiveItem::kSymlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), item.content.c_str());
        break;
      case ArchiveItem::kHardlink:
        // The link target is what makes this a hard link; the entry carries no data of its own.
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), item.content.c_str());
        break;
    }
    archive_write_header(a.get(), e.get());
    if (item.type == ArchiveItem::kFile && !item.content.empty()) {
      archive_write_data(a.get(), item.content.data(), item.content.size());
    }
  }
  // Closing flushes buffered data and the archive's end records into out, so it must come before
  // the return.
  archive_write_close(a.get());
  return out;
}

}  // namespace vuzel
