#include "png/bit_repair_parts.h"

#include <cassert>

#include "bignum/uarb.h"
#include "io/byte_order.h"
#include "io/file.h"
#include "png/chunk_type.h"
#include "png/image_size.h"
#include "run/block_cache.h"
#include "run/global.h"

namespace chunkmend {

using namespace repair;

namespace {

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

} // namespace

namespace repair {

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

int trial_end(struct trial *t, int ok) {
  ok = ok && t->ended;
  if (t->file->trial_live) (void)inflateEnd(t->z);
  t->file->trial_live = 0;
  return ok;
}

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

} // namespace repair

} // namespace chunkmend
