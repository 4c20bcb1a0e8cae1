/*
 * Mends chunks with a bad CRC by working out which one or two changes would turn the stored data
 * into data that fits it. bit_repair_chunk accepts or refuses a change at once, except for a bit
 * in IDAT data: that goes into the file's flips as pending, and bit_repair_idat later decides all
 * of them together by rereading the whole IDAT stream. The flips are the shared state, and a
 * refused change must be taken out of them again.
 */
#include "png/bit_repair.h"
#include "png/bit_repair_parts.h"

#include <cstdio>

#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk_type.h"
#include "png/idat.h"
#include "report/chunk_messages.h"
#include "report/json.h"
#include "run/global.h"

namespace chunkmend {

using namespace repair;

// Only asks, and changes nothing in the file: would the explained changes, all of them within the
// type, turn an unregistered name into IEND?
bool bit_repair_is_iend(struct file *file, std::uint32_t file_crc, std::uint32_t log) {
  if (file->global->settings.keep_bits || ~file->crc == file_crc || chunk_type_registered(file->type)) return false;
  change changes[2];
  bool whole_byte = false, pattern = false;
  const int count = explain(~file->crc ^ file_crc, log, file->type, file->length, changes, &whole_byte, &pattern);
  std::uint32_t type = file->type;
  for (int i = 0; i < count; ++i) {
    // Positions count from the type field, as the CRC does: 0 to 3 are the type's letters, 4 is
    // the first data byte.
    if (changes[i].byte >= 4) return false;
    type = type_with(type, changes[i].byte, changes[i].mask);
  }
  return count > 0 && type == CHUNK_IEND;
}

namespace {

// An IDAT chunk's one bit: of the type, restored now, or of the data, added
// to the flips and decided with the whole stream (bit_repair_idat).
int restore_idat_bit(struct file *file, std::uint32_t type, std::uint64_t data_offset, const change &c,
                     bool whole_byte, int count) {
  if (count != 1 || whole_byte) return REPAIR_NONE;
  // With data at 41 the type starts at 37, so byte 1 is offset 38 and byte 4 is offset 41.
  const std::uint64_t offset = data_offset - 4U + c.byte;
  if (c.byte >= 4) {
    if (!file_add_flip(file, offset, c.mask)) return REPAIR_NONE;
    file->status_code |= CRC_ERROR;
    return REPAIR_PENDING;
  }
  file->type = type;
  report_restored(file, type, data_offset - 8U, offset, c.mask, "bad CRC: ");
  return REPAIR_DONE;
}

// The changes in the data into the file's flips, `*added` of them; false,
// with none added, when the slots run out.
bool add_data_flips(struct file *file, std::uint64_t data_offset, const change *changes, int count,
                    std::uint32_t *added) {
  *added = 0;
  for (int i = 0; i < count; ++i) {
    // Changes in the type are applied through file->type, not as flips.
    if (changes[i].byte < 4) continue;
    if (!file_add_flip(file, data_offset - 4U + changes[i].byte, changes[i].mask)) {
      // The flips just added are the last in the list, so lowering the count removes exactly
      // those.
      file->flip_count -= *added;
      return false;
    }
    ++*added;
  }
  return true;
}

// The IDAT chunk that holds the input byte at `offset`.
std::uint64_t idat_chunk_at(const struct file *file, const struct IDAT_list *list, std::uint64_t offset) {
  // Steps over 12 bytes of length, type and CRC plus the data of each chunk. From 33 with lengths
  // 100 and 50 the second chunk starts at 145, so offset 150 gives 145 and offset 60 gives 33. The
  // last chunk takes whatever lies beyond.
  std::uint64_t at = file->idat_offset;
  for (std::uint32_t i = 0; i + 1 < list->count; ++i) {
    const std::uint64_t next = at + 12U + list->lengths[i];
    if (offset < next) break;
    at = next;
  }
  return at;
}

// chunk_passes from the chunk's first data byte, the input and read_count
// put back after.
int passes_from_data(struct file *file, std::uint32_t type, std::uint32_t next_length, std::uint32_t next_type) {
  std::fpos_t here;
  file_getpos(file, &here);
  const std::uint32_t read_count = file->read_count;
  file_setpos(file, &file->data_pos);
  const int pass = chunk_passes(file, type, next_length, next_type);
  file_setpos(file, &here);
  file->read_count = read_count;
  return pass;
}

} // namespace

int bit_repair_chunk(struct file *file, std::uint32_t file_crc, std::uint32_t log, std::uint32_t next_length,
                     std::uint32_t next_type, std::uint32_t *renamed) {
  *renamed = 0;
  if (file->global->settings.keep_bits) return REPAIR_NONE;
  const std::uint32_t length = file->length;
  change changes[2];
  bool whole_byte = false, pattern = false;
  const int count = explain(~file->crc ^ file_crc, log, file->type, length, changes, &whole_byte, &pattern);
  if (count <= 0) return REPAIR_NONE;

  const std::uint64_t after = file_offset(file);
  // The input stands after the CRC (4 bytes), or after the next chunk's header as well (12) when
  // there is a next type. For 10 data bytes at 41 that is 55 or 63, and both give 41.
  const std::uint64_t data_offset = after - (next_type == 0 ? 4U : 12U) - length;
  const std::uint32_t type = type_after(file->type, changes, count);
  if (type != file->type) {
    if (!chunk_type_valid(type)) return REPAIR_NONE;
    // A registered name the CRC says was another name is likelier a chunk
    // renamed on purpose than a flipped bit.
    if (chunk_type_registered(file->type)) {
      *renamed = type;
      return REPAIR_NONE;
    }
  }
  const bool sure = bit_sure(length);
  // Where the length alone does not make the answer sure, only a type whose content can be checked
  // goes on.
  if (!sure && !content_checked(type)) return REPAIR_NONE;
  if (type == CHUNK_IDAT) return restore_idat_bit(file, type, data_offset, changes[0], whole_byte, count);

  std::uint32_t added = 0;
  // The flips are in place while passes_from_data judges the chunk, and come out again if it is
  // refused.
  if (!add_data_flips(file, data_offset, changes, count, &added)) return REPAIR_NONE;
  const int pass = passes_from_data(file, type, next_length, next_type);
  // PLTE's check is too weak to tell three flips from two.
  const bool checked = pass == PASS_CHECKED && type != CHUNK_PLTE;
  // A refusal by the content check is final and a real check is enough. With neither, the length
  // must make the change sure, and a pattern must meet pattern_sure too.
  if (pass == PASS_REFUSED || (!checked && (!sure || (pattern && !pattern_sure(length))))) {
    file->flip_count -= added;
    return REPAIR_NONE;
  }
  file->type = type;
  for (int i = 0; i < count; ++i)
    report_change(file, type, data_offset - 8U, data_offset - 4U + changes[i].byte, changes[i], whole_byte);
  return REPAIR_DONE;
}

void bit_repair_idat(struct file *file) {
  if (file->flip_count == 0) return;
  struct IDAT *idat = file->idat;
  std::fpos_t start;
  file_getpos(file, &start);
  struct trial t;
  int ok = trial_init(&t, file);
  const struct IDAT_list *list = idat->idat_list;
  for (std::uint32_t i = 0; ok && !t.ended && i < list->count; ++i) {
    // Passes over the CRC of the chunk before and the length and type of this one.
    if (i > 0) skip_12(file);
    ok = trial_reread(&t, list->lengths[i]);
  }
  // Called after a failed reread too, and its answer is the one that counts.
  ok = trial_end(&t, ok);
  file_setpos(file, &start);
  file->read_count = 8;

  // One verdict for all pending flips: either each is reported as restored, or each is counted as
  // a bad CRC.
  for (std::uint32_t i = 0; i < file->flip_count; ++i) {
    const std::uint64_t chunk_offset = idat_chunk_at(file, list, file->flips[i].offset);
    if (ok) report_restored(file, CHUNK_IDAT, chunk_offset, file->flips[i].offset, file->flips[i].mask, "bad CRC: ");
    else {
      ++file->found.bad_crc;
      json_finding(file->global->json_file, "new_crc", CHUNK_IDAT, chunk_offset);
      type_message(file, CHUNK_IDAT, text_bad_crc(0, false).text);
    }
  }
  if (!ok) {
    // Cleared only now, because the loop above still needs the offsets.
    file->flip_count = 0;
    if (file->global->settings.strip == STRIP_CRC) stop(file, KIND_READ, "bad CRC in critical chunk");
  }
}

} // namespace chunkmend
