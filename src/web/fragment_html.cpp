/*
 * Supplies the text from which listing answers are put together, and lends the strings they grow
 * in. An answer takes a buffer from a process-wide pool, grows by appended lines and per-item
 * markup, and gives the buffer back emptied. The pool is the only shared mutable state and has its
 * own lock. Apart from the parts of a URL, text is inserted as given, so HTML escaping is up to
 * the caller.
 */
#include "web/fragment_html.h"

#include <ctime>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "base/escape.h"

namespace vuzel {

namespace {

struct SortLabelRow {
  std::string_view key;
  std::string_view label;
  bool fileTableOnly;
};

constexpr SortLabelRow kSortLabels[] = {
    {"ascending", "名前の昇順", false},     {"descending", "名前の降順", false},
    {"date_asc", "更新が古い順", false},    {"date_desc", "更新が新しい順", false},
    {"size_asc", "サイズが小さい順", true}, {"size_desc", "サイズが大きい順", true},
};

// A few buffers, each at most a large listing's size, stay in the pool between requests.
constexpr size_t kPooledBuffers = 4;
// 8 << 20 is 8 MiB, so with four buffers the pool holds on to at most 32 MiB.
constexpr size_t kMaxPooledCapacity = 8 << 20;

struct BufferPool {
  std::mutex mu;
  std::vector<std::string> free;  // guarded by mu
};

BufferPool& AnswerBuffers() {
  static BufferPool pool;
  return pool;
}

}  // namespace

AnswerBuffer::AnswerBuffer() {
  BufferPool& pool = AnswerBuffers();
  std::lock_guard lock(pool.mu);
  // With an empty pool `buf_` simply stays a new string; nobody waits for a buffer.
  if (!pool.free.empty()) {
    buf_ = std::move(pool.free.back());
    pool.free.pop_back();
  }
}

AnswerBuffer::~AnswerBuffer() {
  // An oversized buffer is freed instead of pooled. Otherwise clear() empties the string, in
  // practice keeping its capacity, which is what makes pooling worthwhile.
  if (buf_.capacity() > kMaxPooledCapacity) return;
  buf_.clear();
  BufferPool& pool = AnswerBuffers();
  std::lock_guard lock(pool.mu);
  if (pool.free.size() < kPooledBuffers) pool.free.push_back(std::move(buf_));
}

void AppendLine(std::string& out, int depth, std::string_view text) {
  out.append(static_cast<size_t>(depth), '\t');
  out.append(text);
  out.push_back('\n');
}

void AppendLocalMinute(std::string& out, std::chrono::system_clock::time_point t, char dateSep) {
  // floor rounds towards the past, so half a second before 1970 becomes -1 and not 0, which would
  // show the next minute.
  const std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) return;
  const int year = tm.tm_year + 1900;
  // The digit code below has room for exactly four year digits.
  if (year < 0 || year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04d}{}{:02d}{}{:02d} {:02d}:{:02d}", year, dateSep,
                   tm.tm_mon + 1, dateSep, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return;
  }
  // Once per item of a listing: digits by hand.
  auto two = [](char* p, int v) {
    // Needs a value from 0 to 99: 37 gives '3' and '7'.
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  // Exactly the 16 characters of "2024-03-05 09:07", without a terminator, hence the explicit
  // length in the append.
  char buf[16];
  two(buf, year / 100);
  two(buf + 2, year % 100);
  buf[4] = dateSep;
  two(buf + 5, tm.tm_mon + 1);
  buf[7] = dateSep;
  two(buf + 8, tm.tm_mday);
  buf[10] = ' ';
  two(buf + 11, tm.tm_hour);
  buf[13] = ':';
  two(buf + 14, tm.tm_min);
  out.append(buf, 16);
}

std::string FormatLocalMinute(std::chrono::system_clock::time_point t, char dateSep) {
  std::string out;
  AppendLocalMinute(out, t, dateSep);
  return out;
}

std::string FileURL(std::string_view rootName, int64_t rootIdx, std::string_view relPath) {
  return fmt::format("/images/{}/{}/{}", escapeURLPath(rootName), rootIdx, escapeURLPath(relPath));
}

std::string_view SortLabel(std::string_view sortBy, bool fileTable) {
  for (const SortLabelRow& row : kSortLabels) {
    if (row.key == sortBy && (fileTable || !row.fileTableOnly)) return row.label;
  }
  return {};
}

std::string NoSelectionHTML(std::string_view message) {
  return fmt::format("<div class=\"no-selection\">{}</div>", message);
}

void ItemMarkup::AppendTo(std::string& out, const std::string_view* values) const {
  // `at` is where the text not yet copied begins. With the text "ab" and a hole at 1, this appends
  // "a", the value, then "b" after the loop.
  size_t at = 0;
  for (const Piece& p : pieces_) {
    out.append(text_, at, p.textEnd - at);
    out.append(values[p.slot]);
    at = p.textEnd;
  }
  out.append(text_, at, std::string::npos);
}

}  // namespace vuzel
