#include "media/plan9_palette.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vuzel {

namespace {

// Plan 9's rgbv map: for each of 4 red, 4 green, 4 blue levels and 4 "value" steps, one colour;
// the all-zero chroma entries form a 16-step grey ramp.
std::array<PaletteColor, 256> makePlan9() {
  std::array<PaletteColor, 256> pal{};
  for (int r = 0, i = 0; r != 4; ++r) {
    for (int v = 0; v != 4; ++v, i += 16) {
      for (int g = 0, j = v - r; g != 4; ++g) {
        for (int b = 0; b != 4; ++b, ++j) {
          const int den = std::max({r, g, b});
          PaletteColor c{};
          if (den == 0) {
            c = {uint8_t(0x11 * v), uint8_t(0x11 * v), uint8_t(0x11 * v)};
          } else {
            const int num = 17 * (4 * den + v);
            c = {uint8_t(r * num / den), uint8_t(g * num / den), uint8_t(b * num / den)};
          }
          pal[size_t(i + (j & 0x0f))] = c;
        }
      }
    }
  }
  return pal;
}

// Nearest-colour search through a grid of 32 cells per channel: each cell lists the palette
// entries that can be nearest to some point inside it (those whose least distance to the cell is
// within the smallest greatest distance of any entry), in index order so ties resolve as a full
// scan would.
class NearestGrid {
 public:
  static constexpr int kShift = 3;
  static constexpr int kCells = 256 >> kShift;

  explicit NearestGrid(const std::array<PaletteColor, 256>& pal) : pal_(pal) {
    offsets_.reserve(kCells * kCells * kCells + 1);
    for (int cr = 0; cr < kCells; ++cr) {
      for (int cg = 0; cg < kCells; ++cg) {
        for (int cb = 0; cb < kCells; ++cb) addCell(cr, cg, cb);
      }
    }
    offsets_.push_back(uint32_t(entries_.size()));
  }

  uint8_t Nearest(int r, int g, int b) const {
    const size_t cell =
        (size_t(r >> kShift) * kCells + size_t(g >> kShift)) * kCells + size_t(b >> kShift);
    int best = 0;
    int bestSum = std::numeric_limits<int>::max();
    for (uint32_t k = offsets_[cell]; k < offsets_[cell + 1]; ++k) {
      const PaletteColor& p = pal_[entries_[k]];
      const int dr = r - p.R, dg = g - p.G, db = b - p.B;
      const int sum = dr * dr + dg * dg + db * db;
      if (sum < bestSum) {
        bestSum = sum;
        best = entries_[k];
      }
    }
    return uint8_t(best);
  }

 private:
  static int minDist(int v, int lo, int hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; }
  static int maxDist(int v, int lo, int hi) { return std::max(std::abs(v - lo), std::abs(v - hi)); }

  void addCell(int cr, int cg, int cb) {
    const int lo[3] = {cr << kShift, cg << kShift, cb << kShift};
    const int hi[3] = {lo[0] + (1 << kShift) - 1, lo[1] + (1 << kShift) - 1,
                       lo[2] + (1 << kShift) - 1};
    int bound = std::numeric_limits<int>::max();
    std::array<int, 256> least{};
    for (size_t i = 0; i < pal_.size(); ++i) {
      const int v[3] = {pal_[i].R, pal_[i].G, pal_[i].B};
      int mn = 0, mx = 0;
      for (int c = 0; c < 3; ++c) {
        const int a = minDist(v[c], lo[c], hi[c]);
        const int z = maxDist(v[c], lo[c], hi[c]);
        mn += a * a;
        mx += z * z;
      }
      least[i] = mn;
      bound = std::min(bound, mx);
    }
    offsets_.push_back(uint32_t(entries_.size()));
    for (size_t i = 0; i < pal_.size(); ++i) {
      if (least[i] <= bound) entries_.push_back(uint8_t(i));
    }
  }

  const std::array<PaletteColor, 256>& pal_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> entries_;
};

const NearestGrid& grid() {
  static const NearestGrid g(Plan9Palette());
  return g;
}

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

const std::array<PaletteColor, 256>& Plan9Palette() {
  static const std::array<PaletteColor, 256> pal = makePlan9();
  return pal;
}

uint8_t NearestPlan9Index(int r, int g, int b) {
  return grid().Nearest(clamp255(r), clamp255(g), clamp255(b));
}

Status DitherToPlan9(const Image& img, const std::function<Status(const uint8_t* indices)>& row) {
  const NearestGrid& nearest = grid();
  const auto& pal = Plan9Palette();
  const size_t w = size_t(img.Width());
  // Errors, scaled by 16, for the current and the next row; two spare columns at each end keep
  // the edges free of special cases.
  std::vector<int> curr((w + 2) * 3, 0), next((w + 2) * 3, 0);
  std::vector<uint8_t> indices(w);
  for (int y = 0; y < img.Height(); ++y) {
    const uint8_t* src = img.Row(y);
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = src + x * 4;
      const int a = p[3];
      int e[3];
      for (int c = 0; c < 3; ++c) {
        const int v = a == 255 ? p[c] : (p[c] * a + 127) / 255;
        e[c] = clamp255(v + curr[(x + 1) * 3 + size_t(c)] / 16);
      }
      const uint8_t idx = nearest.Nearest(e[0], e[1], e[2]);
      indices[x] = idx;
      const int q[3] = {pal[idx].R, pal[idx].G, pal[idx].B};
      for (int c = 0; c < 3; ++c) {
        const int err = e[c] - q[c];
        next[x * 3 + size_t(c)] += err * 3;
        next[(x + 1) * 3 + size_t(c)] += err * 5;
        next[(x + 2) * 3 + size_t(c)] += err * 1;
        curr[(x + 2) * 3 + size_t(c)] += err * 7;
      }
    }
    if (Status s = row(indices.data()); !s) return s;
    std::swap(curr, next);
    std::fill(next.begin(), next.end(), 0);
  }
  return Ok();
}

}  // namespace vuzel
