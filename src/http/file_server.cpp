/*
 * Maps a request path onto a directory tree and answers with a file, a listing, a redirect or an
 * error. The handler strips its prefix and passes on both the request path, which decides
 * redirects, and a cleaned copy, which picks the file. After the open, type checks, sniffing and
 * sending work on the descriptor, so they concern one file even if the path is replaced meanwhile.
 * Preconditions, media type and ranges are settled in that order before WriteHeader, because they
 * shape the headers.
 */
#include "http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include "base/escape.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "http/byte_range.h"
#include "http/escaping.h"
#include "http/http_date.h"
#include "http/mime.h"
#include "http/respond.h"

namespace vuzel::http {

namespace {

constexpr size_t kSniffLen = 512;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// ENOTDIR arises when a path runs through a regular file, as in "/a.txt/b", so it counts as not
// found too.
void WriteFileError(ResponseWriter& w, int err) {
  if (err == ENOENT || err == ENOTDIR) {
    WriteText(w, 404, "404 page not found");
  } else if (err == EACCES || err == EPERM) {
    WriteText(w, 403, "403 Forbidden");
  } else {
    WriteText(w, 500, "500 Internal Server Error");
  }
}

// Matches ".." only as a whole segment, with either slash as separator: "/a/../b" and "..\\b"
// match, "/a..b" does not.
bool ContainsDotDot(std::string_view v) {
  if (v.find("..") == std::string_view::npos) return false;
  size_t i = 0;
  while (i <= v.size()) {
    size_t j = v.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = v.size();
    if (v.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// A redirect relative to the current URL; the file server must not make it absolute because it
// may run below a stripped prefix.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) {
    location += '?';
    location += r.raw_query;
  }
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

// An mtime of 0 counts as unknown and sends no header.
void SetLastModified(ResponseWriter& w, std::time_t mtime) {
  if (mtime != 0) w.Header().Set("Last-Modified", FormatHTTPDate(mtime));
}

// The result keeps its dot: "a/b.tar.gz" gives ".gz", while "a.d/file" gives an empty view because
// the scan stops at the slash.
std::string_view Extension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') break;
    if (name[i - 1] == '.') return name.substr(i - 1);
  }
  return {};
}

// Thirty random bytes as 60 hex digits, so the boundary is very unlikely to occur in the file's
// own data.
std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 30; ++i) {
    unsigned b = rd() & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Called once to add up lengths and again to send, so the result must depend on the arguments
// alone; otherwise Content-Length would not match the body. The leading CRLF, left out of the
// first part, ends the data of the part before.
std::string PartHeader(const std::string& boundary, bool first, const ByteRange& r,
                       std::string_view ctype, int64_t size) {
  std::string h = first ? "--" : "\r\n--";
  h += boundary;
  h += "\r\nContent-Range: ";
  h += r.ContentRange(size);
  h += "\r\nContent-Type: ";
  h += ctype;
  h += "\r\n\r\n";
  return h;
}

void ListDirectory(ResponseWriter& w, int dir_fd) {
  struct Entry {
    std::string name;
    bool dir;
  };
  std::vector<Entry> entries;
  // closedir closes the descriptor behind the stream, so the stream gets a duplicate and the
  // caller keeps dir_fd. Duplicates share one read position, hence the rewind before reading.
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<DIR, DirCloser> dir(dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr);
  if (!dir) {
    // A failed fdopendir has not taken over the duplicate, so it is still ours to close.
    if (dup_fd >= 0) ::close(dup_fd);
    WriteText(w, 500, "Error reading directory");
    return;
  }
  ::rewinddir(dir.get());
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared here and after each stored entry, where fstatat may have set it.
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in d_type. The lookup does not follow symlinks, in line with
    // DT_DIR, so a link to a directory is listed without a slash either way.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    entries.push_back(Entry{std::string(name), is_dir});
    errno = 0;
  }
  if (errno != 0) {
    WriteText(w, 500, "Error reading directory");
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string html =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    std::string name = e.name;
    if (e.dir) name += '/';
    std::string href = escapeURLPath(name);
    // A colon in the first segment would read as a scheme.
    if (std::string_view(href).substr(0, href.find('/')).find(':') != std::string_view::npos) {
      href.insert(0, "./");
    }
    html += "<a href=\"";
    // "&" may stay unescaped in a URL path, but in an attribute "&copy" would read as a reference.
    html += HtmlEscape(href);
    html += "\">";
    html += HtmlEscape(name);
    html += "</a>\n";
  }
  html += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  (void)w.Write(html);
}

}  // namespace

