// The run record: the settings in force (run/settings.h) beside the state
// the run's files share. The program's main and the library's calls set it
// up, end it and choose its streams; the rest of cli/ sets the settings,
// json, json_file, literal_passes, spare_core and copy_out_fd. Below cli/
// the record changes only where a contract says so: file_end ORs each file's
// status into status_code, the first block pass that needs it sets
// back_check (zcheck/block_pass.h), the check beside the decoder counts its
// reads in beside_* (png/speculate.h), the IDAT stream fills
// idat_list_first (png/idat.h), the inflaters and the decoder take blocks
// from and give them back to `blocks`, and the open input and output are
// buffered in the two buffers.
#ifndef CHUNKMEND_RUN_GLOBAL_H
#define CHUNKMEND_RUN_GLOBAL_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "run/block_cache.h"
#include "run/idat_list.h"
#include "run/settings.h"

namespace chunkmend {

struct json_file;

constexpr unsigned STREAM_BUFFER_SIZE = 8192;

struct global {
  // The options read so far; while a file runs, the ones it was named with.
  struct file_settings settings;
  unsigned literal_passes : 1; // every inflate pass the one-byte way (reference runs)
  unsigned spare_core : 1; // more than one core, and no more than one worker: --threads left alone may use two
  unsigned back_check : 2; // the block pass's self-check (zcheck/block_pass.h), set by the first pass that needs it
  // Where the files' lines go (report/report.h): summary, ERR and result
  // lines to `out`, the others to `err`; standard output and error by default.
  std::FILE *out;
  std::FILE *err;
  unsigned json : 1;       // --json: one object per file in place of the lines, for the whole run
  struct json_file *json_file; // with --json, the object of the file being read (report/json.h)
  std::int32_t status_code;          // OR of every file's status
  std::int32_t copy_out_fd;          // standard output when a copy goes there and the lines do not; else -1
  std::uint32_t beside_stood;         // reads whose zlib check ran beside the decoder and stood
  std::uint32_t beside_dropped;       // and those dropped and read again (png/speculate.h)
  std::uint32_t beside_taken;         // reads again that took the dropped read's check
  struct IDAT_list idat_list_first;  // the IDAT lengths, storage reused by every file
  struct block_cache blocks;         // the decoder's and inflaters' blocks, reused by every file
  // The stdio buffers of the input and of the output: one of each is open at a time.
  char read_buffer[STREAM_BUFFER_SIZE];
  char write_buffer[STREAM_BUFFER_SIZE];
  std::uint32_t life;                // run/scrub.h
};
static_assert(std::is_trivially_copyable_v<global>, "scrubbed byte by byte");

// Sets the record up: every option off, status 0, the standard streams, no
// JSON, copy_out_fd -1, an empty IDAT list and block cache.
void global_init(struct global *global);
// Frees the IDAT list storage and the kept blocks, scrubs the record and returns the run status;
// on a record not live (ended already) does nothing and returns 0.
[[nodiscard]] int global_end(struct global *global);

} // namespace chunkmend

#endif
