// What the options set: the settings a file runs with. cli/ reads them from
// the command line and gives each file its own copy, loaded into the run
// record (run/global.h) while the file runs; everything below cli/ only
// reads them.
#ifndef CHUNKMEND_RUN_SETTINGS_H
#define CHUNKMEND_RUN_SETTINGS_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

enum : unsigned {
  STRIP_NONE = 0,
  STRIP_CRC = 1,       // only chunks with a bad CRC (ancillary) go
  STRIP_UNSAFE = 2,
  STRIP_UNUSED = 3,
  STRIP_TRANSFORM = 4,
  STRIP_COLOR = 5,
  STRIP_ALL = 6
};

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

} // namespace chunkmend

#endif
