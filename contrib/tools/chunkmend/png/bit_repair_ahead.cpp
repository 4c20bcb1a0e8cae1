#include "png/bit_repair.h"
#include "png/bit_repair_parts.h"

#include <algorithm>

#include "crc/crc.h"
#include "io/byte_order.h"
#include "io/file.h"
#include "png/chunk_type.h"
#include "run/global.h"

namespace chunkmend {

using namespace repair;

namespace repair {

bool syndrome_ahead(struct file *file, std::uint32_t type, std::uint32_t length, std::uint32_t *syndrome) {
  std::fpos_t here;
  file_getpos(file, &here);
  std::uint32_t crc = crc_init_4(type);
  std::uint8_t in[4096];
  bool ok = true;
  while (ok && length > 0) {
    std::uint32_t n = length < sizeof in ? length : static_cast<std::uint32_t>(sizeof in);
    ok = peek_block(file, in, n) == n;
    crc = crc_block(crc, in, n);
    length -= n;
  }
  std::uint8_t stored[4];
  ok = ok && peek_block(file, stored, 4) == 4;
  if (ok) *syndrome = ~crc ^ be32(stored);
  file_setpos(file, &here);
  return ok;
}

bool crc_matches_ahead(struct file *file, std::uint32_t type, std::uint32_t length) {
  std::uint32_t syndrome = 1;
  return syndrome_ahead(file, type, length, &syndrome) && syndrome == 0;
}

bool header_follows(struct file *file, std::uint32_t length) {
  std::fpos_t here;
  file_getpos(file, &here);
  std::uint8_t head[8];
  const bool ok = peek_skip(file, length) && peek_skip(file, 4) && peek_block(file, head, 8) == 8 &&
                  chunk_header_plausible(be32(head), be32(head + 4));
  file_setpos(file, &here);
  return ok;
}

} // namespace repair

bool bit_repair_near_length(struct file *file, std::uint32_t *found) {
  const std::uint32_t stored = file->length, type = file->type;
  if (file->global->settings.keep_bits) return false;
  // Far enough for a flipped length bit below the chunk's own size, no
  // further: each chunk with a bad CRC costs at most a few times its bytes.
  const std::uint64_t limit = std::min<std::uint64_t>(PNG_UINT31_MAX - 1U, 2ULL * stored + 4096U);
  std::uint32_t candidates[16 + 31];
  unsigned count = 0;
  for (int d = -8; d <= 8; ++d) {
    const std::int64_t c = std::int64_t{stored} + d;
    if (d != 0 && c >= 0 && static_cast<std::uint64_t>(c) <= limit)
      candidates[count++] = static_cast<std::uint32_t>(c);
  }
  for (unsigned k = 0; k < 31; ++k) {
    const std::uint32_t c = stored ^ (1U << k);
    if (c <= limit) candidates[count++] = c;
  }
  std::sort(candidates, candidates + count);
  count = static_cast<unsigned>(std::unique(candidates, candidates + count) - candidates);

  std::fpos_t here;
  file_getpos(file, &here);
  file_setpos(file, &file->data_pos);
  std::uint32_t crc = crc_init_4(type), at = 0;
  std::uint8_t in[4096];
  // The bytes read past `at` for a candidate's CRC and next header: they
  // are the next candidate's data, taken from here rather than by a seek
  // back, which costs a system call.
  std::uint8_t tail[12];
  std::uint32_t held = 0;
  bool match = false, more = true;
  for (unsigned i = 0; i < count && more && !match; ++i) {
    while (more && at < candidates[i]) {
      if (held != 0) {
        const std::uint32_t n = std::min(held, candidates[i] - at);
        crc = crc_block(crc, tail, n);
        std::copy(tail + n, tail + held, tail);
        held -= n;
        at += n;
        continue;
      }
      const std::uint32_t want = std::min<std::uint32_t>(candidates[i] - at, sizeof in);
      const std::uint32_t got = peek_block(file, in, want);
      crc = crc_block(crc, in, got);
      at += got;
      more = got == want;
    }
    if (!more) break;
    held += peek_block(file, tail + held, 12 - held);
    const std::uint32_t got = held;
    // The chunk after it must be whole too, where it is short enough to
    // read: a CRC that fits by chance leads into a chunk that does not, and
    // a file readable with the stored length must stay so.
    const std::uint32_t next_length = be32(tail + 4), next_type = be32(tail + 8);
    match = got >= 4 && ~crc == be32(tail) &&
            (type == CHUNK_IEND || (got == 12 && chunk_header_plausible(next_length, next_type) &&
                                    (next_length > limit || crc_matches_ahead(file, next_type, next_length))));
    if (match) *found = candidates[i];
  }
  file_setpos(file, &here);
  return match;
}

} // namespace chunkmend
