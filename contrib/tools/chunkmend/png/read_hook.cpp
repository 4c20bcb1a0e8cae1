#include "png/read_hook.h"

#include <cassert>

#include "png/bit_repair.h"
#include "crc/crc.h"
#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "settings/global.h"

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
    if (file->length != 13 || (file->type != CHUNK_IHDR && !bit_repair_first_ihdr(file)))
      stop(file, KIND_DECODER, "not a PNG (IHDR)");
    getpos(file);
  }
}

} // namespace

void read_callback(png_structp png_ptr, png_bytep buffer, png_size_t count) {
  struct file *file = static_cast<struct file *>(png_get_io_ptr(png_ptr));
  if (count == 0) stop(file, KIND_UNEXPECTED, "read callback for 0 bytes");
  if (file->read_count < 8) read_header(file);

  std::uint32_t length, type;
  if (file->chunk != nullptr) {
    length = file->chunk->chunk_length;
    type = file->chunk->chunk_type;
  } else {
    length = file->length;
    type = file->type;
  }

  while (count > 0) {
    if (file->state != STATE_SIGNATURE && file->chunk == nullptr) {
      assert(file->read_count == 8 && file->idat == nullptr);
      read_chunk(file);
      assert(file->chunk != nullptr);
      length = file->chunk->chunk_length;
      type = file->chunk->chunk_type;
      file->write_count = 0;
    }

    const std::uint32_t p = file->write_count;
    std::uint8_t b;
    if (p < 4) {
      b = static_cast<std::uint8_t>(length >> (24 - 8 * p));
    } else if (p < 8) {
      b = static_cast<std::uint8_t>(type >> (24 - 8 * (p - 4)));
    } else if (file->state == STATE_SIGNATURE) {
      assert(length == sig1 && type == sig2);
      file->read_count = 0;
      file->state = STATE_CHUNKS;
      read_header(file);
      length = file->length;
      type = file->type;
      continue;
    } else {
      struct chunk *chunk = file->chunk;
      assert(chunk != nullptr);
      if (p == 8) {
        chunk->write_crc = crc_init_4(type);
        if (file->state != STATE_IDAT && length != 0) setpos(chunk);
      }
      const std::uint32_t q = p - 8 - length;
      if (q < 4) {
        b = static_cast<std::uint8_t>(~chunk->write_crc >> (24 - 8 * q));
        if (q == 3) {
          if (file->global->verbose >= 3) {
            std::fputs("   ", stderr);
            type_name(type, stderr);
            std::fprintf(stderr, " %lu 0x%.8x\n", static_cast<unsigned long>(length), ~chunk->write_crc);
          }
          struct IDAT *idat = file->idat;
          if (file->state == STATE_IDAT) {
            assert(idat != nullptr);
            // Keeping the input's sizes, an input chunk used up moves the
            // cursor on here, so an empty input chunk gives one empty output
            // chunk and emission always ends.
            if (file->global->idat_max == 0 && idat->idat_index == idat->idat_length &&
                idat->idat_count + 1 < idat->idat_list->count)
              IDAT_next_input(idat);
          }
          if (file->state == STATE_IDAT && IDAT_data_remains(idat)) {
            length = rechunk_length(idat);
            chunk->chunk_length = length;
            assert(type == CHUNK_IDAT);
            file->write_count = 0xFFFFFFFFU; // the write below makes it 0
          } else {
            if (chunk->rewrite_length > 0 || chunk->rewrite_offset != 0)
              stop(file, KIND_UNEXPECTED, "pending rewrite");
            file->read_count = 8;
            file_setpos(file, &file->data_pos);
            if (file->idat != nullptr) IDAT_end(&file->idat);
            else chunk_end(&file->chunk);
          }
        }
      } else {
        std::uint32_t run = length - (p - 8); // data bytes left in this output chunk
        if (file->state == STATE_IDAT) {
          struct IDAT *idat = file->idat;
          assert(idat != nullptr);
          while (idat->idat_index >= idat->idat_length) {
            assert(idat->idat_index == idat->idat_length);
            IDAT_next_input(idat);
          }
          if (run > idat->idat_length - idat->idat_index) run = idat->idat_length - idat->idat_index;
          if (chunk->rewrite_length == 0) {
            if (run > count) run = static_cast<std::uint32_t>(count);
            idat->idat_index += run;
          } else {
            ++idat->idat_index;
          }
        }
        if (chunk->rewrite_length == 0) {
          // Nothing to substitute: hand over the data as it stands, in one go.
          if (run > count) run = static_cast<std::uint32_t>(count);
          reread_block(file, buffer, run);
          chunk->write_crc = crc_block(chunk->write_crc, buffer, run);
          write_block(file, buffer, run);
          buffer += run;
          count -= run;
          continue;
        }
        b = reread_byte(file);
        if (chunk->rewrite_length > 0) {
          if (chunk->rewrite_offset > 0) {
            --chunk->rewrite_offset;
          } else {
            b = chunk->rewrite_buffer[0];
            chunk->rewrite_buffer[0] = chunk->rewrite_buffer[1];
            --chunk->rewrite_length;
          }
        }
        chunk->write_crc = crc_one_byte(chunk->write_crc, b);
      }
    }
    *buffer++ = b;
    --count;
    write_byte(file, b);
  }
}

} // namespace chunkmend
