/*
 * Manages a growable array whose old contents are scrubbed before their memory goes back to the
 * heap. Callers extend it when count reaches capacity; the count itself is not advanced here.
 */
#include "run/idat_list.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "run/scrub.h"

namespace chunkmend {

void IDAT_list_init(struct IDAT_list *list) {
  scrub(list, sizeof *list);
  list->lengths = nullptr;
  list->capacity = 0;
  list->count = 0;
  list->life = RECORD_LIVE;
}

void IDAT_list_end(struct IDAT_list *list) {
  if (list->life != RECORD_LIVE) return;
  if (list->lengths != nullptr) {
    scrub(list->lengths, std::size_t{list->capacity} * sizeof *list->lengths);
    std::free(list->lengths);
  }
  scrub(list, sizeof *list);
  list->life = RECORD_ENDED;
}

int IDAT_list_extend(struct IDAT_list *list) {
  constexpr std::uint32_t first_capacity = 16;
  // Capacities run 16, 32, 64 and so on up to 2^31, where another doubling would wrap to 0 in 32
  // bits.
  if (list->capacity > UINT32_MAX / 2) return 0;
  const std::uint32_t capacity = list->capacity == 0 ? first_capacity : list->capacity * 2;
  const std::size_t slot = sizeof *list->lengths;
  auto *lengths = static_cast<std::uint32_t *>(std::malloc(std::size_t{capacity} * slot));
  if (lengths == nullptr) return 0;
  // The first call has no old array, and memcpy must not be given a null source.
  if (list->count > 0) std::memcpy(lengths, list->lengths, std::size_t{list->count} * slot);
  scrub(lengths + list->count, std::size_t{capacity - list->count} * slot);
  if (list->lengths != nullptr) {
    // realloc could release the old array with the lengths still in it, hence the separate malloc,
    // copy and scrub.
    scrub(list->lengths, std::size_t{list->capacity} * slot);
    std::free(list->lengths);
  }
  list->lengths = lengths;
  list->capacity = capacity;
  return 1;
}

} // namespace chunkmend
