// The lines about one zlib stream, made from the plain values the stream
// check hands over: the summary line, the zlib error line, why a copy
// rewrites the stream's header, and the -v pass lines. Deciding whether a
// line is wanted (--errors, -v, quiet, --json) is the caller's.
#ifndef CHUNKMEND_REPORT_STREAM_MESSAGES_H
#define CHUNKMEND_REPORT_STREAM_MESSAGES_H

#include <cstddef>
#include <cstdint>

#include "report/json.h"

namespace chunkmend {

// With --errors, for a stream end with bytes of the stream's data after it.
inline constexpr char extra_data_message[] = "extra compressed data";
// What stands for zlib's message where it has none.
inline constexpr char no_zlib_message[] = "[no message]";
// What stands for it where the stream's data ended before the stream did.
inline constexpr char truncated_zlib_message[] = "[truncated]";

// The verdict word of a stream whose declared window is `file_bits` and
// whose smallest window that reached the end is `ok_bits` (16 or more:
// none), `cksum` set when its header check value was wrong: SKP none
// reached the end, CHK the check value, TFB a larger window was needed, OK
// the declared one is the smallest, OPT a smaller one serves.
[[nodiscard]] const char *stream_reason(int file_bits, int ok_bits, int cksum);
// The compression level word of an FLG byte: supfast, stdfast, default, maximum.
[[nodiscard]] const char *stream_level(unsigned flg);

// The summary line of one stream on report_out(), the fields of `s` as
// json_stream reads them but the counts exact, bits 64 and up in the
// *_high fields (printed in hexadecimal then):
//   <type> <reason> <level> <file bits> <ok bits> <compressed> <uncompressed> <file>
//   <type> SKP <level> <file bits> <zlib rc> <compressed> <message> <file>
// the reason padded to three characters, the message (never null: zlib's or
// no_zlib_message) as emit_string writes it, the file name as emit_name does.
void report_stream_line(const struct json_stream_fields *s, const char *file_name);

// "<file>: <type>: [unexpected ]zlib error: <rc> (<rc name>) (<message>)"
// on standard error and as a message of KIND_ZLIB to `json` (may be null);
// a null `message` reads no_zlib_message.
void report_zlib_error(struct json_file *json, const char *file_name, std::uint32_t type, int unexpected, int rc,
                       const char *rc_name, const char *message);

// Into `text` (at most `size` bytes with the NUL): why the copy rewrites the
// header and the window it declares instead, "<why>: header rewritten,
// window bits <file_bits> to <ok_bits>".
void stream_header_text(char *text, std::size_t size, int file_bits, int ok_bits, int cksum);

// " PASS <type> <window bits> <way>" as one line on report_err().
void report_pass_line(std::uint32_t type, int window_bits, const char *way);
// " PASS self-check failed: one byte at a time from here on" the same way.
void report_self_check_failed();

} // namespace chunkmend

#endif
