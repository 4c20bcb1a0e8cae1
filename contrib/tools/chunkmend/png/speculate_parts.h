// What the files of the check beside the decoder share, and only they
// include this: the records, the check's thread with the copy's IDAT range
// it writes (speculate_thread.cpp) and the skimmed pieces' CRCs
// (speculate_pieces.cpp); speculate.cpp holds the entry points and whether
// the read stands or is dropped. What the check does is png/speculate.h.
#ifndef CHUNKMEND_PNG_SPECULATE_PARTS_H
#define CHUNKMEND_PNG_SPECULATE_PARTS_H

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "io/file.h"
#include "png/chunk.h"
#include "report/held_lines.h"
#include "run/global.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

// An IDAT chunk the pre-pass moved past: its CRC as stored, to be matched
// by the one computed as it is handed over.
struct skimmed_piece {
  std::uint64_t data_offset;
  std::uint32_t length;
  std::uint32_t stored_crc;
};

// Everything the check's thread touches: its own copies of the records, its
// own input stream, its own held lines, and the copy's IDAT range when it
// writes it. The reader's thread reads it only after the join; what the
// thread reads of the speculation record is set before it starts.
struct spec_thread {
  const struct speculation *spec;
  pthread_t id;
  struct file file;
  struct global global;
  struct chunk chunk;
  struct zcheck_findings found;
  struct held_lines lines;
  const std::uint32_t *lengths; // the IDAT list's, read by both threads, changed by neither
  std::uint32_t count;
  unsigned delay_ms;
  int decodes;
  int stopped;
  // The copy's IDAT chunks, the input's as they are, written by the thread
  // when its verdict stands: copy_length bytes (0: none) from input offset
  // copy_from to copy offset copy_at, through the copy's descriptor.
  int copy_fd;
  off_t copy_at;
  off_t copy_from;
  std::uint64_t copy_length;
  int copy_errno;                // the write failed: why
  int placed;                    // started away from the reader's CPU: to take back `allowed`
  cpu_set_t allowed;             // the CPUs the process may use
  int finished;                 // set last by the thread, read atomically by the reader: the verdict is in
};

struct speculation {
  struct file start;             // the file record as speculate_begin found it
  unsigned back_check;           // the run's, then
  off_t in_start;
  off_t out_start;               // -1: no copy
  dev_t in_dev;
  ino_t in_ino;
  struct report_streams streams; // where the held lines go
  struct held_lines held;
  std::size_t mark;              // held bytes printed before the check
  int running;                   // the thread is started and not joined
  int verdict;                   // 0: none yet; 1: stands; -1: dropped
  int kept;                      // dropped, the check's outcome kept for the read again
  std::int32_t status_at_check;  // what the thread started from, to see
  std::int32_t read_errno_at_check; // whether it changed anything
  struct findings found_at_check;
  struct skimmed_piece *pieces;  // malloc'd, one per IDAT chunk skimmed, in list order
  std::uint32_t piece_count;
  std::uint32_t piece_room;
  std::uint32_t pieces_matched;  // handed over with the CRC as stored, from the first on
  int dropped;                   // the read cannot stand: read again, nothing kept
  struct spec_thread thread;
};

// Whether the skimmed pieces from `from` on have the CRCs stored with them,
// computed here as the pre-pass would have: read through the input's
// descriptor, leaving its stream's position as it is.
[[nodiscard]] bool skimmed_pieces_match(const struct file *file, std::uint32_t from);

// Copies the records for the thread and starts it; false, with nothing
// left open, when it cannot be.
[[nodiscard]] bool start_check_thread(struct file *file);

// Joins the thread and takes its verdict. The check's lines stay either
// way: held for a verdict that stands, for the read again to take otherwise.
void join_check(struct file *file);

} // namespace chunkmend

#endif
