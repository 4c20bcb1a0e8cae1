// The --json form of a file's report: one JSON object per file, on one line
// (JSON Lines), in place of its summary, ERR and result lines. What the run
// finds is handed here as it happens and kept in the file's object, which
// json_close writes whole. The fields are described in docs/json.md and
// docs/json-schema.json; JSON_VERSION is the object's "version".
//
// The object lives on the heap, apart from the decoder's frames: a stop may
// jump out of the callers at any time between two calls, never during one.
#ifndef CHUNKMEND_REPORT_JSON_H
#define CHUNKMEND_REPORT_JSON_H

#include <cstdint>
#include <cstdio>

#include "report/findings.h"
#include "report/report.h"

namespace chunkmend {

constexpr int JSON_VERSION = 1;

struct json_file;

// A new object for one file; null only when memory runs out (the file is then
// reported without one). `out_name` may be null.
[[nodiscard]] struct json_file *json_open(const char *file_name, const char *out_name);

// The IHDR fields as read.
void json_image(struct json_file *json, std::uint32_t width, std::uint32_t height, int bit_depth,
                int colour_type, int interlace);

// One zlib stream, as its summary line (report/stream_messages.h) gives it.
// `ok_bits` 16 or more: the stream could not be decoded (SKP), `zlib_rc` and
// `message` say why.
struct json_stream_fields {
  std::uint32_t type;
  const char *reason; // "OK", "CHK", "TFB", "OPT", "SKP"
  const char *level;  // supfast, stdfast, default, maximum
  int file_bits;
  int ok_bits;
  std::uint64_t compressed;   // the low 64 bits of each count
  std::uint64_t uncompressed; // not for SKP
  // Bits 64 and up, 0 in any file there can be: a count with them is given
  // as the largest JSON number.
  std::uint16_t compressed_high;
  std::uint16_t uncompressed_high;
  const char *zlib_rc;        // SKP only
  const char *message;        // SKP only
};
void json_stream(struct json_file *json, const struct json_stream_fields *stream);

// One finding: `what` names it, `type` is its chunk (0 for the signature),
// `offset` the input offset of that chunk's length field (0 for the
// signature); `why`, when not null, is added as "why", and each named number
// that is not null as a field of that name.
void json_finding(struct json_file *json, const char *what, std::uint32_t type, std::uint64_t offset,
                  const char *why = nullptr, const char *name1 = nullptr, std::int64_t value1 = 0,
                  const char *name2 = nullptr, std::int64_t value2 = 0);

// --salvage completed the image data of the stream whose first chunk is at
// `offset`: `rows` of `height` rows kept (of interlace pass `pass`, 1 to 7;
// 0 when not interlaced), or, `whole`, the image data was complete and only
// the trailer was made up.
void json_salvaged(struct json_file *json, std::uint64_t offset, bool whole, unsigned pass, std::uint64_t rows,
                   std::uint64_t height);

// A message line of the file, as --errors or --warnings prints it: `kind`
// as for report_message (0: a message of the program), `type` its chunk or 0.
void json_message(struct json_file *json, int kind, std::uint32_t type, const char *text);

// The read stopped: the ERR line's fields.
void json_err(struct json_file *json, const struct report_subject *subject, int kind, std::uint32_t type,
              const char *message);

// Writes the object as one line to `stream` and frees it. `written`: the copy
// reached its output. `read_errno`, `write_errno`: the file's last errors.
void json_close(struct json_file *json, std::int32_t status, const struct findings *found, bool written,
                std::int32_t read_errno, std::int32_t write_errno, std::FILE *stream);

// The object of a file that was not read (an output name refused, a worker
// lost): its names, its status and why.
void json_unread(const char *file_name, const char *out_name, std::int32_t status, const char *why,
                 std::FILE *stream);

} // namespace chunkmend

#endif
