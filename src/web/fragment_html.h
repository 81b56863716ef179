// Pieces shared by the HTML fragments of the browsing views: indented lines, dates in local time,
// file URLs and sort labels.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuzel {

// Appends `depth` tabs, `text` and a line feed: each piece of a fragment is one such line.
void AppendLine(std::string& out, int depth, std::string_view text);

// "2024/03/05 09:07" (grid, dateSep '/') or "2024-03-05 09:07" (table, dateSep '-'), local time.
std::string FormatLocalMinute(std::chrono::system_clock::time_point t, char dateSep);
void AppendLocalMinute(std::string& out, std::chrono::system_clock::time_point t, char dateSep);

// "/images/ROOT/IDX/REL" with the root name and the relative path URL-path-escaped.
std::string FileURL(std::string_view rootName, int64_t rootIdx, std::string_view relPath);

// The label of a sort key in the statistics line; empty for a key without one. Size keys have a
// label only in the file table.
std::string_view SortLabel(std::string_view sortBy, bool fileTable);

// The fragment shown instead of a listing.
std::string NoSelectionHTML(std::string_view message);

// Room for a listing's answer, lent from a small shared pool and given back when it goes: an
// answer of megabytes would otherwise be mapped afresh, and page-faulted in, on every request.
class AnswerBuffer {
 public:
  AnswerBuffer();
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  std::string& str() { return buf_; }

 private:
  std::string buf_;
};

// Markup repeated for every item of a listing (an image card, a file row): laid out once per
// answer as text with numbered holes, then appended per item with the holes filled, one append per
// piece. Everything that is the same for all items of an answer belongs in the text.
class ItemMarkup {
 public:
  ItemMarkup& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  ItemMarkup& Indent(int depth) {
    text_.append(static_cast<size_t>(depth), '\t');
    return *this;
  }
  // A place for the item's value number `slot`.
  ItemMarkup& Hole(size_t slot) {
    pieces_.push_back(Piece{text_.size(), slot});
    return *this;
  }
  // Appends the markup with every hole filled from `values`, indexed by slot.
  void AppendTo(std::string& out, const std::string_view* values) const;
  // The bytes of one item apart from its values.
  size_t FixedSize() const { return text_.size(); }

 private:
  struct Piece {
    size_t textEnd;  // the text before the hole ends here
    size_t slot;
  };
  std::string text_;
  std::vector<Piece> pieces_;
};

}  // namespace vuzel
