#include "png/salvage.h"

#include <sys/stat.h>

#include <cassert>

#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"
#include "zcheck/window_scan.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

namespace {

// Only the end of the input is salvaged, not a failing read.
bool may_salvage(const struct file *file) { return file->global->settings.salvage && file->read_errno == 0; }

void lose(struct file *file, int kind, const char *message) {
  if (file->lost_kind == 0) {
    file->lost_kind = kind;
    file->lost_message = message;
    file->lost_type = current_type(file, kind);
  }
}

[[noreturn]] void give_up(struct file *file) {
  const int kind = file->lost_kind > 0 ? file->lost_kind : KIND_READ;
  const char *message = file->lost_kind > 0 ? file->lost_message : "damaged PNG stream";
  file->lost_kind = 0;
  stop(file, kind, message);
}

// Bytes from the input position to its end (inputs are regular files here).
std::uint64_t bytes_to_end(struct file *file) {
  struct stat st;
  const std::uint64_t at = file_offset(file);
  // An input in memory has no descriptor: its size is the one it was opened with.
  if (fileno(file->in) < 0) st = file->in_stat;
  else if (fstat(fileno(file->in), &st) != 0) return 0;
  if (static_cast<std::uint64_t>(st.st_size) < at) return 0;
  return static_cast<std::uint64_t>(st.st_size) - at;
}

// Adam7: where each pass starts and how far apart its pixels are.
const std::uint8_t pass_x0[7] = {0, 4, 0, 2, 0, 1, 0};
const std::uint8_t pass_dx[7] = {8, 8, 4, 4, 2, 2, 1};
const std::uint8_t pass_y0[7] = {0, 0, 4, 0, 2, 0, 1};
const std::uint8_t pass_dy[7] = {8, 8, 8, 4, 4, 2, 2};

std::uint64_t row_bytes(const struct file *file, std::uint64_t width) {
  static const std::uint8_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const std::uint64_t bits = width * channels[file->ihdr.colour_type] * file->ihdr.bit_depth;
  return (bits + 7U) / 8U + 1U;
}

// How much of the image the kept data holds: with --json in the file's
// object, with --errors in a message.
void salvaged_rows(struct file *file, unsigned pass, std::uint64_t rows, std::uint64_t height) {
  json_salvaged(file->global->json_file, file->idat_offset, false, pass, rows, height);
  if (file->global->settings.errors) report_salvaged(file->file_name, CHUNK_IDAT, pass, rows, height);
}

void rows_message(struct file *file, std::uint64_t produced) {
  if (!file->global->settings.errors && file->global->json_file == nullptr) return;
  if (file->ihdr.interlace_method == 0) {
    const std::uint64_t rows = produced / row_bytes(file, file->ihdr.width);
    salvaged_rows(file, 0, rows < file->ihdr.height ? rows : file->ihdr.height, file->ihdr.height);
    return;
  }
  std::uint64_t left = produced;
  unsigned pass = 0;
  std::uint64_t rows = 0, height = 0;
  for (unsigned p = 0; p < 7; ++p) {
    if (file->ihdr.width <= pass_x0[p] || file->ihdr.height <= pass_y0[p]) continue;
    const std::uint64_t w = (file->ihdr.width - pass_x0[p] + pass_dx[p] - 1U) / pass_dx[p];
    const std::uint64_t h = (file->ihdr.height - pass_y0[p] + pass_dy[p] - 1U) / pass_dy[p];
    const std::uint64_t rb = row_bytes(file, w);
    pass = p + 1;
    height = h;
    if (left < rb * h) {
      rows = left / rb;
      break;
    }
    left -= rb * h;
    rows = h;
  }
  salvaged_rows(file, pass, rows, height);
}

} // namespace

void salvage_commit(struct file *file, bool whole) {
  if (file->lost_kind > 0) {
    stop_lines(file, file->lost_kind, file->lost_type, file->lost_message);
    file->lost_kind = -1;
    file->status_code |= TRUNCATED;
    ++file->found.salvaged;
    if (whole) {
      json_salvaged(file->global->json_file, file->idat_offset, true, 0, 0, 0);
      file_message(file, "salvaged: the image data is whole, only the end of the file is made up");
    }
  }
}

bool salvage_late_IDAT(struct file *file, std::uint32_t type) {
  // Committed (kind -1) with the input going on: the stream was spliced.
  if (type != CHUNK_IDAT || !file->image_done || file->lost_kind >= 0) return false;
  type_message(file, CHUNK_IDAT, "dropped: after the salvaged image data");
  json_finding(file->global->json_file, "dropped", CHUNK_IDAT, file->chunk_offset, "after_salvage");
  return true;
}

