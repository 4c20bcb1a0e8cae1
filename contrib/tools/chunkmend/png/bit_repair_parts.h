// The pieces the bit repair's files share, and only they include this:
// what explains a syndrome (bit_repair_explain.cpp), reads ahead of the
// input (bit_repair_ahead.cpp), the checks a candidate must pass
// (bit_repair_trial.cpp) and what a restoration reports
// (bit_repair_report.cpp). What the repair does is png/bit_repair.h.
#ifndef CHUNKMEND_PNG_BIT_REPAIR_PARTS_H
#define CHUNKMEND_PNG_BIT_REPAIR_PARTS_H

#include <zlib.h>

#include <cstdint>

namespace chunkmend {

struct file;

namespace repair {

constexpr std::uint32_t CHUNK_PLTE = 0x504C5445;

// The index of the lowest set bit of `mask`, which is not 0.
[[nodiscard]] unsigned bit_number(std::uint32_t mask);
// The number of set bits.
[[nodiscard]] unsigned popcount(std::uint32_t v);

// A change to put back: `mask` at index `byte` of the CRC'd bytes, type first.
struct change {
  std::uint32_t byte;
  std::uint8_t mask;
};

// Types whose chunk a restored bit must make pass more than its CRC.
[[nodiscard]] bool content_checked(std::uint32_t type);
// Within CRC_THREE_BITS_SURE_BYTES two bits or a byte the CRC names are the
// only explanation of up to three flips; beyond, only a stream's check can
// tell them from three.
[[nodiscard]] bool pattern_sure(std::uint32_t length);
// Within CRC_ONE_BIT_SURE_BYTES the bit the CRC names is the only
// explanation of one or two flips; beyond, only a check of the content can
// tell it from the third bit of two.
[[nodiscard]] bool bit_sure(std::uint32_t length);
// `type` as it is after restoring a bit of the CRC'd bytes at `byte` < 4.
[[nodiscard]] std::uint32_t type_with(std::uint32_t type, std::uint32_t byte, std::uint8_t mask);
// `type` with every change of the first `count` that falls in it.
[[nodiscard]] std::uint32_t type_after(std::uint32_t type, const change *changes, int count);
// What explains the syndrome, whose logarithm is `log`, of a chunk of
// `length` data bytes: one bit anywhere in a chunk of any length; else, in a small chunk other than IDAT
// (whose stream's bits wait for the whole stream), two bits or one byte.
// Bits of the stored CRC field need nothing put back and are not listed.
// The count of changes, `*pattern` set when more than one bit explains it;
// -1 when nothing does.
[[nodiscard]] int explain(std::uint32_t syndrome, std::uint32_t log, std::uint32_t type, std::uint32_t length,
                          change out[2], bool *whole_byte, bool *pattern);

// Of the chunk at the input's position read as `type`, `length` data bytes
// and then its CRC, each leaving the input where it was. Stops only on a
// failed position call ("fgetpos", "fsetpos").
// Its syndrome: false when the bytes are not all there.
[[nodiscard]] bool syndrome_ahead(struct file *file, std::uint32_t type, std::uint32_t length,
                                  std::uint32_t *syndrome);
// Its CRC matches.
[[nodiscard]] bool crc_matches_ahead(struct file *file, std::uint32_t type, std::uint32_t length);
// A plausible header follows it.
[[nodiscard]] bool header_follows(struct file *file, std::uint32_t length);

// Results of a chunk's checks with a candidate bit in.
enum { PASS_REFUSED = 0, PASS_CHECKED = 1, PASS_UNCHECKED = 2 };

// A trial decode on the file's trial inflater. A 32 KB window takes every
// stream a smaller declared window takes: a window that is too small is the
// zlib check's own repair, not a reason to refuse a bit.
struct trial {
  struct file *file;
  z_stream *z;
  int ended;
};
// Sets up the inflater; 0 when it cannot be (trial_end still ends the trial).
[[nodiscard]] int trial_init(struct trial *t, struct file *file);
// `length` more stream bytes, re-read with the flips in; 0 when the stream
// fails. Stops with "reread" on a short read.
[[nodiscard]] int trial_reread(struct trial *t, std::uint32_t length);
// 1 when the stream ended and `ok` holds; ends the inflater if it was set up.
[[nodiscard]] int trial_end(struct trial *t, int ok);
// The checks of the chunk's type, with the candidate flip (if any) already
// among the file's flips and the input at the chunk's first data byte: PASS_*.
// Leaves the input anywhere; stops with "reread" on a short read.
[[nodiscard]] int chunk_passes(struct file *file, std::uint32_t type, std::uint32_t next_length,
                               std::uint32_t next_type);

// A restored bit, `mask` in the byte at file offset `offset`, of the chunk
// at `chunk_offset` (type 0: the signature); `what` opens the message. Sets
// CRC_ERROR, counts it, adds the JSON finding and, with --errors, the message.
void report_restored(struct file *file, std::uint32_t type, std::uint64_t chunk_offset, std::uint64_t offset,
                     std::uint8_t mask, const char *what);
// The same for a change: one bit, or with `whole_byte` a byte.
void report_change(struct file *file, std::uint32_t type, std::uint64_t chunk_offset, std::uint64_t offset,
                   const change &c, bool whole_byte);
// A type one bit from `right`, restored by look-ahead, to be reported when
// its chunk is processed (bit_repair_report_pending); `type_offset` is the
// file offset of its type field.
void remember_type(struct file *file, std::uint32_t wrong, std::uint32_t right, std::uint64_t type_offset);

} // namespace repair

} // namespace chunkmend

#endif
