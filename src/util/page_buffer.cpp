#include "util/page_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace qh::util {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
constexpr size_t kSmallest = size_t{64} << 10;

size_t roundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

char* mapPlain(size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<char*>(data);
}

// A mapping of size bytes that starts on a huge-page boundary: a huge page
// more is mapped, and what lies before the boundary and after the end is
// unmapped again.
char* mapAligned(size_t size) {
  const size_t mapped = size + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const size_t tail = start + mapped - (aligned + size);
  if (tail > 0) ::munmap(reinterpret_cast<char*>(aligned + size), tail);
  char* data = reinterpret_cast<char*>(aligned);
  // Advice only: where huge pages are off, the buffer works all the same.
  ::madvise(data, size, MADV_HUGEPAGE);
  return data;
}

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

bool PageBuffer::reserve(size_t size) {
  if (size <= capacity_) return true;
  if (size > SIZE_MAX / 2) return false;
  const size_t capacity = size < kHugePage ? std::max(kSmallest, std::bit_ceil(size)) : roundUp(size, kPage);
  char* data = capacity < kHugePage ? mapPlain(capacity) : mapAligned(capacity);
  if (data == nullptr) return false;
  release();
  data_ = data;
  capacity_ = capacity;
  return true;
}

void PageBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace qh::util
