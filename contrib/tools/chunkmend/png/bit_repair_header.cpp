/*
 * Corrects a chunk header or the file's signature when reading ahead shows that a small change
 * accounts for the stored bytes. Each function refuses under keep_bits and tests its candidate
 * against the CRC of the chunk ahead before it changes or reports anything. A type one bit off may
 * be remembered instead, its report waiting until the chunk is processed. Offsets are counted back
 * from the input, which stands just past the header or signature.
 */
#include "png/bit_repair.h"
#include "png/bit_repair_parts.h"

#include "crc/bit_locate.h"
#include "io/byte_order.h"
#include "io/file.h"
#include "png/chunk_type.h"
#include "png/read_hook.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

using namespace repair;

bool bit_repair_next_idat(struct file *file, std::uint32_t next_length, std::uint32_t next_type) {
  if (file->global->settings.keep_bits || popcount(next_type ^ CHUNK_IDAT) != 1 || next_length > PNG_UINT31_MAX ||
      chunk_type_registered(next_type))
    return false;
  if (!crc_matches_ahead(file, CHUNK_IDAT, next_length)) return false;
  // The input is at the chunk's first data byte, so its type field starts four bytes back.
  remember_type(file, next_type, CHUNK_IDAT, file_offset(file) - 4U);
  return true;
}

bool bit_repair_first_ihdr(struct file *file) {
  if (file->global->settings.keep_bits) return false;
  const std::uint64_t header = file_offset(file) - 8U;
  const std::uint32_t length_diff = file->length ^ 13U;
  if (length_diff != 0) {
    // A stored 15 differs from 13 by 2, one bit, and is tried; 14 differs by 3, two bits, and is
    // refused.
    if (popcount(length_diff) != 1 || file->type != CHUNK_IHDR || !crc_matches_ahead(file, CHUNK_IHDR, 13))
      return false;
    file->status_code |= STREAM_ERROR;
    ++file->found.bad_length;
    // Must run before the length is overwritten, since the message is built from the stored value.
    bit_repair_report_length(file, CHUNK_IHDR, header, file->length, 13);
    file->length = 13;
    return true;
  }
  // The CRC over the type as stored names what turns it into IHDR; a data
  // bit found with it is the chunk's own repair, when it is read.
  std::uint32_t syndrome = 0;
  if (chunk_type_registered(file->type) || !syndrome_ahead(file, file->type, 13, &syndrome)) return false;
  change changes[2];
  bool whole_byte = false, pattern = false;
  const int count = explain(syndrome, gf_log(syndrome), file->type, 13, changes, &whole_byte, &pattern);
  // Also refuses a syndrome that nothing explains, or that only data or CRC bits explain: the type
  // then stays as stored.
  if (type_after(file->type, changes, count) != CHUNK_IHDR) return false;
  // The pending fields hold a single bit, so only a lone bit can wait for the chunk's report; two
  // bits or a whole byte are reported now.
  if (count == 1 && !whole_byte) {
    remember_type(file, file->type, CHUNK_IHDR, header + 4U);
  } else {
    for (int i = 0; i < count; ++i)
      if (changes[i].byte < 4)
        report_change(file, CHUNK_IHDR, header, header + 4U + changes[i].byte, changes[i], whole_byte);
  }
  file->type = CHUNK_IHDR;
  return true;
}

bool bit_repair_next_header(struct file *file, std::uint32_t *next_length, std::uint32_t *next_type) {
  if (file->global->settings.keep_bits) return false;
  const std::uint64_t header = file_offset(file) - 8U;
  if (*next_length <= PNG_UINT31_MAX) {
    std::uint32_t syndrome = 0;
    if (!syndrome_ahead(file, *next_type, *next_length, &syndrome)) return false;
    change changes[2];
    bool whole_byte = false, pattern = false;
    const int count = explain(syndrome, gf_log(syndrome), *next_type, *next_length, changes, &whole_byte, &pattern);
    const std::uint32_t type = type_after(*next_type, changes, count);
    // A compressed chunk's stream is checked when it is read; a wrong one is
    // left out.
    const bool stream = type == CHUNK_zTXt || type == CHUNK_iCCP || type == CHUNK_iTXt;
    // An unchanged type means the fault is not in the header. A single bit needs either a short
    // chunk or a type whose content is checked; two bits or a byte need the tighter length bound
    // unless a compressed stream will be checked later.
    if (type == *next_type || !chunk_type_valid(type) || (!bit_sure(*next_length) && !content_checked(type)) ||
        (pattern && !pattern_sure(*next_length) && !stream))
      return false;
    // A bit of the data found with it is the chunk's own repair, when it is read.
    for (int i = 0; i < count; ++i)
      if (changes[i].byte < 4) report_change(file, type, header, header + 4U + changes[i].byte, changes[i], whole_byte);
    *next_type = type;
    return true;
  }
  // Only the top bit takes a length back below 2^31.
  const std::uint32_t length = *next_length & PNG_UINT31_MAX;
  // IEND is exempt from the look at the following header because it is the last chunk.
  if (!chunk_type_valid(*next_type) || !crc_matches_ahead(file, *next_type, length) ||
      (*next_type != CHUNK_IEND && !header_follows(file, length)))
    return false;
  file->status_code |= STREAM_ERROR;
  ++file->found.bad_length;
  bit_repair_report_length(file, *next_type, header, *next_length, length);
  *next_length = length;
  return true;
}

bool bit_repair_signature(struct file *file) {
  const std::uint32_t d1 = file->length ^ sig1, d2 = file->type ^ sig2;
  // With one differing bit in total, exactly one of d1 and d2 is nonzero, as bit_number below
  // needs.
  if (file->global->settings.keep_bits || popcount(d1) + popcount(d2) != 1) return false;
  std::fpos_t here;
  file_getpos(file, &here);
  std::uint8_t head[8];
  bool ok = peek_block(file, head, 8) == 8 && be32(head) == 13 && be32(head + 4) == CHUNK_IHDR &&
            crc_matches_ahead(file, CHUNK_IHDR, 13);
  file_setpos(file, &here);
  if (!ok) return false;
  const unsigned bit = bit_number(d1 != 0 ? d1 : d2);
  // The words are big-endian, so low bits lie in the last byte: d2 = 0x100 gives bit 8, offset 4 +
  // 3 - 1 = 6 and mask 1.
  const std::uint64_t offset = (d1 != 0 ? 0U : 4U) + 3U - bit / 8U;
  report_restored(file, 0, 0, offset, static_cast<std::uint8_t>(1U << (bit % 8U)), "signature: ");
  file->length = sig1;
  file->type = sig2;
  return true;
}

} // namespace chunkmend
