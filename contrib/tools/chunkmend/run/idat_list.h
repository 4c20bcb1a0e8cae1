// The storage of the IDAT length list: one growable array of the recorded
// length of every input IDAT chunk, kept in the global record for the whole
// run so that every file reuses it. What the lengths mean, and the walk over
// them, belong to the IDAT stream (png/idat.h).
#ifndef CHUNKMEND_RUN_IDAT_LIST_H
#define CHUNKMEND_RUN_IDAT_LIST_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

struct IDAT_list {
  std::uint32_t *lengths;  // `capacity` slots from the heap; null before the first
  std::uint32_t capacity;
  std::uint32_t count;     // slots in use, always at most capacity
  std::uint32_t life;      // run/scrub.h
};
static_assert(std::is_trivially_copyable_v<IDAT_list>, "scrubbed byte by byte");

// An empty list with no storage.
void IDAT_list_init(struct IDAT_list *list);
// Scrubs and frees the storage, then scrubs the record; nothing on a list
// not live (ended already).
void IDAT_list_end(struct IDAT_list *list);
// Doubles the capacity (16 slots the first time), keeping the lengths in use;
// the new slots are scrubbed. 0, with the list unchanged, when the memory
// cannot be had.
[[nodiscard]] int IDAT_list_extend(struct IDAT_list *list);

} // namespace chunkmend

#endif
