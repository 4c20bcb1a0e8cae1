#include "png/read_hook.h"

#include <cassert>
#include <cstring>

#include "png/bit_repair.h"
#include "crc/crc.h"
#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "png/salvage.h"
#include "png/speculate.h"
#include "report/chunk_messages.h"
#include "run/global.h"

namespace chunkmend {

namespace {

// Reads the signature (STATE_SIGNATURE) or the first chunk header into the
// file record; only these two headers are read here, all others by the reader.
void read_header(struct file *file) {
  assert(file->read_count == 0 && (file->status_code & TRUNCATED) == 0);
  unsigned got = read_4(file, &file->length);
  if (got == 4) got += read_4(file, &file->type);
  if (got < 8) {
    assert(file->status_code & TRUNCATED);
    // No chunk header was read: the ERR line names none (HEAD), rather than
    // whatever the signature left in the record.
    file->type = 0;
    stop(file, KIND_READ, "not a PNG (too short)");
  }
  if (file->state == STATE_SIGNATURE) {
    if ((file->length != sig1 || file->type != sig2) && !bit_repair_signature(file)) {
      file->type = 0; // the eight bytes are no chunk header: the ERR line says HEAD
      stop(file, KIND_DECODER, "not a PNG (signature)");
    }
    file->write_count = 0;
  } else {
    assert(file->state == STATE_CHUNKS);
    if ((file->length != 13 || file->type != CHUNK_IHDR) && !bit_repair_first_ihdr(file))
      stop(file, KIND_DECODER, "not a PNG (IHDR)");
    note_chunk_start(file);
  }
}

// The byte at `index` of a big-endian word.
std::uint8_t word_byte(std::uint32_t word, std::uint32_t index) {
  return static_cast<std::uint8_t>(word >> (24 - 8 * index));
}

void hand_over(struct file *file, png_bytep *buffer, png_size_t *count, std::uint8_t b) {
  *(*buffer)++ = b;
  --*count;
  write_byte(file, b);
}

// Bytes `from`.. of an eight-byte field, as many as the decoder asks for:
// handed and written as one block (per chunk, for files of many chunks).
void hand_field(struct file *file, png_bytep *buffer, png_size_t *count, std::uint32_t first,
                std::uint32_t second, std::uint32_t from) {
  std::uint8_t field[8];
  for (std::uint32_t i = 0; i < 4; ++i) {
    field[i] = word_byte(first, i);
    field[4 + i] = word_byte(second, i);
  }
  std::uint32_t n = 8 - from;
  if (n > *count) n = static_cast<std::uint32_t>(*count);
  std::memcpy(*buffer, field + from, n);
  write_block(file, field + from, n);
  *buffer += n;
  *count -= n;
}

// Signature: its eight bytes as read_header left them in the file record;
// the first chunk header is read and checked when the decoder asks for more.
void hand_signature(struct file *file, png_bytep *buffer, png_size_t *count) {
  assert(file->length == sig1 && file->type == sig2);
  hand_field(file, buffer, count, file->length, file->type, file->write_count);
  if (*count > 0) {
    file->read_count = 0;
    file->state = STATE_CHUNKS;
    read_header(file);
  }
}

// Header: the length and type of the output chunk, from the chunk record.
void hand_header(struct file *file, png_bytep *buffer, png_size_t *count) {
  const struct chunk *chunk = file->chunk;
  hand_field(file, buffer, count, chunk->chunk_length, chunk->chunk_type, file->write_count);
}

// IDAT walk: of `run` data bytes wanted, how many the current input chunk
// still holds, after moving on past every input chunk already used up. The
// cursor advances by those handed over in one go, or by one while header
// bytes are being replaced. *made: they come from a salvaged stream's tail.
std::uint32_t idat_walk(struct IDAT *idat, std::uint32_t run, png_size_t count, bool replacing, int *made) {
  while (idat->idat_index >= idat->idat_length) {
    assert(idat->idat_index == idat->idat_length);
    IDAT_next_input(idat);
  }
  const std::uint32_t left = salvage_split(idat, idat->idat_length - idat->idat_index, made);
  if (run > left) run = left;
  if (replacing) {
    ++idat->idat_index;
  } else {
    if (run > count) run = static_cast<std::uint32_t>(count);
    idat->idat_index += run;
  }
  return run;
}

// Chunk bytes: the data re-read from the input, in one go where nothing is
// replaced, else one byte with the replacement header bytes substituted; the
// CRC handed over follows every byte.
void hand_data(struct file *file, png_bytep *buffer, png_size_t *count) {
  struct chunk *chunk = file->chunk;
  const bool replacing = chunk->rewrite_length > 0;
  std::uint32_t run = chunk->chunk_length - (file->write_count - 8); // left in this output chunk
  int made = 0;
  if (file->state == STATE_IDAT) {
    if (file->spec != nullptr) speculate_poll(file);
    run = idat_walk(file->idat, run, *count, replacing, &made);
  }
  assert(!(made && replacing));
  if (!replacing) {
    if (run > *count) run = static_cast<std::uint32_t>(*count);
    if (made) tail_write(&file->idat->tail, *buffer, run);
    else reread_block(file, *buffer, run);
    chunk->write_crc = crc_block(chunk->write_crc, *buffer, run);
    write_block(file, *buffer, run);
    *buffer += run;
    *count -= run;
    return;
  }
  std::uint8_t b = reread_byte(file);
  if (chunk->rewrite_offset > 0) {
    --chunk->rewrite_offset;
  } else {
    b = chunk->rewrite_buffer[0];
    chunk->rewrite_buffer[0] = chunk->rewrite_buffer[1];
    --chunk->rewrite_length;
  }
  chunk->write_crc = crc_one_byte(chunk->write_crc, b);
  hand_over(file, buffer, count, b);
}

// End of chunk, after its CRC's last byte has been computed: the next output
// IDAT chunk while recorded IDAT data remains (true), else the chunk or IDAT
// record ends and the input goes back to the header read last.
bool end_of_chunk(struct file *file) {
  struct chunk *chunk = file->chunk;
  if (file->global->settings.verbose >= 3)
    trace_chunk_handed(chunk->chunk_type, chunk->chunk_length, ~chunk->write_crc);
  struct IDAT *idat = file->idat;
  if (file->state == STATE_IDAT) {
    if (file->spec != nullptr) speculate_handed(file, idat->idat_count, ~chunk->write_crc);
    // Keeping the input's sizes, an input chunk used up moves the cursor on
    // here, so an empty input chunk gives one empty output chunk and emission
    // always ends.
    if (file->global->settings.idat_max == 0 && idat->idat_index == idat->idat_length &&
        idat->idat_count + 1 < idat->idat_list->count)
      IDAT_next_input(idat);
    if (IDAT_data_remains(idat)) {
      chunk->chunk_length = rechunk_length(idat);
      return true;
    }
  }
  if (idat != nullptr) speculate_settle(file);
  if (chunk->rewrite_length > 0 || chunk->rewrite_offset != 0) stop(file, KIND_UNEXPECTED, "pending rewrite");
  file->read_count = 8;
  file_setpos(file, &file->data_pos);
  if (idat != nullptr) IDAT_end(&file->idat);
  else chunk_end(&file->chunk);
  return false;
}

// The CRC of the bytes handed over, most significant byte first.
void hand_crc(struct file *file, png_bytep *buffer, png_size_t *count) {
  const std::uint32_t index = file->write_count - 8 - file->chunk->chunk_length;
  const std::uint8_t b = word_byte(~file->chunk->write_crc, index);
  if (index < 3) {
    hand_over(file, buffer, count, b);
    return;
  }
  const bool next_idat = end_of_chunk(file);
  hand_over(file, buffer, count, b);
  if (next_idat) file->write_count = 0;
}

// One step of the chunk record's output chunk: header, data or CRC bytes.
void hand_chunk(struct file *file, png_bytep *buffer, png_size_t *count) {
  struct chunk *chunk = file->chunk;
  const std::uint32_t p = file->write_count;
  if (p < 8) {
    hand_header(file, buffer, count);
    return;
  }
  if (p == 8) {
    chunk->write_crc = crc_init_4(chunk->chunk_type);
    if (file->state != STATE_IDAT && chunk->chunk_length != 0) chunk_rewind(chunk);
  }
  if (p - 8 < chunk->chunk_length) hand_data(file, buffer, count);
  else hand_crc(file, buffer, count);
}

} // namespace

void read_callback(png_structp png_ptr, png_bytep buffer, png_size_t count) {
  struct file *file = static_cast<struct file *>(png_get_io_ptr(png_ptr));
  // The decoder asks for the data of an empty chunk (tEXt, sPLT, pCAL ...).
  if (count == 0) return;
  if (file->read_count < 8) read_header(file);
  while (count > 0) {
    if (file->state == STATE_SIGNATURE) {
      hand_signature(file, &buffer, &count);
      continue;
    }
    if (file->chunk == nullptr) {
      assert(file->read_count == 8 && file->idat == nullptr);
      const bool entering_idat = file->state != STATE_IDAT;
      read_chunk(file);
      assert(file->chunk != nullptr);
      file->write_count = 0;
      // The decoder's own CRC and Adler-32 would be a second pass over data
      // whose sums the read already has to match to stand. Set once, as the
      // image data begins: the decoder keeps them.
      if (entering_idat && file->spec != nullptr && file->state == STATE_IDAT && speculate_beside(file)) {
        png_set_crc_action(png_ptr, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_IGNORE_ADLER32)
        (void)png_set_option(png_ptr, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
      }
    }
    hand_chunk(file, &buffer, &count);
  }
}

} // namespace chunkmend
