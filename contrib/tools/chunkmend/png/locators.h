// Locate the zlib data inside zTXt, iCCP and iTXt chunks and check it.
// 1: the chunk stays (checked and decoding, or an uncompressed iTXt).
// 0: drop it ("too short", "iTXt chunk length", or the stream failed).
#ifndef CHUNKMEND_PNG_LOCATORS_H
#define CHUNKMEND_PNG_LOCATORS_H

namespace chunkmend {

struct file;

[[nodiscard]] int process_zTXt_iCCP(struct file *file);
[[nodiscard]] int process_iTXt(struct file *file);

} // namespace chunkmend

#endif
