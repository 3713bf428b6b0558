#pragma once
// Little-endian field access for the PE editor. Readers take a position that
// the caller has already checked against the buffer's size.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::pe {

// True when [offset, offset + length) lies inside a buffer of the given size;
// computed in 64 bits so that no operand can wrap.
inline bool inBounds(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

inline uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

inline uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

inline void append16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

inline void append32(std::string& b, uint32_t v) {
  append16(b, static_cast<uint16_t>(v & 0xFFFF));
  append16(b, static_cast<uint16_t>(v >> 16));
}

// Zero bytes up to the next multiple of alignment (a power of two).
inline void padTo(std::string& b, size_t alignment) { b.resize((b.size() + alignment - 1) & ~(alignment - 1), '\0'); }

inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace qh::pe
