#include "png/bit_repair.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "bignum/uarb.h"
#include "crc/bit_locate.h"
#include "crc/crc.h"
#include "crc/pattern_locate.h"
#include "io/byte_order.h"
#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "png/chunk_type.h"
#include "png/idat.h"
#include "png/image_size.h"
#include "png/read_hook.h"
#include "report/chunk_messages.h"
#include "report/json.h"
#include "report/report.h"
#include "settings/global.h"

namespace chunkmend {

namespace {

constexpr std::uint32_t CHUNK_PLTE = 0x504C5445;

unsigned bit_number(std::uint32_t mask) {
  unsigned n = 0;
  while ((mask & 1U) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

unsigned popcount(std::uint32_t v) {
  unsigned n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

void report_restored(struct file *file, std::uint32_t type, std::uint64_t chunk_offset, std::uint64_t offset,
                     std::uint8_t mask, const char *what) {
  file->status_code |= CRC_ERROR;
  ++file->found.bits_restored;
  json_finding(file->global->json_file, "bit_restored", type, chunk_offset, nullptr, "byte",
               static_cast<std::int64_t>(offset), "bit", bit_number(mask));
  if (!file->global->settings.errors) return;
  const chunk_text text = text_bit_restored(what, bit_number(mask), offset);
  if (type != 0) type_message(file, type, text.text);
  else file_message(file, text.text);
}

} // namespace

void bit_repair_report_length(struct file *file, std::uint32_t type, std::uint64_t field_offset,
                              std::uint32_t stored, std::uint32_t found) {
  json_finding(file->global->json_file, "length", type, field_offset, nullptr, "from", stored, "to", found);
  const std::uint32_t diff = stored ^ found;
  if (!file->global->settings.errors || popcount(diff) != 1) return;
  const unsigned bit = bit_number(diff);
  type_message(file, type, text_length_bit_restored(bit % 8U, field_offset + 3U - bit / 8U).text);
}

namespace {

// Types whose chunk a restored bit must make pass more than its CRC.
bool content_checked(std::uint32_t type) {
  return type == CHUNK_IHDR || type == CHUNK_PLTE || type == CHUNK_IDAT || type == CHUNK_zTXt ||
         type == CHUNK_iCCP || type == CHUNK_iTXt;
}

// Within CRC_THREE_BITS_SURE_BYTES two bits or a byte the CRC names are the
// only explanation of up to three flips; beyond, only a stream's check can
// tell them from three.
bool pattern_sure(std::uint32_t length) { return 4ULL + length <= CRC_THREE_BITS_SURE_BYTES; }

// Within CRC_ONE_BIT_SURE_BYTES the bit the CRC names is the only
// explanation of one or two flips; beyond, only a check of the content can
// tell it from the third bit of two.
bool bit_sure(std::uint32_t length) { return 4ULL + length <= CRC_ONE_BIT_SURE_BYTES; }

// Results of a chunk's checks with a candidate bit in.
enum { PASS_REFUSED = 0, PASS_CHECKED = 1, PASS_UNCHECKED = 2 };

// A 32 KB window takes every stream a smaller declared window takes: a
// window that is too small is the zlib check's own repair, not a reason to
// refuse a bit. The inflater is the file's trial inflater.
struct trial {
  struct file *file;
  z_stream *z;
  int ended;
};

int trial_init(struct trial *t, struct file *file) {
  assert(!file->trial_live);
  t->file = file;
  t->z = &file->trial;
  t->ended = 0;
  t->z->zalloc = block_zalloc;
  t->z->zfree = block_zfree;
  t->z->opaque = &file->global->blocks;
  t->z->next_in = Z_NULL;
  t->z->avail_in = 0;
  if (inflateInit2(t->z, 15) != Z_OK) return 0;
  file->trial_live = 1;
  return 1;
}

// Inflates `in`; 0 when the stream fails.
int trial_feed(struct trial *t, std::uint8_t *in, std::uint32_t n) {
  std::uint8_t out[16384];
  t->z->next_in = in;
  t->z->avail_in = n;
  while (!t->ended && (t->z->avail_in != 0)) {
    t->z->next_out = out;
    t->z->avail_out = sizeof out;
    int rc = inflate(t->z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) t->ended = 1;
    else if (rc != Z_OK && !(rc == Z_BUF_ERROR && t->z->avail_out != 0)) return 0;
  }
  return 1;
}

// `length` more stream bytes, re-read with the flips in.
int trial_reread(struct trial *t, std::uint32_t length) {
  std::uint8_t in[4096];
  while (length > 0 && !t->ended) {
    std::uint32_t n = length < sizeof in ? length : static_cast<std::uint32_t>(sizeof in);
    reread_block(t->file, in, n);
    if (!trial_feed(t, in, n)) return 0;
    length -= n;
  }
  return 1;
}

// 1 when the stream ended and `ok` holds; ends the inflater if it was set up.
int trial_end(struct trial *t, int ok) {
  ok = ok && t->ended;
  if (t->file->trial_live) (void)inflateEnd(t->z);
  t->file->trial_live = 0;
  return ok;
}

// The stream of a zTXt, iCCP or iTXt chunk, from its data (as the locators
// find it): PASS_CHECKED decodes, PASS_UNCHECKED an uncompressed iTXt,
// PASS_REFUSED fails or no stream.
int text_stream_decodes(struct file *file, std::uint32_t type, std::uint32_t length) {
  std::uint32_t remaining = length;
  auto next = [&]() {
    --remaining;
    return reread_byte(file);
  };
  bool found = false;
  if (type != CHUNK_iTXt) {
    while (remaining >= 9 && !found) found = next() == 0;
    if (!found) return 0;
    (void)next();
  } else {
    while (remaining >= 5 && !found) found = next() == 0;
    if (!found) return 0;
    if (next() == 0) return PASS_UNCHECKED;
    (void)next();
    found = false;
    while (remaining >= 9 && !found) found = next() == 0;
    if (!found || remaining < 8) return 0;
    found = false;
    while (remaining >= 8 && !found) found = next() == 0;
    if (!found) return 0;
  }
  struct trial t;
  if (!trial_init(&t, file)) return trial_end(&t, 0);
  return trial_end(&t, trial_reread(&t, remaining));
}

// What the first IDAT stream after the current position inflates to, walking
// the chunk headers ahead by their lengths: 1 with the size, 0 when no such
// stream is found or it does not decode. Leaves the input anywhere.
int idat_size_ahead(struct file *file, std::uint32_t length, std::uint32_t type, std::uint64_t *size) {
  std::uint8_t head[8];
  while (type != CHUNK_IDAT) {
    if (type == CHUNK_IEND || type == 0) return 0;
    if (!peek_skip(file, length) || !peek_skip(file, 4) || peek_block(file, head, 8) != 8) return 0;
    length = be32(head);
    type = be32(head + 4);
    if (length > PNG_UINT31_MAX || !chunk_type_valid(type)) return 0;
  }
  struct trial t;
  if (!trial_init(&t, file)) return trial_end(&t, 0);
  std::uint8_t in[4096];
  int ok = 1;
  while (ok && !t.ended && type == CHUNK_IDAT) {
    while (ok && length > 0 && !t.ended) {
      std::uint32_t n = length < sizeof in ? length : static_cast<std::uint32_t>(sizeof in);
      ok = peek_block(file, in, n) == n && trial_feed(&t, in, n);
      length -= n;
    }
    if (ok && !t.ended) {
      ok = peek_skip(file, 4) && peek_block(file, head, 8) == 8;
      if (ok) {
        length = be32(head);
        type = be32(head + 4);
        ok = length <= PNG_UINT31_MAX;
      }
    }
  }
  *size = t.z->total_out;
  return trial_end(&t, ok);
}

// IHDR, the candidate bit in: valid, and the size the image data needs is
// what the IDAT stream ahead inflates to, when that can be told.
int ihdr_consistent(struct file *file, std::uint32_t next_length, std::uint32_t next_type) {
  std::uint8_t data[13];
  reread_block(file, data, 13);
  const ihdr_fields ihdr = ihdr_parse(data);
  udigit need[5];
  int need_digits = 0;
  if (ihdr_image_size(&ihdr, need, &need_digits) != nullptr) return 0;
  std::uint64_t have = 0;
  if (!peek_skip(file, 4 + 8) || !idat_size_ahead(file, next_length, next_type, &have)) return 1;
  udigit got[5];
  int got_digits = uarb_set(got, have);
  return uarb_cmp(need, need_digits, got, got_digits) == 0;
}

// The checks of the chunk's type, with the candidate flip (if any) already
// among the file's flips and the input at the chunk's first data byte: PASS_*.
int chunk_passes(struct file *file, std::uint32_t type, std::uint32_t next_length, std::uint32_t next_type) {
  const std::uint32_t length = file->length;
  switch (type) {
    case CHUNK_IHDR: return length == 13 && ihdr_consistent(file, next_length, next_type);
    case CHUNK_PLTE: return length % 3 == 0;
    case CHUNK_zTXt:
    case CHUNK_iCCP:
    case CHUNK_iTXt: return text_stream_decodes(file, type, length);
    default: return PASS_UNCHECKED;
  }
}

// `type` as it is after restoring a bit of the CRC'd bytes at `byte` < 4.
std::uint32_t type_with(std::uint32_t type, std::uint32_t byte, std::uint8_t mask) {
  return type ^ (std::uint32_t{mask} << (8U * (3U - byte)));
}

// The syndrome of the chunk at the input's position, `length` data bytes and
// then its CRC, read as `type`: false when the bytes are not all there. The
// input is left where it was.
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

// After the chunk at the input's position, `length` data bytes and its CRC,
// a plausible header follows. The input is left where it was.
bool header_follows(struct file *file, std::uint32_t length) {
  std::fpos_t here;
  file_getpos(file, &here);
  std::uint8_t head[8];
  const bool ok = peek_skip(file, length) && peek_skip(file, 4) && peek_block(file, head, 8) == 8 &&
                  chunk_header_plausible(be32(head), be32(head + 4));
  file_setpos(file, &here);
  return ok;
}

void remember_type(struct file *file, std::uint32_t wrong, std::uint32_t right, std::uint64_t type_offset) {
  const std::uint32_t diff = wrong ^ right;
  const unsigned bit = bit_number(diff);
  file->pending_type_mask = static_cast<std::uint8_t>(1U << (bit % 8U));
  file->pending_type_offset = type_offset + 3U - bit / 8U;
}

} // namespace

namespace {

// A change to put back: `mask` at index `byte` of the CRC'd bytes, type first.
struct change {
  std::uint32_t byte;
  std::uint8_t mask;
};

// What explains the syndrome, whose logarithm is `log`, of a chunk of
// `length` data bytes: one bit
// anywhere in a chunk of any length; else, in a small chunk other than IDAT
// (whose stream's bits wait for the whole stream), two bits or one byte.
// Bits of the stored CRC field need nothing put back and are not listed.
// The count of changes, `*pattern` set when more than one bit explains it;
// -1 when nothing does.
int explain(std::uint32_t syndrome, std::uint32_t log, std::uint32_t type, std::uint32_t length, change out[2],
            bool *whole_byte, bool *pattern) {
  *whole_byte = false;
  *pattern = false;
  const bit_location at = locate_bit_by_log(log, 4ULL + length);
  if (at.where == BIT_IN_CRC) return 0;
  if (at.where == BIT_IN_DATA) {
    out[0] = change{at.byte, at.mask};
    return 1;
  }
  if (type == CHUNK_IDAT || 4ULL + length > CRC_TWO_BITS_SURE_BYTES) return -1;
  *pattern = true;
  const two_bit_location two = locate_two_bits(syndrome, 4ULL + length);
  if (two.found) {
    int count = 0;
    for (const bit_location &bit : two.bits)
      if (bit.where == BIT_IN_DATA) out[count++] = change{bit.byte, bit.mask};
    return count;
  }
  const byte_location one = locate_byte(syndrome, 4ULL + length);
  if (!one.found) return -1;
  out[0] = change{one.byte, one.mask};
  *whole_byte = true;
  return 1;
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

} // namespace

bool bit_repair_is_iend(struct file *file, std::uint32_t file_crc, std::uint32_t log) {
  if (file->global->settings.keep_bits || ~file->crc == file_crc || chunk_type_registered(file->type)) return false;
  change changes[2];
  bool whole_byte = false, pattern = false;
  const int count = explain(~file->crc ^ file_crc, log, file->type, file->length, changes, &whole_byte, &pattern);
  std::uint32_t type = file->type;
  for (int i = 0; i < count; ++i) {
    if (changes[i].byte >= 4) return false;
    type = type_with(type, changes[i].byte, changes[i].mask);
  }
  return count > 0 && type == CHUNK_IEND;
}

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
  const std::uint64_t data_offset = after - (next_type == 0 ? 4U : 12U) - length;
  std::uint32_t type = file->type;
  for (int i = 0; i < count; ++i)
    if (changes[i].byte < 4) type = type_with(type, changes[i].byte, changes[i].mask);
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
  if (!sure && !content_checked(type)) return REPAIR_NONE;
  if (type == CHUNK_IDAT) {
    // One bit only (explain): of the type, or of the data, decided with the stream.
    if (count != 1 || whole_byte) return REPAIR_NONE;
    const std::uint64_t offset = data_offset - 4U + changes[0].byte;
    if (changes[0].byte >= 4) {
      if (!file_add_flip(file, offset, changes[0].mask)) return REPAIR_NONE;
      file->status_code |= CRC_ERROR;
      return REPAIR_PENDING;
    }
    file->type = type;
    report_restored(file, type, data_offset - 8U, offset, changes[0].mask, "bad CRC: ");
    return REPAIR_DONE;
  }

  std::uint32_t added = 0;
  for (int i = 0; i < count; ++i) {
    if (changes[i].byte < 4) continue;
    if (!file_add_flip(file, data_offset - 4U + changes[i].byte, changes[i].mask)) {
      file->flip_count -= added;
      return REPAIR_NONE;
    }
    ++added;
  }
  std::fpos_t here;
  file_getpos(file, &here);
  const std::uint32_t read_count = file->read_count;
  file_setpos(file, &file->data_pos);
  const int pass = chunk_passes(file, type, next_length, next_type);
  file_setpos(file, &here);
  file->read_count = read_count;
  // PLTE's check is too weak to tell three flips from two.
  const bool checked = pass == PASS_CHECKED && type != CHUNK_PLTE;
  if (pass == PASS_REFUSED || (!checked && (!sure || (pattern && !pattern_sure(length))))) {
    file->flip_count -= added;
    return REPAIR_NONE;
  }
  file->type = type;
  for (int i = 0; i < count; ++i)
    report_change(file, type, data_offset - 8U, data_offset - 4U + changes[i].byte, changes[i], whole_byte);
  return REPAIR_DONE;
}

namespace {

// The IDAT chunk that holds the input byte at `offset`.
std::uint64_t idat_chunk_at(const struct file *file, const struct IDAT_list *list, std::uint64_t offset) {
  std::uint64_t at = file->idat_offset;
  for (std::uint32_t i = 0; i + 1 < list->count; ++i) {
    const std::uint64_t next = at + 12U + list->lengths[i];
    if (offset < next) break;
    at = next;
  }
  return at;
}

} // namespace

void bit_repair_idat(struct file *file) {
  if (file->flip_count == 0) return;
  struct IDAT *idat = file->idat;
  std::fpos_t start;
  file_getpos(file, &start);
  struct trial t;
  int ok = trial_init(&t, file);
  const struct IDAT_list *list = idat->idat_list;
  for (std::uint32_t i = 0; ok && !t.ended && i < list->count; ++i) {
    if (i > 0) skip_12(file);
    ok = trial_reread(&t, list->lengths[i]);
  }
  ok = trial_end(&t, ok);
  file_setpos(file, &start);
  file->read_count = 8;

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
    file->flip_count = 0;
    if (file->global->settings.strip == STRIP_CRC) stop(file, KIND_READ, "bad CRC in critical chunk");
  }
}

bool bit_repair_next_idat(struct file *file, std::uint32_t next_length, std::uint32_t next_type) {
  if (file->global->settings.keep_bits || popcount(next_type ^ CHUNK_IDAT) != 1 || next_length > PNG_UINT31_MAX ||
      chunk_type_registered(next_type))
    return false;
  if (!crc_matches_ahead(file, CHUNK_IDAT, next_length)) return false;
  remember_type(file, next_type, CHUNK_IDAT, file_offset(file) - 4U);
  return true;
}

bool bit_repair_first_ihdr(struct file *file) {
  if (file->global->settings.keep_bits) return false;
  const std::uint64_t header = file_offset(file) - 8U;
  const std::uint32_t length_diff = file->length ^ 13U;
  if (length_diff != 0) {
    if (popcount(length_diff) != 1 || file->type != CHUNK_IHDR || !crc_matches_ahead(file, CHUNK_IHDR, 13))
      return false;
    file->status_code |= STREAM_ERROR;
    ++file->found.bad_length;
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
  std::uint32_t type = file->type;
  for (int i = 0; i < count; ++i)
    if (changes[i].byte < 4) type = type_with(type, changes[i].byte, changes[i].mask);
  if (type != CHUNK_IHDR) return false;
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
    std::uint32_t type = *next_type;
    for (int i = 0; i < count; ++i)
      if (changes[i].byte < 4) type = type_with(type, changes[i].byte, changes[i].mask);
    // A compressed chunk's stream is checked when it is read; a wrong one is
    // left out.
    const bool stream = type == CHUNK_zTXt || type == CHUNK_iCCP || type == CHUNK_iTXt;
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
  if (!chunk_type_valid(*next_type) || !crc_matches_ahead(file, *next_type, length) ||
      (*next_type != CHUNK_IEND && !header_follows(file, length)))
    return false;
  file->status_code |= STREAM_ERROR;
  ++file->found.bad_length;
  bit_repair_report_length(file, *next_type, header, *next_length, length);
  *next_length = length;
  return true;
}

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
  bool match = false, more = true;
  for (unsigned i = 0; i < count && more && !match; ++i) {
    while (more && at < candidates[i]) {
      const std::uint32_t want = std::min<std::uint32_t>(candidates[i] - at, sizeof in);
      const std::uint32_t got = peek_block(file, in, want);
      crc = crc_block(crc, in, got);
      at += got;
      more = got == want;
    }
    if (!more) break;
    std::uint8_t tail[12];
    const std::uint32_t got = peek_block(file, tail, 12);
    match = got >= 4 && ~crc == be32(tail) &&
            (type == CHUNK_IEND || (got == 12 && chunk_header_plausible(be32(tail + 4), be32(tail + 8))));
    if (match) *found = candidates[i];
    unread(file, got);
  }
  file_setpos(file, &here);
  return match;
}

bool bit_repair_signature(struct file *file) {
  const std::uint32_t d1 = file->length ^ sig1, d2 = file->type ^ sig2;
  if (file->global->settings.keep_bits || popcount(d1) + popcount(d2) != 1) return false;
  std::fpos_t here;
  file_getpos(file, &here);
  std::uint8_t head[8];
  bool ok = peek_block(file, head, 8) == 8 && be32(head) == 13 && be32(head + 4) == CHUNK_IHDR &&
            crc_matches_ahead(file, CHUNK_IHDR, 13);
  file_setpos(file, &here);
  if (!ok) return false;
  const unsigned bit = bit_number(d1 != 0 ? d1 : d2);
  const std::uint64_t offset = (d1 != 0 ? 0U : 4U) + 3U - bit / 8U;
  report_restored(file, 0, 0, offset, static_cast<std::uint8_t>(1U << (bit % 8U)), "signature: ");
  file->length = sig1;
  file->type = sig2;
  return true;
}

void bit_repair_report_pending(struct file *file) {
  // The offset is of the type field, four bytes into its chunk.
  report_restored(file, file->type, file->pending_type_offset - 4U, file->pending_type_offset,
                  file->pending_type_mask, "bad CRC: ");
  file->pending_type_mask = 0;
}

} // namespace chunkmend
