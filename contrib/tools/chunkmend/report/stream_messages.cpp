/*
 * Puts the outcome of checking a zlib stream into words and lines. report_stream_line prints the
 * summary line from the same record that json_stream takes, and report_zlib_error sends one text
 * to both the error stream and the JSON object. The reason and header texts come from comparing
 * the window bits in the file with those that worked, where 16 or more means that none did.
 */
#include "report/stream_messages.h"

#include <cstdio>

#include "report/report.h"

namespace chunkmend {

// The order of the tests decides: a wrong check value hides a window difference. With no such
// error, bits 13 and 15 give TFB, 15 and 15 OK, 15 and 12 OPT.
const char *stream_reason(int file_bits, int ok_bits, int cksum) {
  if (ok_bits >= 16) return "SKP";
  if (cksum) return "CHK";
  if (ok_bits > file_bits) return "TFB";
  return ok_bits == file_bits ? "OK" : "OPT";
}

const char *stream_level(unsigned flg) {
  static const char *const words[4] = {"supfast", "stdfast", "default", "maximum"};
  // The top two bits of the byte are the level: 0x9c gives 2, "default". The mask keeps the index
  // in range for any argument.
  return words[(flg >> 6) & 3U];
}

namespace {

// Decimal within 64 bits; past them hexadecimal, as the counts' own printer
// writes a number of more than four 16-bit digits.
void put_count(std::uint64_t low, std::uint16_t high, std::FILE *stream) {
  if (high == 0) std::fprintf(stream, "%llu", static_cast<unsigned long long>(low));
  else std::fprintf(stream, "0x%x%.16llx", static_cast<unsigned>(high), static_cast<unsigned long long>(low));
}

} // namespace

void report_stream_line(const struct json_stream_fields *s, const char *file_name) {
  std::FILE *out = report_out();
  type_name(s->type, out);
  if (s->ok_bits < 16) {
    // Short reasons are padded to three characters, so "OK" lines up with the others. The SKP form
    // below has as many fields, with the zlib code and message in place of the working bits and
    // second count.
    std::fprintf(out, " %-3s %s %d %d ", s->reason, s->level, s->file_bits, s->ok_bits);
    put_count(s->compressed, s->compressed_high, out);
    std::putc(' ', out);
    put_count(s->uncompressed, s->uncompressed_high, out);
  } else {
    std::fprintf(out, " SKP %s %d %s ", s->level, s->file_bits, s->zlib_rc);
    put_count(s->compressed, s->compressed_high, out);
    std::putc(' ', out);
    emit_string(s->message, out);
  }
  std::putc(' ', out);
  emit_name(file_name, out);
  line_end(out);
}

void report_zlib_error(struct json_file *json, const char *file_name, std::uint32_t type, int unexpected, int rc,
                       const char *rc_name, const char *message) {
  char text[160];
  // A long message is cut to fit, and the printed line and the JSON entry then carry the same
  // shortened text.
  std::snprintf(text, sizeof text, "%szlib error: %d (%s) (%s)", unexpected ? "unexpected " : "", rc, rc_name,
                message != nullptr ? message : no_zlib_message);
  report_type_line(file_name, type, "%s", text);
  // `json` may be null, in which case this does nothing.
  json_message(json, KIND_ZLIB, type, text);
}

void stream_header_text(char *text, std::size_t size, int file_bits, int ok_bits, int cksum) {
  const bool wider = ok_bits > file_bits;
  // The last text is what remains when neither condition holds, so call this only for a header
  // that was changed.
  const char *why = wider && cksum ? "zlib distance too far back, header check value wrong"
                    : wider        ? "zlib distance too far back"
                    : cksum        ? "zlib header check value wrong"
                                   : "zlib window larger than needed";
  std::snprintf(text, size, "%s: header rewritten, window bits %d to %d", why, file_bits, ok_bits);
}

void report_pass_line(std::uint32_t type, int window_bits, const char *way) {
  char name[5];
  // type_name writes straight to a stream, so the four characters are gathered here for the single
  // write below.
  for (int i = 0; i < 4; ++i) name[i] = type_char(type >> (24 - 8 * i));
  name[4] = '\0';
  // Standard error is unbuffered: one write keeps the line whole.
  char line[64];
  // With two-digit window bits `way` may have up to 48 characters; a longer one would be cut and
  // lose the newline.
  std::snprintf(line, sizeof line, " PASS %s %d %s\n", name, window_bits, way);
  std::fputs(line, report_err());
}

void report_self_check_failed() { std::fputs(" PASS self-check failed: one byte at a time from here on\n", report_err()); }

} // namespace chunkmend
