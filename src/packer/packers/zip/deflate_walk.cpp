#include "packer/packers/zip/deflate_walk.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// A prefix code as its canonical form gives it: how many codes each length
// has and the symbols in code order. Decodes a code of any length bit by
// bit; the walk's tables leave only the rare long codes to it.
class CanonicalCode {
 public:
  // False for lengths that use a bit pattern twice.
  bool build(const uint8_t* lengths, size_t count) {
    perLength_.fill(0);
    for (size_t s = 0; s < count; ++s) ++perLength_[lengths[s]];
    perLength_[0] = 0;
    int left = 1;
    std::array<uint16_t, kMaxCodeBits + 2> firstIndex{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - perLength_[len];
      if (left < 0) return false;
      firstIndex[len + 1] = static_cast<uint16_t>(firstIndex[len] + perLength_[len]);
    }
    for (size_t s = 0; s < count; ++s) {
      if (lengths[s] != 0) symbols_[firstIndex[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
  }
  // The symbol of the code the stream goes on with, which is taken; -1
  // where no code lies.
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>(in.take(1));
      const int count = perLength_[len];
      if (code - first < count) return symbols_[static_cast<size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }
  // Calls each(symbol, length, code) for every symbol that has a code; the
  // code's bits are reversed, so that its first bit is bit 0.
  template <typename Each>
  void forEachCode(const uint8_t* lengths, size_t count, Each each) const {
    std::array<uint32_t, kMaxCodeBits + 2> nextCode{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) nextCode[len + 1] = (nextCode[len] + perLength_[len]) << 1;
    for (size_t s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = nextCode[len]++;
      uint32_t reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      each(s, len, reversed);
    }
  }

 private:
  std::array<uint16_t, kMaxCodeBits + 1> perLength_{};
  std::array<uint16_t, 288> symbols_{};
};

// The literal/length code of a block as one table, indexed by the stream's
// next kLookupBits: each entry stands for all the whole codes those bits
// begin with, as far as a run of literals goes and at most one length or
// end code after it. It gives the bits that run takes, with a length's
// extra bits (bits 0-7), and how the run ends (bits 8-9). An entry of 0
// leaves one code to the canonical decode: one longer than the table, or
// none at all.
class LiteralCodes {
 public:
  static constexpr unsigned kLookupBits = 11;
  enum Kind : uint32_t { kLiterals = 1 << 8, kLength = 2 << 8, kEnd = 3 << 8 };

  bool build(const uint8_t* lengths, size_t count) {
    if (!code_.build(lengths, count)) return false;
    // First the one code each index begins with, when it fits the table.
    std::array<uint16_t, kSize> symbolAt{}, lengthAt{};
    code_.forEachCode(lengths, count, [&](size_t symbol, unsigned len, uint32_t reversed) {
      for (size_t i = reversed; len <= kLookupBits && i < kSize; i += size_t{1} << len) {
        symbolAt[i] = static_cast<uint16_t>(symbol);
        lengthAt[i] = static_cast<uint16_t>(len);
      }
    });
    for (size_t i = 0; i < kSize; ++i) entries_[i] = runAt(i, symbolAt, lengthAt);
    return true;
  }
  uint32_t next(const BitReader& in) const { return entries_[in.masked(kSize - 1)]; }
  const CanonicalCode& code() const { return code_; }

 private:
  static constexpr size_t kSize = size_t{1} << kLookupBits;

  static uint32_t runAt(size_t index, const std::array<uint16_t, kSize>& symbolAt,
                        const std::array<uint16_t, kSize>& lengthAt) {
    unsigned taken = 0;
    while (true) {
      const size_t at = index >> taken;
      const unsigned len = lengthAt[at];
      // A code is known only when all its bits are among the index's.
      if (len == 0 || len > kLookupBits - taken) break;
      const unsigned symbol = symbolAt[at];
      if (symbol == 256) return kEnd | (taken + len);
      if (symbol > 256) {
        if (symbol - 257 >= kLengthSymbols) break;
        return kLength | (taken + len + kLengthExtraBits[symbol - 257]);
      }
      taken += len;
    }
    return taken == 0 ? 0 : kLiterals | taken;
  }

  CanonicalCode code_;
  std::array<uint32_t, kSize> entries_{};
};

// The distance code of a block, indexed by the stream's next kLookupBits:
// each entry the bits its code takes with its extra bits, 0 where the
// canonical decode takes over.
class DistanceCodes {
 public:
  static constexpr unsigned kLookupBits = 10;

  bool build(const uint8_t* lengths, size_t count) {
    if (!code_.build(lengths, count)) return false;
    entries_.fill(0);
    code_.forEachCode(lengths, count, [&](size_t symbol, unsigned len, uint32_t reversed) {
      if (len > kLookupBits || symbol >= kDistanceSymbols) return;
      const auto entry = static_cast<uint8_t>(len + kDistanceExtraBits[symbol]);
      for (size_t i = reversed; i < kSize; i += size_t{1} << len) entries_[i] = entry;
    });
    return true;
  }
  uint32_t next(const BitReader& in) const { return entries_[in.masked(kSize - 1)]; }
  const CanonicalCode& code() const { return code_; }

 private:
  static constexpr size_t kSize = size_t{1} << kLookupBits;
  CanonicalCode code_;
  std::array<uint8_t, kSize> entries_{};
};

struct BlockCodes {
  LiteralCodes literals;
  DistanceCodes distances;
};

const BlockCodes& fixedCodes() {
  static const BlockCodes fixed = [] {
    BlockCodes codes;
    std::array<uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    codes.literals.build(lengths.data(), lengths.size());
    std::array<uint8_t, 32> distanceLengths{};
    distanceLengths.fill(5);
    codes.distances.build(distanceLengths.data(), distanceLengths.size());
    return codes;
  }();
  return fixed;
}

Error failed() { return newError("deflate failed"); }

// Takes a distance code with its extra bits.
inline bool skipDistance(BitReader& in, const DistanceCodes& distances) {
  if (const uint32_t entry = distances.next(in)) {
    in.skip(entry);
    return true;
  }
  const int symbol = distances.code().decode(in);
  if (symbol < 0 || symbol >= static_cast<int>(kDistanceSymbols)) return false;
  in.skip(kDistanceExtraBits[static_cast<size_t>(symbol)]);
  return true;
}

// One literal/length code the table leaves to the canonical decode, with
// what follows a length; whether the block ends with it in ended.
bool walkLongCode(BitReader& in, const BlockCodes& codes, bool& ended) {
  const int symbol = codes.literals.code().decode(in);
  if (symbol < 0) return false;
  if (symbol < 256) return true;
  ended = symbol == 256;
  if (ended) return true;
  if (symbol - 257 >= static_cast<int>(kLengthSymbols)) return false;
  in.skip(kLengthExtraBits[static_cast<size_t>(symbol - 257)]);
  return skipDistance(in, codes.distances);
}

// Walks the codes of one block up to its end code.
Error walkCodesWith(BitReader& in, const BlockCodes& codes) {
  in.refill();
  uint32_t entry = codes.literals.next(in);
  for (;;) {
    // An entry takes at most 16 of the bits refilled; a distance code with
    // its extra bits, 28 more; a long code, with what follows it, 48.
    if (in.overrun()) return failed();
    if (entry == 0) {
      bool ended = false;
      if (!walkLongCode(in, codes, ended)) return failed();
      if (ended) return Error();
      in.refill();
      entry = codes.literals.next(in);
      continue;
    }
    in.skip(entry & 0xFF);
    const uint32_t kind = entry & 0x300;
    if (kind == LiteralCodes::kEnd) return Error();
    const uint32_t distance = codes.distances.next(in);
    const bool length = kind == LiteralCodes::kLength;
    if (length & (distance == 0)) {
      if (!skipDistance(in, codes.distances)) return failed();
    } else {
      in.skip(length ? distance : 0);
    }
    // At least 12 bits are left, enough for the next entry, which so need
    // not wait for the refill.
    entry = codes.literals.next(in);
    in.refill();
  }
}

// The same on a copy of the reader, which the compiler can keep in
// registers where the reader itself goes back to memory at every step.
Error walkCodes(BitReader& reader, const BlockCodes& codes) {
  BitReader in = reader;
  Error err = walkCodesWith(in, codes);
  reader = in;
  return err;
}

// The code length code of a dynamic block's header, indexed by its next
// seven bits (its longest code): each entry the code's length (bits 0-7)
// and symbol (from bit 8), 0 where no code lies.
class LengthCodes {
 public:
  bool build(const uint8_t* lengths, size_t count) {
    if (!code_.build(lengths, count)) return false;
    entries_.fill(0);
    code_.forEachCode(lengths, count, [&](size_t symbol, unsigned len, uint32_t reversed) {
      for (size_t i = reversed; i < entries_.size(); i += size_t{1} << len) {
        entries_[i] = static_cast<uint16_t>(len | symbol << 8);
      }
    });
    return true;
  }
  uint32_t next(const BitReader& in) const { return entries_[in.masked(entries_.size() - 1)]; }

 private:
  CanonicalCode code_;
  std::array<uint16_t, 128> entries_{};
};

// The codes of a block that brings its own, read from its header.
Error readCodes(BitReader& in, BlockCodes& codes) {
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
  LengthCodes lengthCode;
  if (!lengthCode.build(lengthCodeLengths.data(), lengthCodeLengths.size())) return failed();
  std::array<uint8_t, 286 + kDistanceSymbols> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    in.refill();
    if (in.overrun()) return failed();
    const uint32_t entry = lengthCode.next(in);
    if (entry == 0) return failed();
    in.skip(entry & 0xFF);
    const uint32_t symbol = entry >> 8;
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
  if (!codes.literals.build(lengths.data(), literalCount)) return failed();
  if (!codes.distances.build(lengths.data() + literalCount, distanceCount)) return failed();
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
  BitReader in(data, size);
  BlockCodes codes;
  for (;;) {
    in.refill();
    const uint64_t header = in.position();
    const bool final = in.take(1) != 0;
    const uint32_t type = in.take(2);
    Error err;
    if (type == 0) {
      err = skipStored(in, size);
    } else if (type == 1) {
      err = walkCodes(in, fixedCodes());
    } else if (type == 2) {
      err = readCodes(in, codes);
      if (!err) err = walkCodes(in, codes);
    } else {
      err = failed();
    }
    if (err) return err;
    if (in.overrun()) return failed();
    if (final) return DeflateBlocks{header, in.position()};
  }
}

}  // namespace qh::packer::zip
