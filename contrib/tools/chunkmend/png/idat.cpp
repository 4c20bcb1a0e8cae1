/*
 * Collects the lengths of a run of consecutive IDAT chunks, checks their data as one zlib stream
 * once the run ends, and keeps the position from which that data is then handed over. process_IDAT
 * runs once per kept chunk, and its last call does the check and sets the position to the start.
 * After that, IDAT_next_input moves from one input chunk to the next and rechunk_length sizes the
 * output chunks, both working from the same length list.
 */
#include "png/idat.h"

#include <cassert>
#include <cstdint>

#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "run/global.h"
#include "run/scrub.h"
#include "png/bit_repair.h"
#include "png/salvage.h"
#include "png/speculate.h"
#include "zcheck/window_search.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

void IDAT_init(struct IDAT *idat, struct file *file) {
  assert(file->chunk == nullptr && file->idat == nullptr);
  scrub(idat, sizeof *idat);
  idat->file = file;
  idat->global = file->global;
  idat->idat_list = &file->global->idat_list_first;
  // The list belongs to the global record, so only its count is reset here; its capacity stays.
  idat->idat_list->count = 0;
  idat->salvaged = 0;
  idat->work = nullptr;
  file->alloc(file, 0);
  assert(file->chunk != nullptr);
  file->idat = idat;
}

void IDAT_end(struct IDAT **ref) {
  struct IDAT *idat = *ref;
  if (idat == nullptr) return; // ended already
  struct file *file = idat->file;
  salvage_release(idat);
  *ref = nullptr;
  scrub(idat, sizeof *idat);
  assert(file->chunk != nullptr);
  chunk_end(&file->chunk);
  file->state = STATE_CHUNKS;
}

void IDAT_next_input(struct IDAT *idat) {
  const struct IDAT_list *list = idat->idat_list;
  if (idat->idat_count + 1 >= list->count) stop(idat->file, KIND_UNEXPECTED, "read beyond end of IDAT");
  ++idat->idat_count;
  idat->idat_index = 0;
  idat->idat_length = list->lengths[idat->idat_count];
  // Passes the CRC of the chunk just finished and the length and type of the next: 4 + 4 + 4
  // bytes.
  skip_12(idat->file);
}

bool IDAT_data_remains(const struct IDAT *idat) {
  return idat->idat_index < idat->idat_length || idat->idat_count + 1 < idat->idat_list->count;
}

namespace {

// The zlib check of the whole stream, the list cut where it ends; with
// --salvage a stream that fails is spliced instead.
void check_stream(struct file *file) {
  struct chunk *chunk = file->chunk;
  struct IDAT_list *list = file->idat->idat_list;
  chunk_rewind(chunk);
  const struct stream_place stream = {CHUNK_IDAT, list->lengths, list->count, 0, chunk->chunk_offset};
  struct zcheck_findings found;
  int decodes = speculate_kept(file, &found);
  if (decodes < 0) decodes = check_stream(&chunk->check, file, &stream, &found);
  if (!decodes) {
    if (file->global->settings.salvage && salvage_IDAT(file, KIND_ZLIB, "could not uncompress IDAT")) return;
    stop(file, KIND_ZLIB, "could not uncompress IDAT");
  }
  chunk_take_findings(chunk, &found);
  // With lengths 100, 100, 50 and a stream ending 30 bytes into the second chunk, the list becomes
  // 100, 30, and the bytes after that are not handed over.
  list->count = found.count;
  list->lengths[list->count - 1] = found.last_length;

  // Negative when the stream gave more bytes than the image needs, which is only reported; too few
  // stops the file.
  int cmp = uarb_cmp(file->image_bytes, file->image_digits, chunk->uncompressed_bytes,
                     chunk->uncompressed_digits);
  if (cmp < 0) type_message(file, CHUNK_IDAT, "extra uncompressed data");
  else if (cmp > 0) stop(file, KIND_DECODER, "IDAT: uncompressed data too small");
}

} // namespace

int process_IDAT(struct file *file) {
  struct IDAT *idat = file->idat;
  struct chunk *chunk = file->chunk;
  assert(idat != nullptr && chunk != nullptr);

  struct IDAT_list *list = idat->idat_list;
  if (list->count == list->capacity && !IDAT_list_extend(list)) stop(file, KIND_READ, "out of memory");
  list->lengths[list->count++] = chunk->chunk_length;
  // file->type already holds the next chunk's type here, so the run goes on while that is IDAT.
  if (file->type == CHUNK_IDAT) return 0;

  chunk_rewind(chunk);
  bit_repair_idat(file);
  // A stream the input cut short is spliced without the check, whose
  // failure would tell nothing more.
  const bool beside = !file->input_ended && speculate_check(file);
  if (!beside && (!file->input_ended || !salvage_IDAT(file, KIND_READ, "damaged PNG stream"))) check_stream(file);

  file->image_done = 1;
  chunk_rewind(chunk);
  idat->idat_count = 0;
  idat->idat_index = 0;
  idat->idat_length = list->lengths[0];
  chunk->chunk_length = rechunk_length(idat);
  file->state = STATE_IDAT;
  return 1;
}

std::uint32_t rechunk_length(const struct IDAT *idat) {
  const struct IDAT_list *list = idat->idat_list;
  const std::uint32_t max = idat->global->settings.idat_max;
  if (max == 0) {
    if (idat->idat_index == 0) return idat->idat_length;
    assert(idat->idat_index == idat->idat_length && idat->idat_count + 1 < list->count);
    return list->lengths[idat->idat_count + 1];
  }

  // With lengths 100, 200, 300, index 40 in the first and a maximum of 250, the sum goes 60, 260
  // and the result is 250; with a maximum of 1000 it is 560.
  std::uint64_t sum = idat->idat_length - idat->idat_index;
  for (std::uint32_t i = idat->idat_count + 1; i < list->count && sum < max; ++i) sum += list->lengths[i];
  return sum < max ? static_cast<std::uint32_t>(sum) : max;
}

} // namespace chunkmend
