/*
 * Decodes Base64 text, with or without a data URL header, in one pass: a table built at compile
 * time maps each byte to its sextet, and four sextets make three bytes.
 */
#include "media/data_url.h"

#include <array>

namespace vuzel {

namespace {

constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  // -1 marks bytes outside the alphabet, since 0 is the value of "A".
  for (auto& v : t) v = -1;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
  return t;
}

constexpr std::array<int8_t, 256> kTable = makeTable();

}  // namespace

Result<std::string> DecodeDataURL(std::string_view data) {
  if (const size_t comma = data.find(','); comma != std::string_view::npos) {
    data.remove_prefix(comma + 1);
  }
  std::string out;
  out.reserve(data.size() / 4 * 3);
  uint32_t group = 0;
  int filled = 0;   // sextets in the current group
  int padding = 0;  // "=" seen in the current group
  size_t pos = 0;
  for (const char ch : data) {
    ++pos;
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      // Padding completes a group of two or three sextets, and nothing may follow it.
      if (filled + padding < 2) return Errorf("illegal base64 data at input byte {}", pos - 1);
      ++padding;
      if (filled + padding > 4) return Errorf("illegal base64 data at input byte {}", pos - 1);
      continue;
    }
    const int8_t v = kTable[uint8_t(ch)];
    if (v < 0 || padding > 0) return Errorf("illegal base64 data at input byte {}", pos - 1);
    // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
    group = (group << 6) | uint32_t(v);
    if (++filled == 4) {
      out.push_back(char(group >> 16));
      out.push_back(char(group >> 8));
      out.push_back(char(group));
      group = 0;
      filled = 0;
    }
  }
  if (padding > 0) {
    if (filled + padding != 4) return Error("illegal base64 data at end of input");
    if (filled == 2) {
      // Two sextets hold 12 bits, and the lowest four are dropped: "TQ==" gives 19 and 16, joined
      // 1232, and 1232 >> 4 is 77, "M".
      out.push_back(char(group >> 4));
    } else {
      // Three sextets hold 18 bits: two bytes, with the lowest two bits dropped.
      out.push_back(char(group >> 10));
      out.push_back(char(group >> 2));
    }
  } else if (filled != 0) {
    return Error("illegal base64 data at end of input");
  }
  return out;
}

}  // namespace vuzel
