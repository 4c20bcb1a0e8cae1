// The run settings, the run status and the storage every file reuses.
// main sets the record up and ends it; options change `settings`, and each
// file runs with its own copy of them loaded there; below cli/ the settings
// are only read, except that only file_end adds to
// status_code and the first inflate pass below 15 bits sets back_check.
#ifndef CHUNKMEND_SETTINGS_GLOBAL_H
#define CHUNKMEND_SETTINGS_GLOBAL_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "settings/block_cache.h"
#include "settings/idat_list.h"

namespace chunkmend {

struct json_file;

enum : unsigned {
  STRIP_NONE = 0,
  STRIP_CRC = 1,       // only chunks with a bad CRC (ancillary) go
  STRIP_UNSAFE = 2,
  STRIP_UNUSED = 3,
  STRIP_TRANSFORM = 4,
  STRIP_COLOR = 5,
  STRIP_ALL = 6
};

constexpr unsigned STREAM_BUFFER_SIZE = 8192;

// Everything an option sets for the files named after it. A file takes the
// whole record as it stood where the file was named and runs with it, so an
// option added here reaches every file, and every worker, by itself; its
// zero is its default.
struct file_settings {
  unsigned errors : 1;    // print error messages
  unsigned warnings : 1;  // print decoder warnings
  unsigned optimize : 1;  // search the smallest window of every stream
  unsigned quiet : 2;     // 1: no summary lines; 2: no ERR lines either
  unsigned verbose : 3;   // trace level on standard error
  unsigned strip : 3;     // STRIP_*
  unsigned keep_bits : 1; // --no-bit-repair: a bad CRC always gets a new CRC
  unsigned results : 1;   // a result line after each file
  unsigned salvage : 1;   // complete the copy of a file whose data stops (png/salvage.h)
  unsigned recursive : 1; // a folder stands for the PNG files below it
  unsigned threads : 2;   // --threads: 0 the program's choice, 1 one thread, 2 the zlib check beside the decoder
  std::uint32_t idat_max; // re-chunking size, 0 keeps the input's
  const char *prefix;     // --prefix=, --suffix=: the output name's parts, in argv; null: none
  const char *suffix;
};
static_assert(std::is_trivially_copyable_v<file_settings>, "copied whole with a file's plan");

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
  std::uint32_t life;                // settings/scrub.h
};
static_assert(std::is_trivially_copyable_v<global>, "scrubbed byte by byte");

void global_init(struct global *global);
// Frees the IDAT list storage and the kept blocks, scrubs the record and returns the run status;
// on a record not live (ended already) does nothing and returns 0.
[[nodiscard]] int global_end(struct global *global);

} // namespace chunkmend

#endif
