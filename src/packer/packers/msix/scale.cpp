/*
 * Resamples an RGBA image to a square in two passes, first along the rows and then along the
 * columns, with weights that filterTaps computes once per axis. Colors are multiplied by alpha
 * before the passes and divided by it afterwards. Width and height are scaled independently, so an
 * image that is not square is stretched.
 */
#include "packer/packers/msix/scale.h"

#include <algorithm>
#include <cmath>

namespace qh::packer::msix {
namespace {

struct Tap {
  int index;
  float weight;
};

// For each output position, the input positions and weights of a triangle
// filter stretched to the scale factor when shrinking.
std::vector<std::vector<Tap>> filterTaps(int inSize, int outSize) {
  double scale = static_cast<double>(inSize) / outSize;
  // Shrinking 4 pixels to 2 gives scale and support 2. Output 0 is centered at 0.5 and takes
  // inputs -1 to 2 with weights 0.25, 0.75, 0.75 and 0.25, which become 0.125, 0.375, 0.375 and
  // 0.125 after division by their total of 2.
  double support = std::max(1.0, scale);
  std::vector<std::vector<Tap>> taps(outSize);
  for (int o = 0; o < outSize; o++) {
    double center = (o + 0.5) * scale - 0.5;
    int first = static_cast<int>(std::floor(center - support));
    int last = static_cast<int>(std::ceil(center + support));
    double total = 0;
    for (int i = first; i <= last; i++) {
      double w = 1.0 - std::fabs(i - center) / support;
      if (w <= 0) continue;
      // Positions beyond the border repeat the edge pixel, so one index can occur in several taps.
      int clamped = std::clamp(i, 0, inSize - 1);
      taps[o].push_back({clamped, static_cast<float>(w)});
      total += w;
    }
    // Weights that did not add up to 1 would brighten or darken the result.
    for (Tap& t : taps[o]) t.weight = static_cast<float>(t.weight / total);
  }
  return taps;
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbaImage scaleImage(const RgbaImage& in, int size) {
  // Premultiplied floats, then rows, then columns.
  std::vector<float> src(in.pixels.size());
  // Color is scaled by alpha as a fraction, while alpha itself keeps its 0 to 255 range.
  for (size_t p = 0; p < in.pixels.size(); p += 4) {
    float a = in.pixels[p + 3] / 255.0f;
    for (int c = 0; c < 3; c++) src[p + c] = in.pixels[p + c] * a;
    src[p + 3] = in.pixels[p + 3];
  }
  auto xTaps = filterTaps(in.width, size);
  auto yTaps = filterTaps(in.height, size);
  // The intermediate image already has the new width but still the old height.
  std::vector<float> rows(static_cast<size_t>(size) * in.height * 4, 0);
  for (int y = 0; y < in.height; y++) {
    for (int x = 0; x < size; x++) {
      float* out = &rows[(static_cast<size_t>(y) * size + x) * 4];
      for (const Tap& t : xTaps[x]) {
        const float* s = &src[(static_cast<size_t>(y) * in.width + t.index) * 4];
        for (int c = 0; c < 4; c++) out[c] += s[c] * t.weight;
      }
    }
  }
  RgbaImage result;
  result.width = result.height = size;
  result.pixels.resize(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      float px[4] = {0, 0, 0, 0};
      for (const Tap& t : yTaps[y]) {
        const float* s = &rows[(static_cast<size_t>(t.index) * size + x) * 4];
        for (int c = 0; c < 4; c++) px[c] += s[c] * t.weight;
      }
      uint8_t* out = &result.pixels[(static_cast<size_t>(y) * size + x) * 4];
      float alpha = px[3];
      // This undoes the premultiplication; a fully transparent pixel gets zero color instead of a
      // division by zero.
      for (int c = 0; c < 3; c++) out[c] = alpha > 0 ? toByte(px[c] / (alpha / 255.0f)) : 0;
      out[3] = toByte(alpha);
    }
  }
  return result;
}

}  // namespace qh::packer::msix
