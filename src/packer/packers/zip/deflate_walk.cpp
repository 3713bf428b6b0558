#include "packer/packers/zip/deflate_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace qh::packer::zip {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLengthSymbols = 29;  // 257 .. 285
constexpr unsigned kDistanceSymbols = 30;

constexpr std::array<uint8_t, kLengthSymbols> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, kDistanceSymbols> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code length code's lengths are given in.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bits of the stream, least significant first, with zeros past its end.
class BitReader {
 public:
  BitReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  // At least 56 bits ready (56 to 63).
  void refill() {
    if (next_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      bits_ |= word << held_;  // the stream's bytes are in little-endian order
      next_ += (63 - held_) / 8;
      held_ |= 56;
      return;
    }
    while (held_ < 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      bits_ |= byte << held_;
      held_ += 8;
      ++next_;
    }
  }
  uint32_t peek(unsigned n) const { return masked((uint32_t{1} << n) - 1); }
  uint32_t masked(uint32_t mask) const { return static_cast<uint32_t>(bits_) & mask; }
  void skip(unsigned n) {
    bits_ >>= n;
    held_ -= n;
  }
  uint32_t take(unsigned n) {
    const uint32_t value = peek(n);
    skip(n);
    return value;
  }
  // The bits taken so far.
  uint64_t position() const { return uint64_t{next_} * 8 - held_; }
  // Whether more was taken than the stream holds; checked at each code,
  // as the zeros past the end could be read for ever.
  bool overrun() const { return position() > uint64_t{size_} * 8; }
  // Moves on to byte, which is at most size.
  void seekByte(size_t byte) {
    next_ = byte;
    bits_ = 0;
    held_ = 0;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t next_ = 0;  // the next byte to load
  uint64_t bits_ = 0;
  unsigned held_ = 0;  // the bits loaded and not taken
};

// A code's table: indexed by the next bits of the stream, each entry the
// bits its code takes with its extra bits (bits 0-7), what it stands for
// (bits 8-9) and its symbol (from bit 16); 0 where no code lies.
class CodeTable {
 public:
  enum Kind : uint32_t { kLiteral = 1 << 8, kLength = 2 << 8, kEnd = 3 << 8 };

