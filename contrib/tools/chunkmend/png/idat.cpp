#include "png/idat.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>

#include "settings/global.h"
#include "settings/scrub.h"
#include "report/report.h"
#include "png/chunk.h"
#include "io/file.h"
#include "zcheck/window_search.h"

namespace chunkmend {

void IDAT_list_init(struct IDAT_list *list) {
  clear(list, sizeof *list);
  list->next = nullptr;
  list->length = 16;
}

std::size_t IDAT_list_size(const struct IDAT_list *list, std::uint32_t capacity) {
  if (list != nullptr) capacity = list->length;
  return offsetof(IDAT_list, lengths) + std::size_t{capacity} * sizeof(std::uint32_t);
}

void IDAT_list_end(struct IDAT_list *list) {
  struct IDAT_list *next = list->next;
  clear(list, sizeof *list);
  while (next != nullptr) {
    struct IDAT_list *block = next;
    next = block->next;
    clear(block, IDAT_list_size(block, 0));
    std::free(block);
  }
}

struct IDAT_list *IDAT_list_extend(struct IDAT_list *list) {
  if (list->next != nullptr) return list->next;
  std::uint32_t capacity = list->length * 2U;
  if (capacity < list->length) capacity = list->length;
  std::size_t size = IDAT_list_size(nullptr, capacity);
  auto *block = static_cast<struct IDAT_list *>(std::malloc(size));
  if (block == nullptr) return nullptr;
  clear(block, size);
  block->next = nullptr;
  block->length = capacity;
  list->next = block;
  return block;
}

void IDAT_init(struct IDAT *idat, struct file *file) {
  assert(file->chunk == nullptr && file->idat == nullptr);
  clear(idat, sizeof *idat);
  idat->file = file;
  idat->global = file->global;
  file->global->idat_list_first.count = 0;
  idat->idat_list_head = idat->idat_list_tail = &file->global->idat_list_first;
  file->alloc(file, 0);
  assert(file->chunk != nullptr);
  file->idat = idat;
}

void IDAT_end(struct IDAT **ref) {
  struct IDAT *idat = *ref;
  struct file *file = idat->file;
  *ref = nullptr;
  clear(idat, sizeof *idat);
  assert(file->chunk != nullptr);
  chunk_end(&file->chunk);
  file->state = STATE_CHUNKS;
}

void IDAT_next_input(struct IDAT *idat) {
  struct file *file = idat->file;
  if (++idat->idat_count >= idat->idat_cur->count) {
    assert(idat->idat_count == idat->idat_cur->count);
    struct IDAT_list *next = idat->idat_cur->next;
    // Blocks beyond the tail hold stale lengths of earlier files.
    if (idat->idat_cur == idat->idat_list_tail || next == nullptr || next->count == 0)
      stop(file, KIND_UNEXPECTED, "read beyond end of IDAT");
    idat->idat_cur = next;
    idat->idat_count = 0;
  }
  idat->idat_index = 0;
  idat->idat_length = IDAT_slots(idat->idat_cur)[idat->idat_count];
  skip_12(file);
}

int process_IDAT(struct file *file) {
  struct IDAT *idat = file->idat;
  struct chunk *chunk = file->chunk;
  assert(idat != nullptr && chunk != nullptr);

  struct IDAT_list *tail = idat->idat_list_tail;
  if (tail->count == tail->length) {
    tail = IDAT_list_extend(tail);
    if (tail == nullptr) stop(file, KIND_READ, "out of memory");
    tail->count = 0; // may be a block left over from an earlier file
    idat->idat_list_tail = tail;
  }
  IDAT_slots(tail)[tail->count++] = chunk->chunk_length;
  if (file->type == CHUNK_IDAT) return 0;

  setpos(chunk);
  if (!zlib_check(file, 0)) stop(file, KIND_ZLIB, "could not uncompress IDAT");

  int cmp = uarb_cmp(file->image_bytes, file->image_digits, chunk->uncompressed_bytes,
                     chunk->uncompressed_digits);
  if (cmp < 0) type_message(file, CHUNK_IDAT, "extra uncompressed data");
  else if (cmp > 0) stop(file, KIND_DECODER, "IDAT: uncompressed data too small");

  setpos(chunk);
  idat->idat_cur = idat->idat_list_head;
  idat->idat_length = IDAT_slots(idat->idat_cur)[0];
  idat->idat_count = 0;
  idat->idat_index = 0;
  chunk->chunk_length = rechunk_length(idat);
  file->state = STATE_IDAT;
  return 1;
}

std::uint32_t rechunk_length(struct IDAT *idat) {
  const std::uint32_t max = idat->global->idat_max;
  if (max == 0) {
    if (idat->idat_index == 0) return idat->idat_length;
    assert(idat->idat_index == idat->idat_length &&
           idat->idat_length == IDAT_slots(idat->idat_cur)[idat->idat_count]);
    if (idat->idat_count + 1 < idat->idat_cur->count)
      return IDAT_slots(idat->idat_cur)[idat->idat_count + 1];
    assert(idat->idat_cur != idat->idat_list_tail && idat->idat_cur->next != nullptr &&
           idat->idat_cur->next->count > 0);
    return IDAT_slots(idat->idat_cur->next)[0];
  }

  std::uint64_t sum = idat->idat_length - idat->idat_index;
  if (max <= sum) return max;
  assert(idat->idat_cur != nullptr);
  struct IDAT_list *block = idat->idat_cur;
  std::uint32_t i = idat->idat_count + 1;
  for (;;) {
    for (; i < block->count; ++i) {
      sum += IDAT_slots(block)[i];
      if (max <= sum) return max;
    }
    if (block == idat->idat_list_tail) break;
    block = block->next;
    i = 0;
  }
  return static_cast<std::uint32_t>(sum);
}

} // namespace chunkmend
