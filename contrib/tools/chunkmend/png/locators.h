// Locate the zlib data inside zTXt, iCCP and iTXt chunks and check it. Both
// read file->chunk's data with uncounted re-reads from its start; the check's
// findings go into the chunk record, whose length is cut where the stream ends.
// 1: the chunk stays (checked and decoding, or an uncompressed iTXt).
// 0: drop it ("too short", "iTXt chunk length" with --errors, or the stream
// failed). Bits, messages and stops are those of zlib_check and the re-reads.
#ifndef CHUNKMEND_PNG_LOCATORS_H
#define CHUNKMEND_PNG_LOCATORS_H

namespace chunkmend {

struct file;

[[nodiscard]] int process_zTXt_iCCP(struct file *file);
[[nodiscard]] int process_iTXt(struct file *file);

} // namespace chunkmend

#endif
