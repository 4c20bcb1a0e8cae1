/*
 * Creates the pool's memory files and moves bytes in and out of them. The transfers go by explicit
 * offset and loop until done, because one call may move fewer bytes than asked. pread and pwrite
 * leave the file offset alone, which matters because forked processes share it for an inherited
 * descriptor.
 */
#include "cli/job_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace chunkmend {

int memory_file(const char *name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd >= 0) return fd;
  char path[] = "/tmp/chunkmend-XXXXXX"; // no memfd: an unlinked file serves as well
  fd = mkstemp(path);
  // The name goes at once, but the file lives on until its last descriptor is closed.
  if (fd >= 0) unlink(path);
  return fd;
}

bool read_at(int fd, void *to, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char *>(to) + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_at(int fd, const void *from, std::size_t n, std::uint64_t at) {
  std::size_t put = 0;
  while (put < n) {
    ssize_t w = pwrite(fd, static_cast<const char *>(from) + put, n - put, static_cast<off_t>(at + put));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    put += static_cast<std::size_t>(w);
  }
  return true;
}

bool read_whole(int fd, std::vector<char> *bytes) {
  // This leaves the offset at the end of the file; send_frame sets it back to 0 after emptying the
  // file.
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) return false;
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    ssize_t r = pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool read_job(int index_fd, int data_fd, std::uint64_t index, std::vector<char> *job) {
  job_entry e;
  // Entries are 16 bytes each, so job 3's entry starts at byte 48 of the index file.
  if (!read_at(index_fd, &e, sizeof e, index * sizeof e)) return false;
  job->resize(static_cast<std::size_t>(e.size));
  return read_at(data_fd, job->data(), job->size(), e.offset);
}

} // namespace chunkmend
