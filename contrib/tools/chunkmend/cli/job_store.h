// The pool's memory files: the jobs' bytes, which the parent writes and the
// workers read, and each worker's standard output and error.
#ifndef CHUNKMEND_CLI_JOB_STORE_H
#define CHUNKMEND_CLI_JOB_STORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chunkmend {

// Where job i's bytes are in the data file: entry i of the index file.
struct job_entry {
  std::uint64_t offset;
  std::uint64_t size;
};

// A new empty file in memory (an unlinked file in /tmp where there is no
// memfd_create), closed on exec; -1 when neither can be had.
[[nodiscard]] int memory_file(const char *name);

// The `n` bytes at offset `at`, read or written whole (retried on EINTR);
// false on a failure or, for a read, an early end.
[[nodiscard]] bool read_at(int fd, void *to, std::size_t n, std::uint64_t at);
[[nodiscard]] bool write_at(int fd, const void *from, std::size_t n, std::uint64_t at);

// The bytes of a memory file, from its start to its end, into *bytes;
// false when they cannot all be read.
[[nodiscard]] bool read_whole(int fd, std::vector<char> *bytes);

// Job `index`'s bytes from the index and data files into *job.
[[nodiscard]] bool read_job(int index_fd, int data_fd, std::uint64_t index, std::vector<char> *job);

} // namespace chunkmend

#endif
