/*
 * Keeps the list of IDAT chunks whose data the pre-pass moved past, and matches their stored CRCs
 * later. speculate_skims decides at the chunk header, speculate_skimmed appends the record, and
 * speculate_handed advances pieces_matched as the decoder's pieces go by. skimmed_pieces_match
 * reads and checks whatever the hand-over did not reach.
 */
#include "png/speculate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "crc/crc.h"
#include "io/file.h"
#include "png/speculate_parts.h"
#include "run/global.h"

namespace chunkmend {

bool skimmed_pieces_match(const struct file *file, std::uint32_t from) {
  const struct speculation *spec = file->spec;
  const int fd = fileno(file->in);
  std::uint8_t block[16384];
  for (std::uint32_t i = from; i < spec->piece_count; ++i) {
    const struct skimmed_piece &piece = spec->pieces[i];
    std::uint32_t crc = crc_init_4(CHUNK_IDAT);
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::uint64_t left = piece.length - done;
      const ssize_t got = pread(fd, block, left < sizeof block ? left : sizeof block,
                                static_cast<off_t>(piece.data_offset + done));
      // Input that ends inside the piece counts as a mismatch, like a read error; only an
      // interrupted call is repeated.
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return false;
      }
      crc = crc_block(crc, block, static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
    if (~crc != piece.stored_crc) return false;
  }
  return true;
}

int speculate_skims(const struct file *file) {
  const struct speculation *spec = file->spec;
  return spec != nullptr && !spec->kept && !spec->dropped && file->global->settings.idat_max == 0 &&
         !file->image_done;
}

void speculate_skimmed(struct file *file, std::uint64_t data_offset, std::uint32_t length,
                       std::uint32_t stored_crc) {
  struct speculation *spec = file->spec;
  if (spec->piece_count == spec->piece_room) {
    const std::uint32_t room = spec->piece_room == 0 ? 64 : spec->piece_room * 2;
    // Doubling 2^31 wraps to 0, which fails this test and drops the read as a failed realloc does;
    // the old array stays in spec->pieces, freed later.
    void *grown = room > spec->piece_room ? std::realloc(spec->pieces, room * sizeof *spec->pieces) : nullptr;
    if (grown == nullptr) speculate_drop(file);
    spec->pieces = static_cast<struct skimmed_piece *>(grown);
    spec->piece_room = room;
  }
  spec->pieces[spec->piece_count++] = {data_offset, length, stored_crc};
}

void speculate_handed(struct file *file, std::uint32_t piece, std::uint32_t crc) {
  struct speculation *spec = file->spec;
  // Only the next piece in order counts: with pieces_matched at 3, piece 4 is ignored and a later
  // check starts from 3.
  if (spec == nullptr || piece >= spec->piece_count || piece != spec->pieces_matched) return;
  if (crc != spec->pieces[piece].stored_crc) speculate_drop(file);
  spec->pieces_matched = piece + 1;
}

} // namespace chunkmend
