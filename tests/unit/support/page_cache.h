#pragma once
// What of a file the page cache holds, for tests of writes that go past it.
//
//   cachedPages(fd, size)      for each 4 KiB page of the file's first size
//                              bytes, whether the cache holds it
//   writesPastTheCache(dir)    whether the folder's file system takes
//                              writes that go past the cache: it does not
//                              hold every file in memory, and lets a file
//                              be opened for direct writes

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qh::testing {

inline std::vector<bool> cachedPages(int fd, size_t size) {
  constexpr size_t kPage = 4096;
  std::vector<bool> cached;
  if (size == 0) return cached;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return cached;
  std::vector<unsigned char> resident((size + kPage - 1) / kPage);
  if (::mincore(map, size, resident.data()) == 0) {
    for (const unsigned char page : resident) cached.push_back((page & 1) != 0);
  }
  ::munmap(map, size);
  return cached;
}

inline bool writesPastTheCache(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC) return false;
  const std::string probe = folder + "/.direct-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace qh::testing
