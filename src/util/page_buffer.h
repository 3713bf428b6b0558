#pragma once
// A byte buffer in an anonymous mapping of its own. A buffer of a huge page
// or more starts on a 2 MiB boundary and is advised to use huge pages. For
// buffers of a few MiB that a pipeline fills once per item, this makes first
// use cheap: each fresh 4 KiB page costs a fault, and on virtual machines a
// fault can cost more than writing the page. A smaller buffer takes plain
// pages, so that it holds only what is written to it: a huge page is backed
// whole once any byte of it is. The bytes are not initialised.

#include <cstddef>

namespace qh::util {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Makes room for at least size bytes: below a huge page, the next power of
  // two from 64 KiB, so that a buffer growing a little at a time is mapped
  // again only now and then; from a huge page on, whole 4 KiB pages, so that a
  // little more than a huge page does not back a second one. A buffer that
  // grows gets new memory; what it held is not kept. False, and the buffer
  // as it was, when no memory can be mapped.
  bool reserve(size_t size);

 private:
  void release();
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace qh::util
