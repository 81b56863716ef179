/*
 * Converts between time_t and the text of HTTP dates, in UTC. Parsing tries three layouts in turn;
 * each drives a Scanner through the text as a chain of && steps, so the first step that fails ends
 * the attempt with nullopt. The numbers collected in Fields then go to Finish, which checks their
 * ranges and computes the seconds by plain arithmetic. Writing goes the other way, through
 * gmtime_r and fixed-width appends.
 */
#include "http/http_date.h"
#include "base/strings.h"

#include <array>
#include <cstdint>

namespace vuzel::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, so a leap day falls at the
  // end of the shifted year. For 2006-01-02 the values are y = 2005, era = 5, yoe = 5, doy = 307
  // and doe = 2133, which gives 5 * 146097 + 2133 - 719468 = 13150 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month indexes the table unchecked and has to be 1 to 12, so Finish tests it before calling
// this.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return kDays[month - 1];
}

// Writes exactly two digits, so v has to be 0 to 99; 7 becomes "07".
void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text with the matching rules of layout-based time parsing.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }

  // A run of spaces in the layout matches any run of spaces in the text.
  bool Space() {
    // At the end of the text this succeeds without a space; before any other character at least
    // one space is needed.
    if (!s_.empty() && s_[0] != ' ') return false;
    while (!s_.empty() && s_[0] == ' ') s_.remove_prefix(1);
    return true;
  }
  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // One or two digits, or exactly two when `fixed`.
  bool Num(bool fixed, int& v) {
    if (s_.empty() || !IsDigit(s_[0])) return false;
    if (s_.size() < 2 || !IsDigit(s_[1])) {
      if (fixed) return false;
      v = s_[0] - '0';
      s_.remove_prefix(1);
      return true;
    }
    v = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    return true;
  }
  bool Digits(size_t n, int& v) {
    if (s_.size() < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!IsDigit(s_[i])) return false;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return true;
  }
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (s_.size() >= names[i].size() && EqualFoldASCII(s_.substr(0, names[i].size()), names[i])) {
        index = static_cast<int>(i);
        s_.remove_prefix(names[i].size());
        return true;
      }
    }
    return false;
  }
  // A zone abbreviation: GMT, UTC or three to five letters; all are read as UTC.
  bool Zone() {
    size_t n = 0;
    while (n < s_.size() && ((s_[n] >= 'A' && s_[n] <= 'Z') || (s_[n] >= 'a' && s_[n] <= 'z'))) {
      ++n;
    }
    if (n < 3 || n > 5) return false;
    s_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view s_;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
};

// The month is checked before the day because DaysIn indexes by it. No lower bound is tested for
// the clock fields, since Num yields only 0 to 99. A second of 60 is refused, and dates before
// 1970 come out negative.
std::optional<std::time_t> Finish(const Fields& f) {
  if (f.month < 1 || f.month > 12) return std::nullopt;
  if (f.day < 1 || f.day > DaysIn(f.month, f.year)) return std::nullopt;
  if (f.hour > 23 || f.min > 59 || f.sec > 59) return std::nullopt;
  int64_t days =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.min * 60 + f.sec);
}

bool Clock(Scanner& s, Fields& f) {
  return s.Num(false, f.hour) && s.Literal(":") && s.Num(true, f.min) && s.Literal(":") &&
         s.Num(true, f.sec);
}

std::optional<std::time_t> ParseFixdate(std::string_view text) {
  Scanner s(text);
  Fields f;
  int wd = 0, mon = 0;
  // The weekday must be one of the names but isn't compared with the date. The final s.done()
  // refuses trailing text.
  if (!(s.Name(kShortDays, wd) && s.Literal(",") && s.Space() && s.Num(true, f.day) && s.Space() &&
        s.Name(kMonths, mon) && s.Space() && s.Digits(4, f.year) && s.Space() && Clock(s, f) &&
        s.Space() && s.Literal("GMT") && s.done())) {
    return std::nullopt;
  }
  f.month = mon + 1;
  return Finish(f);
}

std::optional<std::time_t> ParseRFC850(std::string_view text) {
  Scanner s(text);
  Fields f;
  int wd = 0, mon = 0, yy = 0;
  if (!(s.Name(kLongDays, wd) && s.Literal(",") && s.Space() && s.Num(true, f.day) &&
        s.Literal("-") && s.Name(kMonths, mon) && s.Literal("-") && s.Digits(2, yy) && s.Space() &&
        Clock(s, f) && s.Space() && s.Zone() && s.done())) {
    return std::nullopt;
  }
  f.month = mon + 1;
  // Two-digit years pivot at 69: 69 becomes 1969 and 68 becomes 2068.
  f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  return Finish(f);
}

std::optional<std::time_t> ParseAsctime(std::string_view text) {
  Scanner s(text);
  Fields f;
  int wd = 0, mon = 0;
  // The day may have one digit, and Space takes the double blank that pads it, as in "Jan  2".
  if (!(s.Name(kShortDays, wd) && s.Space() && s.Name(kMonths, mon) && s.Space() &&
        s.Num(false, f.day) && s.Space() && Clock(s, f) && s.Space() && s.Digits(4, f.year) &&
        s.done())) {
    return std::nullopt;
  }
  f.month = mon + 1;
  return Finish(f);
}

}  // namespace

void AppendHTTPDate(std::string& out, std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  out += kShortDays[static_cast<size_t>(tm.tm_wday)];
  out += ", ";
  Append2(out, tm.tm_mday);
  out += ' ';
  out += kMonths[static_cast<size_t>(tm.tm_mon)];
  out += ' ';
  int year = tm.tm_year + 1900;
  // Splits the year into two pairs: 2006 is written as 20 and 06.
  Append2(out, year / 100 % 100);
  Append2(out, year % 100);
  out += ' ';
  Append2(out, tm.tm_hour);
  out += ':';
  Append2(out, tm.tm_min);
  out += ':';
  Append2(out, tm.tm_sec);
  out += " GMT";
}

std::string FormatHTTPDate(std::time_t t) {
  std::string out;
  out.reserve(29);
  AppendHTTPDate(out, t);
  return out;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  // A long day name such as "Monday" gets past the first step of ParseFixdate as "Mon" and then
  // fails at the comma, so RFC 850 dates reach the second parser.
  if (auto t = ParseFixdate(text)) return t;
  if (auto t = ParseRFC850(text)) return t;
  return ParseAsctime(text);
}

}  // namespace vuzel::http
