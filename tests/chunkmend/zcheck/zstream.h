// Zlib streams with exactly known properties, zlib's own view of how far a
// stream decodes, and the lines chunkmend prints about them.
#ifndef TESTS_CHUNKMEND_ZCHECK_ZSTREAM_H
#define TESTS_CHUNKMEND_ZCHECK_ZSTREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/png_builder.h"

namespace zfix {

using fixture::Bytes;

// One deflate symbol: a literal byte (length 0) or a back reference.
struct Token {
  std::uint8_t literal;
  std::uint16_t length;   // 3..258, or 0 for a literal
  std::uint16_t distance; // 1..32768; 0 writes the reserved distance code 30
};

// A raw deflate stream of one final fixed-Huffman block holding exactly these
// symbols; no match is searched, so the only references are the given ones.
Bytes deflate_fixed(const std::vector<Token> &tokens);
// One final dynamic-Huffman block: the code-length code's lengths in symbol
// order (19), then `header` code-length symbols with their extra bits as the
// block's code lengths (nlen - 257 and ndist - 1 in HLIT and HDIST), then the
// tokens in the canonical codes of `lengths` (nlen literal/length lengths
// then the distance lengths) and the end code. Nothing is checked: the
// point is to write code sets a decoder must refuse.
struct CodeLength {
  std::uint8_t symbol; // 0..18
  std::uint8_t extra;  // the repeat count's extra bits, for 16..18
};
Bytes deflate_dynamic(const std::vector<std::uint8_t> &code_length_lengths, unsigned nlen, unsigned ndist,
                      const std::vector<CodeLength> &header, const std::vector<std::uint8_t> &lengths,
                      const std::vector<Token> &tokens);
// `lengths` written as plain code-length symbols 0..15.
std::vector<CodeLength> plain_lengths(const std::vector<std::uint8_t> &lengths);
// Hand-built streams for a deflate decoder: valid and invalid code sets,
// stored blocks, matches reaching exactly 2^w and 2^w + 1 bytes back, a
// match before the first byte, reserved codes, bad trailers. `valid` says
// whether zlib decodes it to its end; `distance` is its longest match, -1
// for a stream from zlib's deflate.
struct DecoderCase {
  std::string name;
  Bytes stream; // a whole zlib stream declaring 15 bits
  bool valid;
  std::int64_t distance;
};
std::vector<DecoderCase> decoder_cases();
// Literal tokens for every byte of `bytes`.
void add_literals(std::vector<Token> &tokens, const Bytes &bytes, std::size_t from, std::size_t to);
// CMF declaring `window_bits` (8..15, or up to 23 raw), FLG with `flevel` and
// a correct FCHECK, the deflate data and the Adler-32 of `raw`.
Bytes zlib_wrap(const Bytes &deflate, const Bytes &raw, int window_bits, int flevel = 2);
// One stored block holding `raw`: exactly raw.size() + 11 bytes.
Bytes zlib_stored(const Bytes &raw);
// zlib's deflate of `raw` fed `piece` bytes at a time, the i-th piece at
// levels[i % levels.size()] (deflateParams between pieces whose levels
// differ): with 9, 0, 9 Huffman and stored blocks take turns.
Bytes zlib_levels(const Bytes &raw, const std::vector<int> &levels, std::size_t piece);

// An 8-bit greyscale image (63 pixels wide, rows of 64 bytes with filter 0)
// whose zlib stream needs a window of exactly `needed` bits: its one back
// reference reaches 2^(needed-1) + 64 bytes back. It inflates to 1.5 * 2^needed
// bytes, so the size never caps the window search below `needed`.
struct KnownWindow {
  fixture::ImageSpec spec;
  Bytes raw;    // filtered image data
  Bytes pixels; // the rows without their filter bytes, as libpng returns them
  Bytes stream; // declaring `declared` bits
};
KnownWindow known_window(int needed, int declared, int flevel = 2);

// How far zlib itself gets with a stream fed one byte at a time into a
// one-byte output buffer, taking the window from the header.
struct Trace {
  int rc;                 // last inflate result
  std::string msg;        // zlib's message, empty when none
  unsigned long consumed; // compressed bytes taken
  unsigned long produced; // bytes produced
};
Trace zlib_trace(const Bytes &zstream);
// The stream with its CMF declaring `bits` and a correct FCHECK.
Bytes with_window(Bytes zstream, int bits);
// The CINFO + 8 a stream declares.
int declared_bits(const Bytes &zstream);

// FLEVEL word of a FLG byte.
const char *flevel_word(std::uint8_t flg);
// "<type> <reason> <flevel> <file bits> <ok bits> <compressed> <uncompressed> <name>";
// the reason "OK " keeps its trailing space.
std::string ok_line(const std::string &type, const std::string &reason, const std::string &flevel,
                    int file_bits, int ok_bits, unsigned long compressed,
                    unsigned long uncompressed, const std::string &name = "in.png");
std::string skp_line(const std::string &type, const std::string &flevel, int file_bits,
                     const std::string &rc, unsigned long compressed, const std::string &message,
                     const std::string &name = "in.png");
// The ERR line with both error numbers 0.
std::string err_line(const std::string &type, int status, const std::string &code,
                     const std::string &message, const std::string &name = "in.png");

// One chunkmend run over one file "in.png" in a fresh directory, writing "out.png".
struct Checked {
  fixture::RunResult run;
  Bytes out; // empty when no output was written
  std::vector<std::string> lines() const { return run.out_lines(); }
};
Checked check(const Bytes &png, const std::vector<std::string> &options = {});

// Occurrences of `needle` in `text`.
std::size_t count(const std::string &text, const std::string &needle);
// The IDAT data of a file, concatenated.
Bytes idat_data(const Bytes &png);
// The lengths of its IDAT chunks, in order.
std::vector<std::uint32_t> idat_lengths(const Bytes &png);

} // namespace zfix

#endif
