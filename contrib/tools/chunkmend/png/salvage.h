// --salvage: a file whose data stops (the input ends, or the IDAT stream
// cannot be decoded to its end) still gets a copy that decodes at the
// image's full size.
//
//   input ends after the image data: the chunks read whole are kept, a cut
//     one is left out, and a standard IEND ends the copy;
//   input ends inside the image data, or the IDAT stream fails: the stream
//     is kept up to its last whole code and completed with zero bytes
//     (zcheck/deflate_tail.h), proven by zlib before it is handed on; the
//     new bytes fill the input's IDAT chunks from the first of them on, the
//     last chunk they reach ends with them, and any later ones are left out.
//   IDAT chunks after a salvaged stream are left out: a second stream would
//     follow the made-up data.
//
// A salvage first prints the ERR line the stop would have printed (the
// status without FILE_ERROR), then with --errors the rows kept; it adds
// TRUNCATED and counts as the result line's kind "salvaged". A file that
// cannot be salvaged (no image data, no usable zlib header, image data of
// more than 4 GiB, a tail that does not prove) stops as it would without
// --salvage.
#ifndef CHUNKMEND_PNG_SALVAGE_H
#define CHUNKMEND_PNG_SALVAGE_H

#include <cstdint>

namespace chunkmend {

struct file;
struct IDAT;

enum : int {
  SALVAGE_NONE = -1, // not salvaged: the caller stops as it would have
  SALVAGE_NEXT = 0,  // the cut chunk is left out: read on (the made-up IEND)
  SALVAGE_READY = 1  // the chunk record is set up and ready to be handed on
};

// The input ended inside the chunk in file->length/type (its data from
// data_pos to the end of the input). An IDAT chunk becomes the stream's last
// piece and the stream is checked or salvaged (process_IDAT); any other
// chunk after the image data, and an IDAT chunk after a salvaged stream, is
// left out. SALVAGE_NONE without --salvage, on a read error, or before the
// image data.
[[nodiscard]] int salvage_cut(struct file *file);

// The input ended just after the whole chunk in file->length/type: true when
// it may be handed on, the made-up IEND following it (IDAT, or any chunk
// after the image data). Records the stop that salvage replaces.
[[nodiscard]] bool salvage_after(struct file *file);

// With the IDAT record complete and the input at its first data byte, after
// the input ended or with the stop (kind, message) that a failed check makes:
// 1 when the stream is spliced (the list cut after the piece the made tail
// ends in, that piece's length cut there, the header replacement in the
// chunk record), 0 when the stream decodes whole, or is a later IDAT run
// after the image data (never spliced), and is checked as usual. Stops
// the file when it cannot be salvaged. Leaves the input anywhere.
[[nodiscard]] int salvage_IDAT(struct file *file, int kind, const char *message);

// True when `type` is IDAT and a salvaged stream has been handed over: the
// chunk is to be left out (the caller counts it), said with --errors.
[[nodiscard]] bool salvage_late_IDAT(struct file *file, std::uint32_t type);

// Once: the ERR line of the stop that salvage replaced, TRUNCATED and the
// count for the result line; with --errors and `whole` (the image data is
// complete), a message that says so. Called when the copy is sure to follow.
void salvage_commit(struct file *file, bool whole);

// The IDAT walk: of `left` bytes left in the current piece, how many come
// from the input before the made tail begins (*made 0), or that they come
// from the tail (*made 1).
[[nodiscard]] std::uint32_t salvage_split(const struct IDAT *idat, std::uint32_t left, int *made);

// Gives back the scan's workspace if a stop left it held.
void salvage_release(struct IDAT *idat);

} // namespace chunkmend

#endif