void ServeContent(ResponseWriter& w, Request& r, const std::string& name, int fd, int64_t size,
                  std::time_t mtime) {
  SetLastModified(w, mtime);
  std::string range_header;
  if (CheckPreconditions(w, r, mtime, range_header)) return;

  Headers& h = w.Header();
  std::string ctype;
  // A Content-Type set beforehand wins over extension and sniffing. ctype keeps the file's own
  // type, because each part repeats it after the header has changed to multipart/byteranges.
  if (!h.Has("Content-Type")) {
    ctype = MimeTypeByExtension(Extension(name));
    if (ctype.empty()) {
      char head[kSniffLen];
      ssize_t n = ::pread(fd, head, sizeof head, 0);
      ctype = DetectContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    }
    h.Set("Content-Type", ctype);
  } else {
    ctype = h.Get("Content-Type");
  }
  if (size < 0) {
    WriteText(w, 500, "negative content size computed");
    return;
  }

  // Some clients send a Range with every request; an empty file has no byte to name, so it is
  // simply sent whole.
  if (size == 0) range_header.clear();
  std::vector<ByteRange> ranges;
  switch (ParseRange(range_header, size, ranges)) {
    case RangeStatus::kOk:
      break;
    case RangeStatus::kNoOverlap:
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      WriteText(w, 416, kNoOverlapRange);
      return;
    case RangeStatus::kInvalid:
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      WriteText(w, 416, kInvalidRange);
      return;
  }
  // Ranges that add up to more than the file are an attack or a confused client: send it all.
  // The sum stops once it passes the size, so many ranges of a huge file cannot overflow it.
  int64_t total = 0;
  // With a size of 100, "bytes=0-59,40-99" adds up to 120, so the list is cleared and the whole
  // file goes out with status 200.
  for (const auto& ra : ranges) {
    total += ra.length;
    if (total > size) {
      ranges.clear();
      break;
    }
  }

  int status = 200;
  int64_t send_start = 0;
  int64_t send_size = size;
  std::string boundary;
  if (ranges.size() == 1) {
    send_start = ranges[0].start;
    send_size = ranges[0].length;
    status = 206;
    h.Set("Content-Range", ranges[0].ContentRange(size));
  } else if (ranges.size() > 1) {
    boundary = RandomBoundary();
    // Content-Length is needed before the first byte, so this adds up exactly what the loop at the
    // end writes.
    send_size = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      send_size +=
          static_cast<int64_t>(PartHeader(boundary, i == 0, ranges[i], ctype, size).size());
      send_size += ranges[i].length;
    }
    send_size += static_cast<int64_t>(boundary.size()) + 8;  // "\r\n--" boundary "--\r\n"
    status = 206;
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  h.Set("Accept-Ranges", "bytes");
  // When `w` is a GzipResponseWriter, it reads this length to judge whether compressing pays, and
  // drops or replaces it if so.
  if (h.Get("Content-Encoding").empty()) h.Set("Content-Length", std::to_string(send_size));
  w.WriteHeader(status);
  if (r.method == "HEAD") return;

  if (boundary.empty()) {
    (void)w.WriteFile(fd, send_start, send_size);
    return;
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The status is already given, so a failed write can only end the body early.
    if (!w.Write(PartHeader(boundary, i == 0, ranges[i], ctype, size)).ok()) return;
    if (!w.WriteFile(fd, ranges[i].start, ranges[i].length).ok()) return;
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

void ServeFileFromDir(ResponseWriter& w, Request& r, const std::string& root,
                      const std::string& name) {
  if (ContainsDotDot(r.path)) {
    WriteText(w, 400, "invalid URL path");
    return;
  }
  const std::string url = r.path.empty() ? std::string("/") : r.path;
  constexpr std::string_view kIndexPage = "/index.html";
  if (url.size() >= kIndexPage.size() &&
      url.compare(url.size() - kIndexPage.size(), kIndexPage.size(), kIndexPage) == 0) {
    LocalRedirect(w, r, "./");
    return;
  }
  // c_str() would end at an embedded NUL, and open would then reach a different file from the one
  // named.
  if (name.find('\0') != std::string::npos || root.find('\0') != std::string::npos) {
    WriteText(w, 500, "500 Internal Server Error");
    return;
  }
  // The rooted clean form cannot climb above "/", so the joined path stays below root.
  std::string full = root.empty() ? std::string(".") : root;
  std::string clean = CleanPath("/" + name);
  if (clean != "/") {
    if (full.back() != '/') full += '/';
    full.append(clean, 1);
  }

  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    WriteFileError(w, errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    WriteFileError(w, errno);
    return;
  }

  // Relative links resolve against the last slash of the URL, so directories are served with one
  // and files without: "/docs?x=1" goes to "docs/?x=1", and "/a.txt/" to "../a.txt".
  if (S_ISDIR(st.st_mode)) {
    if (url.back() != '/') {
      LocalRedirect(w, r, std::string(PathBase(url)) + "/");
      return;
    }
  } else if (url.back() == '/') {
    std::string_view base = PathBase(url);
    if (base == "/" || base == ".") base = {};
    LocalRedirect(w, r, "../" + std::string(base));
    return;
  }

  std::string served_name(PathBase(clean));
  if (S_ISDIR(st.st_mode)) {
    std::string index = full;
    while (index.size() > 1 && index.back() == '/') index.pop_back();
    index += kIndexPage;
    UniqueFd index_fd(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat index_st {};
    if (index_fd.get() >= 0 && ::fstat(index_fd.get(), &index_st) == 0) {
      // Descriptor, metadata and name change together, so the code below treats the index as if it
      // had been requested. If it cannot be opened, the directory itself is listed.
      fd = std::move(index_fd);
      st = index_st;
      served_name = "index.html";
    }
  }

  if (S_ISDIR(st.st_mode)) {
    // A directory's mtime moves when entries are added, removed or renamed, not when a listed
    // file's content changes, which suits a listing of names.
    if (NotModifiedSince(r, st.st_mtim.tv_sec)) {
      WriteNotModified(w);
      return;
    }
    SetLastModified(w, st.st_mtim.tv_sec);
    ListDirectory(w, fd.get());
    return;
  }
  ServeContent(w, r, served_name, fd.get(), static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec);
}

HandlerFunc FileServer(std::string root, std::string prefix) {
  return [root = std::move(root), prefix = std::move(prefix)](ResponseWriter& w, Request& r) {
    // The request is rewritten in place, so both paths are saved here and put back for code that
    // runs after this handler. The 404 below returns before either is touched.
    std::string saved_path = r.path;
    std::string saved_raw_path = r.raw_path;
    if (!prefix.empty()) {
      if (r.path.compare(0, prefix.size(), prefix) != 0 || r.path.size() == 0) {
        WriteText(w, 404, "404 page not found");
        return;
      }
      r.path.erase(0, prefix.size());
      if (r.raw_path.compare(0, prefix.size(), prefix) == 0) {
        r.raw_path.erase(0, prefix.size());
      } else {
        // The raw path may spell the prefix with escapes, such as "/%61ssets" for "/assets"; it is
        // then rebuilt from the decoded path.
        r.raw_path = escapeURLPath(r.path);
      }
    }
    // A prefix may end in a slash: "/static/" taken off "/static/a.css" leaves "a.css", which
    // needs its slash back.
    if (r.path.empty() || r.path[0] != '/') r.path.insert(0, "/");
    ServeFileFromDir(w, r, root, CleanPath(r.path));
    r.path = std::move(saved_path);
    r.raw_path = std::move(saved_raw_path);
  };
}

}  // namespace vuzel::http
