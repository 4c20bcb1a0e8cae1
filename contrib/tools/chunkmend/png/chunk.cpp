#include "png/chunk.h"

#include <cassert>
#include <cstdio>

#include "crc/bit_locate.h"
#include "crc/crc.h"
#include "io/byte_order.h"
#include "io/file_report.h"
#include "png/idat.h"
#include "png/bit_repair.h"
#include "png/chunk_type.h"
#include "png/image_size.h"
#include "png/locators.h"
#include "png/salvage.h"
#include "png/speculate.h"
#include "png/strip.h"
#include "report/chunk_messages.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"
#include "run/scrub.h"

namespace chunkmend {

std::uint32_t get32(const std::uint8_t ring[8], unsigned offset) {
  const std::uint8_t word[4] = {ring[offset & 7U], ring[(offset + 1) & 7U], ring[(offset + 2) & 7U],
                                ring[(offset + 3) & 7U]};
  return be32(word);
}

void chunk_init(struct chunk *chunk, struct file *file) {
  assert(file->chunk == nullptr);
  scrub(chunk, sizeof *chunk);
  chunk->file = file;
  chunk->global = file->global;
  chunk->chunk_data_pos = file->data_pos;
  chunk->chunk_offset = file->chunk_offset;
  chunk->chunk_length = file->length;
  chunk->chunk_type = file->type;
  if (chunk->chunk_type == CHUNK_IDAT) file->idat_offset = chunk->chunk_offset;
  chunk->uncompressed_digits = 0;
  chunk->compressed_digits = 0;
  file->chunk = chunk;
  file->chunk_type = chunk->chunk_type;
}

void chunk_end(struct chunk **ref) {
  struct chunk *chunk = *ref;
  if (chunk == nullptr) return; // ended already
  struct file *file = chunk->file;
  if (file->check == &chunk->check) zcheck_release(&chunk->check);
  *ref = nullptr;
  file->chunk_type = 0;
  scrub(chunk, sizeof *chunk);
}

void chunk_take_findings(struct chunk *chunk, const struct zcheck_findings *found) {
  chunk->uncompressed_digits = uarb_copy(chunk->uncompressed_bytes, found->uncompressed_bytes, found->uncompressed_digits);
  chunk->compressed_digits = uarb_copy(chunk->compressed_bytes, found->compressed_bytes, found->compressed_digits);
  chunk->rewrite_offset = found->rewrite_offset;
  chunk->rewrite_length = found->rewrite_length;
  chunk->rewrite_buffer[0] = found->rewrite_buffer[0];
  chunk->rewrite_buffer[1] = found->rewrite_buffer[1];
}

void chunk_message(struct chunk *chunk, const char *message) {
  type_message(chunk->file, chunk->chunk_type, message);
}

void chunk_rewind(struct chunk *chunk) {
  chunk->file->read_count = 8;
  file_setpos(chunk->file, &chunk->chunk_data_pos);
}

namespace {

// Results of one step of the reader.
enum { NEXT_CHUNK = 0, CHUNK_READY = 1 };

// The stored CRC does not match: the bit repair's restoration, else a new
// CRC, or at --strip=crc the chunk left out (true). *type: the chunk's type,
// corrected when a restored bit was in it.
bool bad_crc_left_out(struct file *file, std::uint32_t file_crc, std::uint32_t log, std::uint32_t next_length,
                      std::uint32_t next_type, std::uint32_t *type) {
  std::uint32_t renamed = 0;
  const int repair = bit_repair_chunk(file, file_crc, log, next_length, next_type, &renamed);
  *type = file->type;
  if (repair != REPAIR_NONE) return false;
  file->status_code |= CRC_ERROR;
  ++file->found.bad_crc;
  json_finding(file->global->json_file, "new_crc", *type, file->chunk_offset);
  // With `renamed` the chunk may have been renamed after its CRC was written.
  if (file->global->settings.strip != STRIP_CRC) {
    type_message(file, *type, text_bad_crc(renamed, false).text);
    return false;
  }
  if ((*type & ANCILLARY_BIT) == 0) stop(file, KIND_READ, "bad CRC in critical chunk");
  type_message(file, *type, text_bad_crc(renamed, true).text);
  json_finding(file->global->json_file, "dropped", *type, file->chunk_offset, "bad_crc");
  return true;
}

// An IDAT run after the image data's, with every chunk between it and the
// IDAT run before it left out: in the copy it would join that run, and the
// copy's next check would read it as more of that run's stream (true: left
// out too).
bool joins_image_run(struct file *file, std::uint32_t type) {
  if (type != CHUNK_IDAT || !file->image_done || file->idat != nullptr || !file->last_kept_idat) return false;
  type_message(file, CHUNK_IDAT, "dropped: after the image data, with every chunk between left out");
  json_finding(file->global->json_file, "dropped", CHUNK_IDAT, file->chunk_offset, "joins_image_data");
  return true;
}

// The chunk's type is one --strip removes (true).
bool stripped(struct file *file, std::uint32_t type) {
  if (!skip_chunk_type(file->global, type)) return false;
  type_message(file, type, "dropped by --strip");
  json_finding(file->global->json_file, "dropped", type, file->chunk_offset, "strip");
  return true;
}

// The header read ahead becomes the one to read next.
void take_next_header(struct file *file, std::uint32_t next_length, std::uint32_t next_type) {
  file->length = next_length;
  file->type = next_type;
  note_chunk_start(file);
}

// The chunk record for a kept chunk: a new one, or for a further IDAT chunk
// the stream's record, now at this chunk's length.
void set_up_record(struct file *file, std::uint32_t type) {
  if (type != CHUNK_IDAT) {
    file->alloc(file, 0);
  } else if (file->idat == nullptr) {
    file->alloc(file, 1);
  } else {
    assert(file->chunk != nullptr && file->chunk->chunk_type == CHUNK_IDAT);
    file->chunk->chunk_length = file->length;
  }
}

// IHDR's fields into the file record, and the image size from them.
void read_IHDR(struct file *file, struct chunk *chunk) {
  if (chunk->chunk_length != 13) stop_invalid(file, "IHDR length");
  chunk_rewind(chunk);
  file->ihdr.width = reread_4(file);
  file->ihdr.height = reread_4(file);
  file->ihdr.bit_depth = reread_byte(file);
  file->ihdr.colour_type = reread_byte(file);
  file->ihdr.compression_method = reread_byte(file);
  file->ihdr.filter_method = reread_byte(file);
  file->ihdr.interlace_method = reread_byte(file);
  json_image(file->global->json_file, file->ihdr.width, file->ihdr.height, file->ihdr.bit_depth,
             file->ihdr.colour_type, file->ihdr.interlace_method);
  calc_image_size(file);
}

// A zTXt, iCCP or iTXt chunk whose stream is checked: kept (CHUNK_READY), or
// dropped when the stream cannot be decoded, the input back at the header
// read ahead.
int check_compressed(struct file *file, std::uint32_t type) {
  const int keep = type == CHUNK_iTXt ? process_iTXt(file) : process_zTXt_iCCP(file);
  if (keep) return CHUNK_READY;
  type_message(file, type, "dropped: its zlib stream cannot be decoded");
  json_finding(file->global->json_file, "dropped", type, file->chunk->chunk_offset, "undecodable");
  ++file->found.dropped;
  chunk_end(&file->chunk);
  file->read_count = 8;
  file_setpos(file, &file->data_pos);
  return NEXT_CHUNK;
}

// The check of a kept chunk's type, the next header already taken.
int check_chunk(struct file *file, std::uint32_t type, std::uint32_t next_type) {
  switch (type) {
    case CHUNK_IDAT:
      if (process_IDAT(file)) return CHUNK_READY;
      assert(next_type == CHUNK_IDAT);
      return NEXT_CHUNK;
    case CHUNK_IHDR:
      read_IHDR(file, file->chunk);
      return CHUNK_READY;
    case CHUNK_iCCP:
    case CHUNK_zTXt:
    case CHUNK_iTXt:
      return check_compressed(file, type);
    default:
      return CHUNK_READY;
  }
}

// A chunk read to its stored CRC, the header after it read ahead (none,
// type 0, after IEND): its CRC verdict, then the chunk left out, or its
// record set up and its type's check run. `log` is gf_log of the CRC's
// syndrome, ~file->crc ^ file_crc: GF_NO_LOG when they match.
int process_chunk(struct file *file, std::uint32_t file_crc, std::uint32_t log, std::uint32_t next_length,
                  std::uint32_t next_type) {
  // The chunk before has been handed on: its restored bits are done with,
  // except within an IDAT stream, whose bits wait for its emission.
  if (file->idat == nullptr) file->flip_count = 0;
  if (file->pending_type_mask != 0) bit_repair_report_pending(file);
  std::uint32_t type = file->type;
  if (file->global->settings.verbose >= 2) trace_chunk_crc(type, file->length, ~file->crc, file_crc);

  const bool left_out =
      (~file->crc != file_crc && bad_crc_left_out(file, file_crc, log, next_length, next_type, &type)) ||
      stripped(file, type) || salvage_late_IDAT(file, type) || joins_image_run(file, type);
  if (left_out) {
    ++file->found.dropped;
    take_next_header(file, next_length, next_type);
    return NEXT_CHUNK;
  }

  set_up_record(file, type);
  if (type == CHUNK_IDAT) file->last_kept_idat = 1;
  // A type one bit away from IDAT after an IDAT chunk may be the stream's
  // next chunk: its CRC decides, before the stream is taken as ended.
  if (type == CHUNK_IDAT && next_type != CHUNK_IDAT && bit_repair_next_idat(file, next_length, next_type))
    next_type = CHUNK_IDAT;
  take_next_header(file, next_length, next_type);
  file->chunk->rewrite_length = 0;
  file->chunk->rewrite_offset = 0;
  const int kept = check_chunk(file, type, next_type);
  if (kept == CHUNK_READY && type != CHUNK_IDAT) file->last_kept_idat = 0;
  return kept;
}

// The input ended inside the chunk being read: salvaged with --salvage.
int cut_short(struct file *file) {
  const int salvaged = salvage_cut(file);
  if (salvaged == SALVAGE_NONE) stop(file, KIND_READ, "damaged PNG stream");
  return salvaged == SALVAGE_READY ? CHUNK_READY : NEXT_CHUNK;
}

// A chunk's counted reads may have met the end of the input at its stored
// length; once its true length is found, the file was not cut short there.
void length_found(struct file *file, std::int32_t truncated_before) {
  file->status_code = (file->status_code & ~TRUNCATED) | truncated_before;
}

void report_length(struct file *file, std::uint32_t type, std::uint32_t stored, std::uint32_t length) {
  if (!file->global->settings.errors) return;
  type_message(file, type, text_bad_length(stored, length).text);
}

// The search for a chunk's true length by its CRC.
struct length_search {
  std::uint32_t type;
  std::uint32_t stored;          // the length as stored
  std::uint64_t field;           // file offset of the length field
  std::int32_t truncated_before; // TRUNCATED before the chunk was read
  std::uint32_t length;          // data bytes taken so far
  std::uint32_t crc;             // running CRC of the type and those bytes
  std::uint32_t window;          // the four bytes after them: the CRC if it fits
  std::uint8_t ring[8];          // bytes read after the window, in file order from ring_start
  unsigned ring_start;
  unsigned ring_count;
  // Read from the input but not yet taken (nor counted), after the ring's:
  // a block at a time, as a byte at a time through the stream was most of
  // a long search's cost. Given back before the read goes on from the input.
  std::uint8_t ahead[4096];
  std::uint32_t ahead_at;
  std::uint32_t ahead_end;
};

// The next byte after the window and the ring, counted as read_byte counts
// it; -1 as read_byte's at the end of the input or a failure.
int search_byte(struct file *file, struct length_search *s) {
  if (s->ahead_at == s->ahead_end) {
    s->ahead_at = 0;
    s->ahead_end = static_cast<std::uint32_t>(std::fread(s->ahead, 1, sizeof s->ahead, file->in));
    // A short block ends in what read_byte decides on: a retry, the end or a failure.
    if (s->ahead_end == 0) return read_byte(file);
  }
  ++file->read_count;
  return s->ahead[s->ahead_at++];
}

// The input's position back where the bytes taken end.
void give_back(struct file *file, struct length_search *s) {
  if (s->ahead_at < s->ahead_end) unread(file, s->ahead_end - s->ahead_at);
  s->ahead_at = s->ahead_end = 0;
}

// The length found: the chunk goes on with it and the header after it.
int length_fits(struct file *file, struct length_search *s, std::uint32_t next_length,
                std::uint32_t next_type) {
  give_back(file, s);
  file->length = s->length;
  file->crc = s->crc;
  length_found(file, s->truncated_before);
  report_length(file, s->type, s->stored, s->length);
  bit_repair_report_length(file, s->type, s->field, s->stored, s->length);
  return process_chunk(file, s->window, GF_NO_LOG, next_length, next_type);
}

// The eight bytes after the window into the ring; false when the input ends first.
bool fill_ring(struct file *file, struct length_search *s) {
  while (s->ring_count < 8) {
    const int ch = search_byte(file, s);
    if (ch == -1) return false;
    s->ring[(s->ring_start + s->ring_count++) & 7U] = static_cast<std::uint8_t>(ch);
  }
  return true;
}

// One more data byte: the window moves on by a byte, from the ring while it
// holds any; false when the input ends.
bool take_byte(struct file *file, struct length_search *s) {
  int ch;
  if (s->ring_count > 0) {
    ch = s->ring[s->ring_start];
    s->ring_start = (s->ring_start + 1) & 7U;
    --s->ring_count;
  } else {
    ch = search_byte(file, s);
    if (ch == -1) return false;
  }
  s->crc = crc_one_byte(s->crc, s->window >> 24);
  s->window = (s->window << 8) | static_cast<std::uint32_t>(ch);
  if (++s->length > PNG_UINT31_MAX) stop(file, KIND_READ, "damaged PNG stream");
  return true;
}

// The stored length did not fit: find the first length whose following four
// bytes are the CRC and, unless this is IEND, are followed by a plausible header.
int sync_stream(struct file *file, std::int32_t truncated_before) {
  struct length_search s;
  s.type = file->type;
  file->status_code |= STREAM_ERROR;
  ++file->found.bad_length;
  if (file->global->settings.verbose >= 1) trace_chunk_sync(s.type);
  file_setpos(file, &file->data_pos);
  file->read_count = 8;
  s.field = file_offset(file) - 8U;
  s.stored = file->length;
  s.truncated_before = truncated_before;
  if (read_4(file, &s.window) < 4) return cut_short(file);
  s.crc = crc_init_4(s.type);
  s.length = 0;
  s.ring_start = 0;
  s.ring_count = 0;
  s.ahead_at = s.ahead_end = 0;

  for (;;) {
    if (~s.crc == s.window) {
      if (s.type == CHUNK_IEND) return length_fits(file, &s, 0, 0);
      if (!fill_ring(file, &s)) {
        // The chunk is whole; the input ends in the header after it, so
        // nothing is left ahead to give back.
        if (!salvage_after(file)) stop(file, KIND_READ, "damaged PNG stream");
        file->length = s.length;
        file->crc = s.crc;
        return process_chunk(file, s.window, GF_NO_LOG, 0, CHUNK_IEND);
      }
      const std::uint32_t next_length = get32(s.ring, s.ring_start);
      const std::uint32_t next_type = get32(s.ring, s.ring_start + 4);
      if (chunk_header_plausible(next_length, next_type)) {
        file->read_count -= 8;
        return length_fits(file, &s, next_length, next_type);
      }
    }
    if (!take_byte(file, &s)) return cut_short(file);
  }
}

// Below this length a chunk is read rather than measured against the file.
constexpr std::uint32_t LONG_CHUNK = 65536;

// A stored length that gave a plausible header but a CRC no bit explains
// is replaced by a near one that fits, and the chunk read again with it.
int read_one(struct file *file, bool near_lengths = true);

// An IDAT chunk of a file whose stream is checked beside the decoder: its
// data moved past, its stored CRC taken as the computed one and noted for
// the hand-over to match. Whatever is not the plain path (the input ends,
// no plausible header follows) gives the read up, for one thread to read
// with every CRC computed.
int skim_one(struct file *file) {
  const std::uint32_t length = file->length;
  std::uint32_t file_crc, next_length, next_type;
  if ((length > LONG_CHUNK && runs_past_end(file, length)) || !skip_many(file, length) ||
      read_4(file, &file_crc) != 4 || read_4(file, &next_length) != 4 || read_4(file, &next_type) != 4 ||
      next_length > PNG_UINT31_MAX || !chunk_type_valid(next_type))
    speculate_drop(file);
  speculate_skimmed(file, file->chunk_offset + 8U, length, file_crc);
  file->crc = ~file_crc;
  file->read_count -= 8;
  return process_chunk(file, file_crc, GF_NO_LOG, next_length, next_type);
}

int read_again(struct file *file, std::uint32_t length) {
  file->status_code |= STREAM_ERROR;
  ++file->found.bad_length;
  file_setpos(file, &file->data_pos);
  report_length(file, file->type, file->length, length);
  bit_repair_report_length(file, file->type, file_offset(file) - 8U, file->length, length);
  file->length = length;
  file->read_count = 8;
  return read_one(file, false);
}

int read_one(struct file *file, bool near_lengths) {
  const std::uint32_t length = file->length, type = file->type;
  const std::int32_t truncated_before = file->status_code & TRUNCATED;
  if (type == 0) stop(file, KIND_UNEXPECTED, "read beyond IEND");
  if (file->input_ended && type == CHUNK_IEND) {
    // Made up: the input has ended.
    salvage_commit(file, true);
    file->crc = crc_init_4(CHUNK_IEND);
    return process_chunk(file, ~file->crc, GF_NO_LOG, 0, 0);
  }
  if (file->global->settings.verbose >= 3) trace_chunk_read(type, length);
  file->crc = crc_init_4(type);
  if (type == CHUNK_IDAT && speculate_skims(file)) return skim_one(file);
  // A length beyond the end of the file: reading up to the end would only
  // find that out, once per such chunk, so a file of many of them would be
  // read over and over. The outcome of that read is known without it.
  if (length > LONG_CHUNK && runs_past_end(file, length)) {
    note_end_of_input(file);
    return sync_stream(file, truncated_before);
  }
  std::uint32_t file_crc;
  if (crc_read_many(file, length) && read_4(file, &file_crc) == 4) {
    // Taken once: every question bit repair asks of this CRC starts from it.
    const bool keep_bits = file->global->settings.keep_bits;
    const std::uint32_t log = keep_bits || ~file->crc == file_crc ? GF_NO_LOG : gf_log(~file->crc ^ file_crc);
    const bool unexplained = near_lengths && !keep_bits && ~file->crc != file_crc &&
                             locate_bit_by_log(log, 4ULL + length).where == BIT_NONE;
    std::uint32_t near = 0;
    if (type == CHUNK_IEND || bit_repair_is_iend(file, file_crc, log)) {
      if (unexplained && bit_repair_near_length(file, &near)) return read_again(file, near);
      return process_chunk(file, file_crc, log, 0, 0);
    }
    std::uint32_t next_length, next_type;
    if (read_4(file, &next_length) == 4 && read_4(file, &next_type) == 4) {
      const bool plausible = next_length <= PNG_UINT31_MAX && chunk_type_valid(next_type);
      if (plausible && unexplained && bit_repair_near_length(file, &near)) return read_again(file, near);
      if (plausible || bit_repair_next_header(file, &next_length, &next_type)) {
        file->read_count -= 8;
        return process_chunk(file, file_crc, log, next_length, next_type);
      }
    }
  }
  return sync_stream(file, truncated_before);
}

} // namespace

void read_chunk(struct file *file) {
  // A loop, not recursion: skipped chunks and IDAT sequences of any length
  // must not deepen the stack.
  while (read_one(file) == NEXT_CHUNK) {
  }
}

} // namespace chunkmend