int salvage_cut(struct file *file) {
  if (!may_salvage(file)) return SALVAGE_NONE;
  if (file->type == CHUNK_IDAT && !salvage_late_IDAT(file, CHUNK_IDAT)) {
    lose(file, KIND_READ, "damaged PNG stream");
    file->input_ended = 1;
    file_setpos(file, &file->data_pos);
    file->read_count = 8;
    // All of the data there, only the CRC cut: the rest is no data.
    std::uint64_t have = bytes_to_end(file);
    if (have > file->length) have = file->length;
    if (file->idat == nullptr) {
      file->flip_count = 0;
      file->alloc(file, 1);
    }
    struct chunk *chunk = file->chunk;
    chunk->chunk_length = static_cast<std::uint32_t>(have);
    chunk->rewrite_length = 0;
    chunk->rewrite_offset = 0;
    file->length = 0;
    file->type = CHUNK_IEND;
    if (!process_IDAT(file)) give_up(file);
    return SALVAGE_READY;
  }
  if (!file->image_done) return SALVAGE_NONE;
  // After the image data: the cut chunk is left out, IEND is made up.
  lose(file, KIND_READ, "damaged PNG stream");
  if (file->type != CHUNK_IEND) ++file->found.dropped;
  file->input_ended = 1;
  file->length = 0;
  file->type = CHUNK_IEND;
  return SALVAGE_NEXT;
}

bool salvage_after(struct file *file) {
  if (!may_salvage(file) || (file->type != CHUNK_IDAT && !file->image_done)) return false;
  lose(file, KIND_READ, "damaged PNG stream");
  file->input_ended = 1;
  return true;
}

int salvage_IDAT(struct file *file, int kind, const char *message) {
  // Only the image's own stream: a made-up tail on a later IDAT run would be
  // read by the copy's next check as more of the first stream.
  if (file->image_done) return 0;
  lose(file, kind, message);
  struct IDAT *idat = file->idat;
  struct chunk *chunk = file->chunk;
  struct IDAT_list *list = idat->idat_list;
  // Every byte invented is decoded twice before the copy is kept: a header
  // declaring a huge image must not make a few bytes of data cost hours.
  if (file->image_digits > 2) {
    type_message(file, CHUNK_IDAT, "salvage: image data larger than 4 GiB");
    give_up(file);
  }
  std::uint64_t image_bytes = 0;
  for (int i = file->image_digits; i > 0; --i) image_bytes = (image_bytes << 16) | file->image_bytes[i - 1];

  assert(idat->work == nullptr);
  idat->work = static_cast<struct scan_state *>(block_get(&file->global->blocks, sizeof(struct scan_state)));
  if (idat->work == nullptr) give_up(file);
  const struct stream_place stream = {CHUNK_IDAT, list->lengths, list->count, 0, chunk->chunk_offset};
  chunk_rewind(chunk);
  const int found = tail_find(file, &stream, image_bytes, idat->work, &idat->tail);
  salvage_release(idat);
  if (found == TAIL_WHOLE) return 0;
  if (found != TAIL_CUT) give_up(file);
  chunk_rewind(chunk);
  if (!tail_prove(file, &stream, &idat->tail)) {
    type_message(file, CHUNK_IDAT, "salvage: the completed stream does not decode");
    give_up(file);
  }

  // The new bytes begin in the piece holding the first of them and go on
  // through the input's pieces as they were; the last they reach ends with
  // them, and any after it are left out.
  std::uint64_t at = idat->tail.keep_bytes;
  std::uint32_t piece = 0;
  while (piece + 1 < list->count && at >= list->lengths[piece]) at -= list->lengths[piece++];
  std::uint32_t last = piece;
  std::uint64_t left = idat->tail.size, room = list->lengths[piece] - at;
  while (left > room && last + 1 < list->count) {
    left -= room;
    room = list->lengths[++last];
  }
  const std::uint64_t length = (last == piece ? at : 0) + left;
  if (length > PNG_UINT31_MAX) give_up(file);
  list->count = last + 1;
  list->lengths[last] = static_cast<std::uint32_t>(length);
  idat->tail_piece = piece;
  idat->tail_start = static_cast<std::uint32_t>(at);
  idat->salvaged = 1;
  chunk->rewrite_offset = 0;
  chunk->rewrite_length = idat->tail.header_changed ? 2 : 0;
  chunk->rewrite_buffer[0] = idat->tail.header[0];
  chunk->rewrite_buffer[1] = idat->tail.header[1];
  salvage_commit(file, false);
  rows_message(file, idat->tail.produced);
  return 1;
}

std::uint32_t salvage_split(const struct IDAT *idat, std::uint32_t left, int *made) {
  *made = 0;
  if (!idat->salvaged || idat->idat_count < idat->tail_piece) return left;
  if (idat->idat_count == idat->tail_piece && idat->idat_index < idat->tail_start)
    return idat->tail_start - idat->idat_index;
  *made = 1;
  return left;
}

void salvage_release(struct IDAT *idat) {
  if (idat->work == nullptr) return;
  block_put(&idat->file->global->blocks, idat->work);
  idat->work = nullptr;
}

} // namespace chunkmend
