#include "packer/launcher/builtin_icon.h"

#include <algorithm>
#include <cstdint>

namespace qh::packer {
namespace {

// The drawing works in eighths of a pixel with integers only, so the bytes
// never depend on the compiler's floating point.
constexpr int64_t kUnit = 8;
constexpr int kSamples = 4;  // per axis, 16 per pixel

bool insideRoundedSquare(int64_t x, int64_t y) {
  constexpr int64_t lo = 8 * kUnit, hi = 120 * kUnit, radius = 26 * kUnit;
  int64_t dx = std::max<int64_t>({lo + radius - x, 0, x - (hi - radius)});
  int64_t dy = std::max<int64_t>({lo + radius - y, 0, y - (hi - radius)});
  return x >= lo && x <= hi && y >= lo && y <= hi && dx * dx + dy * dy <= radius * radius;
}

// A ring with a slanted tail: a "Q" for quillhaven.
bool insideMark(int64_t x, int64_t y) {
  constexpr int64_t cx = 62 * kUnit, cy = 60 * kUnit, outer = 34 * kUnit, inner = 23 * kUnit;
  int64_t ddx = x - cx, ddy = y - cy, d2 = ddx * ddx + ddy * ddy;
  if (d2 >= inner * inner && d2 <= outer * outer) return true;
  constexpr int64_t ax = 74 * kUnit, ay = 74 * kUnit, bx = 100 * kUnit, by = 100 * kUnit, half = 6 * kUnit;
  int64_t vx = bx - ax, vy = by - ay, px = x - ax, py = y - ay;
  int64_t along = px * vx + py * vy, length2 = vx * vx + vy * vy, cross = px * vy - py * vx;
  return along >= 0 && along <= length2 && cross * cross <= half * half * length2;
}

struct Pixel {
  uint8_t b, g, r, a;
};

Pixel drawPixel(int px, int py) {
  int square = 0, mark = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      int64_t x = px * kUnit + 1 + 2 * sx, y = py * kUnit + 1 + 2 * sy;
      if (!insideRoundedSquare(x, y)) continue;
      ++square;
      if (insideMark(x, y)) ++mark;
    }
  }
  if (square == 0) return {0, 0, 0, 0};
  // A vertical gradient from a light to a deep blue, the mark in white.
  int r = 60 - 28 * py / 127, g = 110 - 44 * py / 127, b = 205 - 55 * py / 127;
  auto blend = [&](int base) { return static_cast<uint8_t>((base * (square - mark) + 255 * mark) / square); };
  return {blend(b), blend(g), blend(r), static_cast<uint8_t>(square * 255 / (kSamples * kSamples))};
}

void putLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string buildIcon() {
  constexpr uint32_t size = kBuiltinIconSize;
  constexpr uint32_t xorBytes = size * size * 4, andBytes = size * (size / 8);
  constexpr uint32_t imageBytes = 40 + xorBytes + andBytes;
  std::string out;
  out.reserve(kBuiltinIconFileSize);
  putLE(out, 0, 2);  // ICONDIR: reserved, type 1 (icon), one image
  putLE(out, 1, 2);
  putLE(out, 1, 2);
  out.push_back(static_cast<char>(size));  // ICONDIRENTRY
  out.push_back(static_cast<char>(size));
  out.push_back(0);  // colours in palette
  out.push_back(0);  // reserved
  putLE(out, 1, 2);  // planes
  putLE(out, 32, 2);
  putLE(out, imageBytes, 4);
  putLE(out, 22, 4);
  putLE(out, 40, 4);  // BITMAPINFOHEADER; the height counts the AND mask too
  putLE(out, size, 4);
  putLE(out, size * 2, 4);
  putLE(out, 1, 2);
  putLE(out, 32, 2);
  putLE(out, 0, 4);  // BI_RGB
  putLE(out, xorBytes + andBytes, 4);
  for (int i = 0; i < 4; ++i) putLE(out, 0, 4);

  std::string mask(andBytes, '\0');
  for (uint32_t row = 0; row < size; ++row) {  // bottom-up
    int py = static_cast<int>(size - 1 - row);
    for (uint32_t px = 0; px < size; ++px) {
      Pixel p = drawPixel(static_cast<int>(px), py);
      out.append({static_cast<char>(p.b), static_cast<char>(p.g), static_cast<char>(p.r), static_cast<char>(p.a)});
      if (p.a == 0) mask[row * (size / 8) + px / 8] |= static_cast<char>(0x80 >> (px % 8));
    }
  }
  out += mask;
  return out;
}

}  // namespace

const std::string& builtinIconBytes() {
  static const std::string bytes = buildIcon();
  return bytes;
}

}  // namespace qh::packer
