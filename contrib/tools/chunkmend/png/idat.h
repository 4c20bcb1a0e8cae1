// The IDAT length list and rechunking.
//
// The IDAT data is never held in memory: only the length of every input IDAT
// chunk is recorded, in a chain of blocks whose first block lives in the
// global record. The whole stream is checked once the last IDAT chunk has been
// read; the read hook then re-reads and emits it, cut by rechunk_length.
#ifndef CHUNKMEND_PNG_IDAT_H
#define CHUNKMEND_PNG_IDAT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace chunkmend {

struct file;
struct global;

// One block of recorded lengths. The declared record has 16 slots; further
// blocks are allocated with room for `length` slots (twice the previous block).
// Blocks are kept and reused until the end of the run.
struct IDAT_list {
  struct IDAT_list *next;
  std::uint32_t length;      // capacity in slots
  std::uint32_t count;       // slots in use
  std::uint32_t lengths[16]; // first slots; see IDAT_slots
};
static_assert(std::is_trivially_copyable_v<IDAT_list>, "scrubbed byte by byte");

// The slots of a block of any capacity.
inline std::uint32_t *IDAT_slots(struct IDAT_list *list) { return list->lengths; }
inline const std::uint32_t *IDAT_slots(const struct IDAT_list *list) { return list->lengths; }

// The IDAT stream of one file: the list and the emission cursor.
struct IDAT {
  struct file *file;
  struct global *global;
  struct IDAT_list *idat_list_head; // always global->idat_list_first
  struct IDAT_list *idat_list_tail; // receives lengths; after the check, the
                                    // block holding the stream's last chunk
  struct IDAT_list *idat_cur;       // block of the input chunk being emitted
  std::uint32_t idat_count;         // index of that chunk's length in idat_cur
  std::uint32_t idat_index;         // bytes of it emitted
  std::uint32_t idat_length;        // its recorded length
};
static_assert(std::is_trivially_copyable_v<IDAT>, "scrubbed byte by byte");

// Scrubs the first block, next = null, length = 16.
void IDAT_list_init(struct IDAT_list *list);
// Allocation size of a block of `list`'s capacity, or of `capacity` when list is null.
[[nodiscard]] std::size_t IDAT_list_size(const struct IDAT_list *list, std::uint32_t capacity);
// Scrubs the first block and scrubs and frees every block chained from it.
void IDAT_list_end(struct IDAT_list *list);
// The block after `list`, allocated (twice the capacity, scrubbed) when there
// is none yet; null when the allocation fails.
[[nodiscard]] struct IDAT_list *IDAT_list_extend(struct IDAT_list *list);

// Through the file's alloc hook at the first IDAT chunk: empties the first
// block and sets up the chunk record of the stream.
void IDAT_init(struct IDAT *idat, struct file *file);
// Ends the IDAT record and the chunk record, back to STATE_CHUNKS.
void IDAT_end(struct IDAT **ref);
// Records the current IDAT chunk's length. 0: more IDAT chunks follow.
// 1: the last one was read, the stream is checked (summary line printed,
// list cut where the stream ends), the input is back at the first IDAT data
// byte and the file is in STATE_IDAT. Stops the file on "out of memory",
// "could not uncompress IDAT" and "IDAT: uncompressed data too small".
[[nodiscard]] int process_IDAT(struct file *file);
// Moves the emission cursor to the next recorded input chunk, skipping the
// used-up chunk's CRC and the next one's header; stops with "read beyond end
// of IDAT" when no length is left.
void IDAT_next_input(struct IDAT *idat);
// Length of the next output IDAT chunk: the input lengths without --max,
// else idat_max bytes, the last chunk holding the rest.
[[nodiscard]] std::uint32_t rechunk_length(struct IDAT *idat);

} // namespace chunkmend

#endif
