// The IDAT stream of one file: the length list and rechunking.
//
// The IDAT data is never held in memory: only the length of every input IDAT
// chunk is recorded, in the global record's list (run/idat_list.h). The
// whole stream is checked once the last IDAT chunk has been read; the read
// hook then re-reads and hands it over, cut by rechunk_length.
#ifndef CHUNKMEND_PNG_IDAT_H
#define CHUNKMEND_PNG_IDAT_H

#include <cstdint>
#include <type_traits>

#include "run/idat_list.h"
#include "zcheck/deflate_tail.h"

namespace chunkmend {

struct file;
struct global;

// The list and the emission cursor.
struct IDAT {
  struct file *file;
  struct global *global;
  struct IDAT_list *idat_list;  // always &global->idat_list_first
  std::uint32_t idat_count;     // index of the input chunk being handed over
  std::uint32_t idat_index;     // bytes of it handed over
  std::uint32_t idat_length;    // its recorded length
  // A salvaged stream (png/salvage.h): piece tail_piece holds tail_start
  // bytes of the input, then the made tail.
  int salvaged;
  std::uint32_t tail_piece;
  std::uint32_t tail_start;
  struct deflate_tail tail;
  struct scan_state *work;      // the scan's workspace while salvage holds it
};
static_assert(std::is_trivially_copyable_v<IDAT>, "scrubbed byte by byte");

// Through the file's alloc hook at the first IDAT chunk: empties the list and
// sets up the chunk record of the stream.
void IDAT_init(struct IDAT *idat, struct file *file);
// Ends the IDAT record and the chunk record, back to STATE_CHUNKS; nothing
// when *ref is null (ended already).
void IDAT_end(struct IDAT **ref);
// Records the current IDAT chunk's length. 0: more IDAT chunks follow.
// 1: the last one was read and the stream checked: the summary line is
// printed, the zlib check's findings are in the chunk record, the list ends
// with the chunk in which the stream ends (its length cut to the stream's
// end), the input is back at the first IDAT data byte and the file is in
// STATE_IDAT. Sets TOO_FAR_BACK through the check. With --salvage, a stream
// the input cut short (file->input_ended) or that fails the check is
// spliced instead (png/salvage.h): the list then ends with the piece holding
// the made tail. Stops the file on "out of memory" (KIND_READ), "could not
// uncompress IDAT" (KIND_ZLIB) and "IDAT: uncompressed data too small"
// (KIND_DECODER), on a stream that cannot be salvaged, and wherever a
// re-read fails.
[[nodiscard]] int process_IDAT(struct file *file);
// Moves the emission cursor to the next recorded input chunk, skipping the
// used-up chunk's CRC and the next one's header; stops with "read beyond end
// of IDAT" (KIND_UNEXPECTED) when no length is left, "reskip" when the skip fails.
void IDAT_next_input(struct IDAT *idat);
// Whether any recorded IDAT data is still to be handed over.
[[nodiscard]] bool IDAT_data_remains(const struct IDAT *idat);
// Length of the next output IDAT chunk: the input lengths without --max,
// else idat_max bytes, the last chunk holding the rest.
[[nodiscard]] std::uint32_t rechunk_length(const struct IDAT *idat);

} // namespace chunkmend

#endif
