/*
 * Records what the repair put back: status flags, counters and JSON findings are updated whatever
 * the settings, while text messages are printed only with settings.errors. Single bits go through
 * report_restored, also for report_change. A type corrected by look-ahead is stored in the file's
 * pending fields by remember_type and reported later by bit_repair_report_pending.
 */
#include "png/bit_repair.h"
#include "png/bit_repair_parts.h"

#include "io/file.h"
#include "io/file_report.h"
#include "report/chunk_messages.h"
#include "report/json.h"
#include "run/global.h"

namespace chunkmend {

using namespace repair;

namespace repair {

void report_restored(struct file *file, std::uint32_t type, std::uint64_t chunk_offset, std::uint64_t offset,
                     std::uint8_t mask, const char *what) {
  file->status_code |= CRC_ERROR;
  ++file->found.bits_restored;
  json_finding(file->global->json_file, "bit_restored", type, chunk_offset, nullptr, "byte",
               static_cast<std::int64_t>(offset), "bit", bit_number(mask));
  if (!file->global->settings.errors) return;
  const chunk_text text = text_bit_restored(what, bit_number(mask), offset);
  // Type 0 stands for the signature, which belongs to no chunk, so the message names only the
  // file.
  if (type != 0) type_message(file, type, text.text);
  else file_message(file, text.text);
}

void report_change(struct file *file, std::uint32_t type, std::uint64_t chunk_offset, std::uint64_t offset,
                   const change &c, bool whole_byte) {
  if (!whole_byte) {
    report_restored(file, type, chunk_offset, offset, c.mask, "bad CRC: ");
    return;
  }
  file->status_code |= CRC_ERROR;
  ++file->found.bits_restored;
  json_finding(file->global->json_file, "byte_restored", type, chunk_offset, nullptr, "byte",
               static_cast<std::int64_t>(offset), "mask", c.mask);
  if (!file->global->settings.errors) return;
  type_message(file, type, text_byte_restored(offset, c.mask).text);
}

void remember_type(struct file *file, std::uint32_t wrong, std::uint32_t right, std::uint64_t type_offset) {
  // The two types must differ in exactly one bit: equal ones would keep bit_number looping, and of
  // several bits only the lowest would be kept.
  const std::uint32_t diff = wrong ^ right;
  const unsigned bit = bit_number(diff);
  file->pending_type_mask = static_cast<std::uint8_t>(1U << (bit % 8U));
  // A difference of 0x00200000 is bit 21, so the mask is 0x20 and the byte is type_offset + 3 - 2,
  // the second of the type.
  file->pending_type_offset = type_offset + 3U - bit / 8U;
}

} // namespace repair

void bit_repair_report_length(struct file *file, std::uint32_t type, std::uint64_t field_offset,
                              std::uint32_t stored, std::uint32_t found) {
  json_finding(file->global->json_file, "length", type, field_offset, nullptr, "from", stored, "to", found);
  const std::uint32_t diff = stored ^ found;
  // The finding above is recorded for every new length, but the message describes one bit: 15 to
  // 13 prints bit 1 of the field's last byte, 14 to 13 prints nothing.
  if (!file->global->settings.errors || popcount(diff) != 1) return;
  const unsigned bit = bit_number(diff);
  type_message(file, type, text_length_bit_restored(bit % 8U, field_offset + 3U - bit / 8U).text);
}

// Call only while a correction is pending, since a zero mask would never leave bit_number's loop.
// file->type must already hold the corrected type, which is the one reported.
void bit_repair_report_pending(struct file *file) {
  // The offset is of the type field, four bytes into its chunk.
  report_restored(file, file->type, file->pending_type_offset - 4U, file->pending_type_offset,
                  file->pending_type_mask, "bad CRC: ");
  file->pending_type_mask = 0;
}

} // namespace chunkmend