  // From the code length of each symbol; entryOf(symbol, length) gives the
  // entry's low bits, 0 for a symbol that must not occur. False for
  // lengths that use a bit pattern twice.
  template <typename EntryOf>
  bool build(const uint8_t* lengths, size_t count, EntryOf entryOf) {
    std::array<unsigned, kMaxCodeBits + 1> perLength{};
    for (size_t s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    unsigned bits = 0;  // of the longest code
    int left = 1;
    std::array<uint32_t, kMaxCodeBits + 2> nextCode{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      if (perLength[len]) bits = len;
      left = left * 2 - static_cast<int>(perLength[len]);
      if (left < 0) return false;
      nextCode[len + 1] = (nextCode[len] + perLength[len]) << 1;
    }
    entries_.assign(size_t{1} << bits, 0);
    mask_ = (uint32_t{1} << bits) - 1;
    for (size_t s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = nextCode[len]++;
      uint32_t reversed = 0;  // codes are stored from their first bit on
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      const uint32_t low = entryOf(s, len);
      const uint32_t entry = low == 0 ? 0 : low | static_cast<uint32_t>(s) << 16;
      for (size_t i = reversed; i < entries_.size(); i += size_t{1} << len) entries_[i] = entry;
    }
    return true;
  }
  // The entry of the code the stream goes on with.
  uint32_t next(const BitReader& in) const { return entries_[in.masked(mask_)]; }

 private:
  std::vector<uint32_t> entries_;
  uint32_t mask_ = 0;  // of as many bits as the longest code has
};

uint32_t literalEntry(size_t symbol, unsigned len) {
  if (symbol < 256) return CodeTable::kLiteral | len;
  if (symbol == 256) return CodeTable::kEnd | len;
  if (symbol - 257 >= kLengthSymbols) return 0;
  return CodeTable::kLength | (len + kLengthExtraBits[symbol - 257]);
}

uint32_t distanceEntry(size_t symbol, unsigned len) {
  return symbol < kDistanceSymbols ? len + kDistanceExtraBits[symbol] : 0;
}

uint32_t plainEntry(size_t, unsigned len) { return len; }

struct FixedCodes {
  FixedCodes() {
    std::array<uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    literals.build(lengths.data(), lengths.size(), literalEntry);
    std::array<uint8_t, 32> distanceLengths{};
    distanceLengths.fill(5);
    distances.build(distanceLengths.data(), distanceLengths.size(), distanceEntry);
  }
  CodeTable literals, distances;
};

Error failed() { return newError("deflate failed"); }

uint32_t kindOf(uint32_t entry) { return entry & 0x300; }

// Walks the codes of one block up to its end code.
Error walkCodes(BitReader& in, const CodeTable& literals, const CodeTable& distances) {
  for (;;) {
    // Three literal codes take at most 45 of the bits refilled; a length
    // code with its extra bits, then a distance code with its own, 48.
    in.refill();
    if (in.overrun()) return failed();
    uint32_t entry = literals.next(in);
    if (kindOf(entry) == CodeTable::kLiteral) {
      for (int taken = 0; taken < 3 && kindOf(entry) == CodeTable::kLiteral; ++taken) {
        in.skip(entry & 0xFF);
        entry = literals.next(in);
      }
      continue;
    }
    if (entry == 0) return failed();
    in.skip(entry & 0xFF);
    if (kindOf(entry) == CodeTable::kEnd) return Error();
    const uint32_t distance = distances.next(in);
    if (distance == 0) return failed();
    in.skip(distance & 0xFF);
  }
}

// The codes of a block that brings its own, read from its header.
Error readCodes(BitReader& in, CodeTable& literals, CodeTable& distances) {
  in.refill();
  const unsigned literalCount = in.take(5) + 257;
  const unsigned distanceCount = in.take(5) + 1;
  const unsigned lengthCodeCount = in.take(4) + 4;
  if (literalCount > 286 || distanceCount > kDistanceSymbols) return failed();
  std::array<uint8_t, kCodeLengthOrder.size()> lengthCodeLengths{};
  for (unsigned i = 0; i < lengthCodeCount; ++i) {
    in.refill();
    lengthCodeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  }
  CodeTable lengthCode;
  if (!lengthCode.build(lengthCodeLengths.data(), lengthCodeLengths.size(), plainEntry)) return failed();
  std::array<uint8_t, 286 + kDistanceSymbols> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    in.refill();
    if (in.overrun()) return failed();
    const uint32_t entry = lengthCode.next(in);
    if (entry == 0) return failed();
    in.skip(entry & 0xFF);
    const uint32_t symbol = entry >> 16;
    uint8_t length = static_cast<uint8_t>(symbol);
    unsigned repeat = 1;
    if (symbol == 16) {
      if (i == 0) return failed();
      length = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      length = 0;
      repeat = 3 + in.take(3);
    } else if (symbol == 18) {
      length = 0;
      repeat = 11 + in.take(7);
    }
    if (i + repeat > total) return failed();
    std::fill_n(lengths.begin() + i, repeat, length);
    i += repeat;
  }
  if (lengths[256] == 0) return failed();
  if (!literals.build(lengths.data(), literalCount, literalEntry)) return failed();
  if (!distances.build(lengths.data() + literalCount, distanceCount, distanceEntry)) return failed();
  return Error();
}

// Steps over a stored block, from its header's last bit on.
Error skipStored(BitReader& in, size_t size) {
  in.refill();
  in.skip(static_cast<unsigned>((8 - in.position() % 8) % 8));
  const uint32_t length = in.take(16);
  const uint32_t complement = in.take(16);
  if (length != (~complement & 0xFFFF)) return failed();
  const uint64_t end = in.position() / 8 + length;
  if (end > size) return failed();
  in.seekByte(static_cast<size_t>(end));
  return Error();
}

}  // namespace

Result<DeflateBlocks> walkDeflate(const unsigned char* data, size_t size) {
  static const FixedCodes fixed;
  BitReader in(data, size);
  CodeTable literals, distances;
  for (;;) {
    in.refill();
    const uint64_t header = in.position();
    const bool final = in.take(1) != 0;
    const uint32_t type = in.take(2);
    Error err;
    if (type == 0) {
      err = skipStored(in, size);
    } else if (type == 1) {
      err = walkCodes(in, fixed.literals, fixed.distances);
    } else if (type == 2) {
      err = readCodes(in, literals, distances);
      if (!err) err = walkCodes(in, literals, distances);
    } else {
      err = failed();
    }
    if (err) return err;
    if (in.overrun()) return failed();
    if (final) return DeflateBlocks{header, in.position()};
  }
}

}  // namespace qh::packer::zip
