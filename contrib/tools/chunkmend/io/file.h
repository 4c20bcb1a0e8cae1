// The per-file record: streams, status, IHDR values, jump target and the
// chunk reader's bookkeeping, with counted reads (which record truncation and
// never stop the file), uncounted re-reads from saved positions (which stop
// it on any failure) and the counted write of every byte handed to the decoder.
//
// The records of the layers above (chunk, IDAT, stream check) are the owner's: it
// sets them up through the alloc hook and file_end ends them through the
// release hook, so that a stop anywhere leaves nothing behind.
#ifndef CHUNKMEND_IO_FILE_H
#define CHUNKMEND_IO_FILE_H

#include <sys/stat.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "bignum/uarb.h"
#include "io/ihdr.h"
#include "report/findings.h"

namespace chunkmend {

struct global;
struct chunk;
struct IDAT;
struct zcheck;
struct speculation;

// Chunk types: the four type bytes as one word, the first most significant.
constexpr std::uint32_t CHUNK_IHDR = 0x49484452;
constexpr std::uint32_t CHUNK_IDAT = 0x49444154;
constexpr std::uint32_t CHUNK_IEND = 0x49454E44;
constexpr std::uint32_t CHUNK_iCCP = 0x69434350;
constexpr std::uint32_t CHUNK_zTXt = 0x7A545874;
constexpr std::uint32_t CHUNK_iTXt = 0x69545874;
constexpr std::uint32_t ANCILLARY_BIT = 0x20000000;
// 2^31-1: the largest chunk length, image width and height; a value is valid
// when it is at most this.
constexpr std::uint32_t PNG_UINT31_MAX = 0x7FFFFFFF;
constexpr std::uint32_t SAFE_TO_COPY_BIT = 0x00000020;

// Read hook states:
//   STATE_SIGNATURE --8 bytes--> STATE_CHUNKS --process_IDAT--> STATE_IDAT
//   STATE_IDAT --last IDAT byte, IDAT_end--> STATE_CHUNKS
enum : std::int32_t {
  STATE_SIGNATURE = 0, // handing over the signature
  STATE_CHUNKS = 1,    // one chunk at a time from the chunk record
  STATE_IDAT = 2       // the IDAT stream, cut by rechunk_length
};

constexpr std::size_t PATH_BUFFER = 4096;

// One bit to put back whenever the byte at `offset` of the input is re-read.
struct bit_flip {
  std::uint64_t offset;
  std::uint8_t mask;
};
// Flips held at once: one per chunk, and an IDAT stream needs all of its
// chunks' flips until it has been handed over.
constexpr std::uint32_t FLIP_SLOTS = 64;

struct file {
  struct global *global;
  const char *file_name;
  const char *out_name;          // null: nothing is written
  std::int32_t status_code;
  struct findings found;         // for the result line
  std::int32_t read_errno;
  std::int32_t write_errno;
  struct ihdr_fields ihdr;       // as read from IHDR, by the chunk reader
  udigit image_bytes[5];
  std::int32_t image_digits;
  std::FILE *in;                 // the input stream
  std::FILE *out;
  std::jmp_buf jmpbuf;
  std::int32_t stop_kind;        // kind of the stop that ended the read; 0: none
  std::fpos_t data_pos;          // first data byte of the chunk header read last
  std::uint64_t chunk_offset;    // input offset of that header's length field
  std::uint64_t idat_offset;     // the same of the first IDAT chunk, once read
  std::uint32_t length;          // that header's length
  std::uint32_t type;            // its type; 0 once IEND has been read
  std::uint32_t crc;             // running CRC of the chunk being read
  std::uint32_t read_count;      // counted bytes of the current chunk, header included
  std::uint32_t write_count;     // position within the chunk being handed over
  std::int32_t state;            // STATE_*
  struct chunk *chunk;            // the chunk being handed over, or null
  std::uint32_t chunk_type;      // its type, which a stop names
  struct IDAT *idat;             // the IDAT stream being handed over, or null
  struct zcheck *check;          // the stream check in progress, or null
  struct speculation *spec;      // the check beside the decoder (png/speculate.h), or null
  void *alloc_ptr;
  void (*alloc)(struct file *file, int is_idat);
  void (*release)(struct file *file); // ends chunk, IDAT and stream check records
  int complete;                  // set by read_png after png_read_end
  struct stat in_stat;           // the input as it was opened
  std::int32_t out_kind;         // OUTPUT_* (io/output.h)
  int out_failed;                // a write failed: no more bytes go to `out`
  // A range of the copy that another writer fills (png/speculate.h): its
  // length, and how much of it is still to come through write_byte and
  // write_block, which count those bytes without writing them.
  std::uint64_t out_range;
  std::uint64_t out_range_left;
  char temp_name[PATH_BUFFER];   // the copy while it is written; empty: none
  char target[PATH_BUFFER];      // the name the copy is renamed to
  // Restored bits, applied by every re-read (never by counted reads, which
  // must see the bytes as stored to compute their CRC).
  std::uint32_t flip_count;
  struct bit_flip flips[FLIP_SLOTS];
  // A type bit found by looking ahead, reported when its chunk is read.
  std::uint8_t pending_type_mask;   // 0: none
  std::uint64_t pending_type_offset;
  // The inflater of a bit repair's trial decode while it runs, so that a
  // stop inside it leaks nothing: file_end ends it.
  int trial_live;
  z_stream trial;
  std::uint32_t life;            // run/scrub.h
  // --salvage (png/salvage.h): the input has ended, so the IEND that follows
  // is made up; the IDAT stream has been handed over; the stop a salvage
  // replaced, until its ERR line is printed (kind 0: none, -1: printed),
  // with the chunk type it names.
  int input_ended;
  int image_done;
  // The last chunk kept for the copy is an IDAT chunk: an IDAT run after
  // the image data's would join it there.
  int last_kept_idat;
  std::int32_t lost_kind;
  const char *lost_message;
  std::uint32_t lost_type;
};
static_assert(std::is_trivially_copyable_v<struct file>, "scrubbed byte by byte");

// Opens the input for reading, without blocking on a FIFO (one without a
// writer reads as empty), and the output as io/output.h says. An input that
// cannot be positioned (a pipe, a FIFO, a terminal) is first read to its end
// into an unnamed temporary file, which the stream then reads: a failed copy
// is FILE_ERROR, and such an input named as its own output WRITE_ERROR.
// `alloc` and `release` may be null when no record above is ever set up.
// An output that cannot be opened is WRITE_ERROR in the status (the message
// printed, write_errno set) and the file is still read, without one.
// Returns 0, or FILE_ERROR when the input cannot be read (the message
// printed, the bit in the status, read_errno set); the caller always calls
// file_end.
[[nodiscard]] std::int32_t file_init(struct file *file, struct global *global, const char *file_name,
                                     const char *out_name, void *alloc_ptr,
                                     void (*alloc)(struct file *, int),
                                     void (*release)(struct file *));
// file_init over streams the caller opened, for running one file in memory:
// `in` must be positioned at its start and able to seek (a file, a memory
// stream); `out`, if not null, receives the copy as the bytes come, like a
// pipe. The record owns both from here: file_end closes them. A stream without
// a descriptor counts as a regular file of its length (in_stat), as the file
// it holds would.
void file_init_streams(struct file *file, struct global *global, const char *file_name, std::FILE *in,
                       std::FILE *out, void *alloc_ptr, void (*alloc)(struct file *, int),
                       void (*release)(struct file *));
// Ends the records still set up (release hook), ends the output (output_end:
// renamed into place only after a clean end; failures add WRITE_ERROR),
// closes the input, ORs the status into the run status, scrubs the record and
// returns the status; on a record not live (ended already) does nothing and
// returns 0.
std::int32_t file_end(struct file *file);

// Switches off per-call locking of a stream where the C library allows it:
// a file record's streams are used by the one thread that runs the file.
void lock_by_caller(std::FILE *stream);

// Both stop on failure, with the system's error number in read_errno.
void file_getpos(struct file *file, std::fpos_t *pos);       // stops: "fgetpos" (KIND_READ)
void file_setpos(struct file *file, const std::fpos_t *pos); // stops: "fsetpos" (KIND_READ)
void note_chunk_start(struct file *file);                     // into data_pos, chunk_offset

// Counted read: the byte, or -1 with TRUNCATED set (read_errno says why).
[[nodiscard]] int read_byte(struct file *file);
// Up to four counted reads; stores the big-endian value only when all came.
[[nodiscard]] unsigned read_4(struct file *file, std::uint32_t *value);
// Reads `length` bytes through the running CRC; 0 at end of input, crc unchanged.
[[nodiscard]] int crc_read_many(struct file *file, std::uint32_t length);
// Moves `length` bytes on with counted reads but no CRC, for data whose CRC
// is checked elsewhere: 1, or 0 when the input cannot be moved or ends first
// (a move by seeking past the end shows only at the next read). TRUNCATED
// may be set, and read_count may then count bytes not there.
[[nodiscard]] int skip_many(struct file *file, std::uint32_t length);
// Uncounted re-read, with the flips applied; stops with "reread"
// (KIND_UNEXPECTED) at end of input or failure.
[[nodiscard]] std::uint8_t reread_byte(struct file *file);
[[nodiscard]] std::uint32_t reread_4(struct file *file);
// `count` uncounted re-reads into `bytes`; stops with "reread" on a short read.
void reread_block(struct file *file, std::uint8_t *bytes, std::uint32_t count);
// The input offset of the next byte; stops with "ftell" on failure.
[[nodiscard]] std::uint64_t file_offset(struct file *file);
// Adds a bit to restore at `offset`; 0 when every slot is taken.
[[nodiscard]] int file_add_flip(struct file *file, std::uint64_t offset, std::uint8_t mask);
// Up to `count` bytes with no effect on status, counts or error numbers, for
// looking ahead; the number read.
[[nodiscard]] std::uint32_t peek_block(struct file *file, std::uint8_t *bytes, std::uint32_t count);
// Moves the input `count` bytes forward for looking ahead; 0 on failure.
[[nodiscard]] int peek_skip(struct file *file, std::uint32_t count);
// Moves the input back `count` bytes; stops with "reskip" (KIND_UNEXPECTED) on failure.
void unread(struct file *file, std::uint32_t count);
// Whether a counted read of `count` bytes from the input position is sure to
// meet the end of a regular input file first. Reads nothing, never stops.
[[nodiscard]] int runs_past_end(struct file *file, std::uint32_t count);
// What read_byte records when it meets the end of the input: TRUNCATED, and
// no error number.
void note_end_of_input(struct file *file);
// 12 bytes forward; stops with "reskip" on failure.
void skip_12(struct file *file);
// Writes to the output, if any, and counts in write_count. A failed write
// sets WRITE_ERROR, write_errno and out_failed, and nothing more is written;
// the read goes on, and output_end reports the failure. Bytes within
// out_range_left are counted, not written; with the last of them the copy's
// position moves past the whole out_range (a failed move: as a failed write).
void write_byte(struct file *file, std::uint8_t b);
// write_byte for `count` bytes at once.
void write_block(struct file *file, const std::uint8_t *bytes, std::uint32_t count);

} // namespace chunkmend

#endif
