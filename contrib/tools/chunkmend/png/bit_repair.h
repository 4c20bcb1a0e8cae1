// Restoring flipped bits instead of writing a new CRC.
//
// When a chunk's stored CRC does not match, the syndrome names at most one
// bit of its type and data that explains it (crc/bit_locate.h); when none
// does, in a chunk other than IDAT of at most CRC_TWO_BITS_SURE_BYTES, two
// bits or one changed byte (crc/pattern_locate.h). What it names is put
// back only when the repaired chunk passes the checks of its type:
//   IHDR   valid, and its image data size equal to what the IDAT stream
//          inflates to (when that stream can be found ahead and decodes);
//   PLTE   a length that is a multiple of 3;
//   IDAT   the whole stream, every restored bit in, decodes to its end with
//          a matching Adler-32 (decided once the last IDAT chunk is read);
//   zTXt, iCCP, compressed iTXt: their stream decodes likewise;
//   others no further check.
// A restored type must still be four letters, and a registered type
// (png/chunk_type.h) is never renamed: its chunk gets a new CRC. A data bit is
// restored through the file's flips (io/file.h), so every later re-read sees
// it; a type bit by correcting the type the chunk is handed on with. Either
// way the CRC handed over then equals the stored one. A bit of the stored CRC
// field, or anything no single bit explains, is left to the ordinary new CRC.
//
// A chunk with no check of its content beyond the CRC (every type but those
// above, and an uncompressed iTXt) is repaired only up to
// CRC_ONE_BIT_SURE_BYTES of type and data (crc/bit_locate.h): beyond that two
// flips can look like one. Two bits or a byte are put back in such a chunk,
// and in PLTE, only up to CRC_THREE_BITS_SURE_BYTES, beyond which three flips
// can look like them; in IHDR and the compressed chunks up to the locators'
// own bound.
//
// The header of a chunk is repaired before the reader resynchronises: a type
// that fails the type test whose CRC names one of its bits, a length above
// 2^31-1 whose top bit cleared gives a matching CRC and a plausible header
// after it, and a length near the stored one (within 8, or one bit away) at
// which the CRC matches and a plausible header follows when the stored length
// gives a plausible header but a CRC that no single bit explains.
// --no-bit-repair (global->settings.keep_bits) turns all of this off.
//
// Each restored type or data bit sets CRC_ERROR and, with --errors, prints
// "<file>: <type>: bad CRC: bit <n> of byte <offset> restored" (offset in the
// file, bit 0 the least significant), a changed byte "<file>: <type>: bad
// CRC: byte <offset> restored (it differed by 0x<mask>)"; each counts in the
// result line's findings as bits_restored (kind "bit-restored"). A length found again is a
// wrong length (STREAM_ERROR, bad_length), and when it is one bit from the
// stored one --errors prints "<file>: <type>: length: bit <n> of byte
// <offset> restored".
#ifndef CHUNKMEND_PNG_BIT_REPAIR_H
#define CHUNKMEND_PNG_BIT_REPAIR_H

#include <cstdint>

namespace chunkmend {

struct file;

enum : int {
  REPAIR_NONE = 0,    // not explained by one bit, or the check refused it
  REPAIR_DONE = 1,    // restored and reported; file->type holds the right type
  REPAIR_PENDING = 2  // an IDAT data bit, decided by bit_repair_idat
};

// For the chunk in file->length/type whose running CRC (file->crc) does not
// match `file_crc`, with `log` the gf_log (crc/bit_locate.h) of their
// syndrome ~file->crc ^ file_crc (read only without --no-bit-repair), and
// the input just after the following chunk's header (`next_length`,
// `next_type`; after the CRC when `next_type` is 0). Leaves
// the input and read_count where they were. May change file->type and add a
// flip; sets CRC_ERROR only through a restoration. When the CRC fits a type
// one bit from a registered stored type, that type goes to `renamed` (else
// 0) and nothing is restored. Stops only on failed reads of bytes read
// before ("reread", "fsetpos", "ftell").
[[nodiscard]] int bit_repair_chunk(struct file *file, std::uint32_t file_crc, std::uint32_t log,
                                   std::uint32_t next_length, std::uint32_t next_type, std::uint32_t *renamed);

// The header read after a chunk (input just after it, at the next chunk's
// data) is not plausible: true, with the header corrected and reported, when
// one bit of its type (or two bits, or a byte, as above), or the top bit of
// its length explains it (see above).
// The input is left where it was. May set CRC_ERROR or STREAM_ERROR.
[[nodiscard]] bool bit_repair_next_header(struct file *file, std::uint32_t *next_length,
                                          std::uint32_t *next_type);

// The chunk in file->length/type (data at file->data_pos) has a CRC that no
// single bit explains at its stored length: true, with the length into
// `found`, when a length near it gives a matching CRC and a plausible header
// after it, whose chunk's own CRC matches too unless it is longer than the
// search reads ahead (just the CRC for IEND). Reads ahead only; the input is
// left where it was; sets nothing.
[[nodiscard]] bool bit_repair_near_length(struct file *file, std::uint32_t *found);

// With --errors and `found` one bit from `stored`: the length message, for
// the length field at `field_offset`. Sets nothing.
void bit_repair_report_length(struct file *file, std::uint32_t type, std::uint64_t field_offset,
                              std::uint32_t stored, std::uint32_t found);

// True when the type alone explains the mismatch (one bit, or as above two
// bits or a byte) and the right type is IEND, so the reader must not look for
// a chunk after it. `log` as for bit_repair_chunk.
[[nodiscard]] bool bit_repair_is_iend(struct file *file, std::uint32_t file_crc, std::uint32_t log);

// With the IDAT record complete and the input at its first data byte: when
// IDAT flips are pending, decides them. Kept: reported as restored. Refused:
// dropped and reported as "bad CRC" (and, at --strip=crc, the file stops with
// "bad CRC in critical chunk"). Leaves the input at the first data byte.
void bit_repair_idat(struct file *file);

// The header after an IDAT chunk names a type one bit away from IDAT: true,
// with the correction remembered for that chunk's report, when its CRC
// matches as IDAT. The input is at that chunk's first data byte and is left
// there.
[[nodiscard]] bool bit_repair_next_idat(struct file *file, std::uint32_t next_length, std::uint32_t next_type);

// The first chunk header is not length 13 and type IHDR: true, with the
// correction remembered or reported, when the length is one bit from 13 and
// the CRC matches as IHDR at 13 bytes (STREAM_ERROR), or the length is 13 and
// the CRC names the bits or the byte that turn the type into IHDR.
[[nodiscard]] bool bit_repair_first_ihdr(struct file *file);

// The eight signature bytes (in file->length/type) differ from the PNG
// signature in one bit and a well-formed IHDR (length 13, matching CRC)
// follows: restores them and reports it. The input stays after the signature.
[[nodiscard]] bool bit_repair_signature(struct file *file);

// Reports a type restored by look-ahead when its chunk is processed.
void bit_repair_report_pending(struct file *file);

} // namespace chunkmend

#endif
