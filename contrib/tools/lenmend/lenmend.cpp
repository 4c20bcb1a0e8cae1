// lenmend: copies a PNG stream from standard input to standard output and
// repairs the length field of every iTXt chunk declared shorter than its data.
//
// The output is the input, up to the end of the IEND chunk or of the input,
// with at most some iTXt length fields changed, each one only to a greater
// length at which the CRC-32 of type and data equals the four bytes that
// follow the data. That length is found by extending the declared one a byte
// at a time. When no length below the buffer's limit matches before the
// input ends (a bad CRC with a right length is the common case), the chunk
// goes out as read, and the bytes the search read beyond it are parsed as
// the chunks that follow it. Every other chunk, and an iTXt chunk too long
// for the buffer, is streamed through unchecked. Input that ends inside a
// chunk ends the output with exactly the bytes read.
//
// Exit status: 0 when the stream was copied, whatever its damage; 1 when
// standard input could not be read or standard output could not be written
// (a message on standard error); 2 for a usage error or a terminal as
// standard input. --help and --version print on standard output, exit 0.
//
// Memory is one fixed 500000-byte buffer; nothing is allocated. zlib is used
// only for crc32 and its version.

#include <unistd.h>
#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef LENMEND_VERSION
#error "LENMEND_VERSION must be defined by the build"
#endif

namespace {

constexpr std::uint64_t BUFFER_SIZE = 500000;
// An iTXt chunk occupies length + 12 bytes of the buffer. Only a declared
// length below this is buffered and searched, and the search tries lengths
// below it.
constexpr std::uint64_t LENGTH_LIMIT = BUFFER_SIZE - 12;  // 499988
constexpr std::uint64_t HEADER_SIZE = 8;                  // length field and type
constexpr std::uint64_t SIGNATURE_SIZE = 8;

const char USAGE_LINE[] = "usage: lenmend < in.png > out.png";

const char HELP_TEXT[] =
    "Usage: lenmend < in.png > out.png\n"
    "       lenmend --help | --version\n"
    "\n"
    "Copies a PNG stream from standard input to standard output and repairs the\n"
    "length field of every iTXt chunk declared shorter than its data: the length\n"
    "becomes the first greater one at which the chunk's CRC matches. Nothing else\n"
    "is changed; the output ends with the IEND chunk or with the input.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the versions of lenmend and zlib and exit\n"
    "\n"
    "Exit status: 0 when the stream was copied, 1 when standard input could not\n"
    "be read or standard output could not be written, 2 for a usage error or a\n"
    "terminal as standard input.\n";

// The whole state of the filter.
//
// Input comes from `pending` first, then from standard input. A search that
// finds no match leaves the bytes it read past its chunk in
// buffer[pending, pending_end), to be parsed as the following chunks. Those
// lie at least 12 positions past where the next chunk is stored, and every
// store takes the byte just read, so a pending byte is always read before
// its position is overwritten. A new search can fail only at the limit or at
// the end of input, when the old pending bytes are all read.
struct filter {
  // One iTXt chunk at a time: 0..3 length, 4..7 type, then the data, then the
  // 4 CRC bytes. Positions 0..7 also hold the header of every other chunk
  // while it is copied.
  unsigned char buffer[BUFFER_SIZE];
  std::uint64_t pending, pending_end;
  // getc has returned EOF; it is not called again, so a terminal or a stream
  // without a sticky end-of-file indicator cannot resume the input.
  bool input_ended;
  int read_errno;   // non-zero: reading standard input failed
  int write_errno;  // non-zero: writing standard output failed; nothing more is written
};

// The next input byte, or -1 once input has ended (or failed).
[[nodiscard]] int read_byte(filter &f) {
  if (f.pending < f.pending_end) return f.buffer[f.pending++];
  if (f.input_ended) return -1;
  errno = 0;
  int c = std::getc(stdin);
  if (c == EOF) {
    f.input_ended = true;
    if (std::ferror(stdin)) f.read_errno = errno != 0 ? errno : EIO;
    return -1;
  }
  return c;
}

void note_write_error(filter &f) {
  if (f.write_errno == 0) f.write_errno = errno != 0 ? errno : EIO;
}

[[nodiscard]] bool write_byte(filter &f, int c) {
  if (f.write_errno != 0) return false;
  errno = 0;
  if (std::putc(c, stdout) == EOF) {
    note_write_error(f);
    return false;
  }
  return true;
}

// Writes buffer positions [0, count); false on a write error.
[[nodiscard]] bool write_buffer(filter &f, std::uint64_t count) {
  if (f.write_errno != 0) return false;
  errno = 0;
  if (count > 0 && std::fwrite(f.buffer, 1, count, stdout) != count) {
    note_write_error(f);
    return false;
  }
  return true;
}

// Reads input into buffer positions from `from` on, until `to`; returns the
// position after the last byte read (below `to` when input ended first).
[[nodiscard]] std::uint64_t fill(filter &f, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) {
    int c = read_byte(f);
    if (c < 0) return i;
    // No pending byte not yet read is overwritten.
    assert(i < f.pending || f.pending == f.pending_end);
    f.buffer[i] = static_cast<unsigned char>(c);
  }
  return to;
}

// Copies up to `count` bytes from input to output; true when all were copied.
[[nodiscard]] bool copy_through(filter &f, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    int c = read_byte(f);
    if (c < 0 || !write_byte(f, c)) return false;
  }
  return true;
}

[[nodiscard]] std::uint64_t get_be32(const filter &f, std::uint64_t at) {
  return (std::uint64_t{f.buffer[at]} << 24) | (std::uint64_t{f.buffer[at + 1]} << 16) |
         (std::uint64_t{f.buffer[at + 2]} << 8) | std::uint64_t{f.buffer[at + 3]};
}

void put_be32(filter &f, std::uint64_t at, std::uint64_t value) {
  for (std::uint64_t i = 0; i < 4; ++i)
    f.buffer[at + i] = static_cast<unsigned char>((value >> (24 - 8 * i)) & 0xFF);
}

// Exact byte comparison: a type that differs only in letter case is another
// chunk.
[[nodiscard]] bool type_is(const filter &f, const char (&type)[5]) {
  return std::memcmp(f.buffer + 4, type, 4) == 0;
}

// The CRC, most significant byte first, equals buffer[at..at+3].
[[nodiscard]] bool crc_matches(const filter &f, uLong crc, std::uint64_t at) {
  return f.buffer[at] == ((crc >> 24) & 0xFF) && f.buffer[at + 1] == ((crc >> 16) & 0xFF) &&
         f.buffer[at + 2] == ((crc >> 8) & 0xFF) && f.buffer[at + 3] == (crc & 0xFF);
}

// Repairs and writes one iTXt chunk whose header is in buffer[0..7] and whose
// declared length is below LENGTH_LIMIT. The search ends at the first length
// whose CRC matches the 4 bytes after the data, which is then written into
// the length field; at LENGTH_LIMIT or at the end of input it ends without a
// match, and the chunk is written as read with the bytes read beyond it left
// pending. False when input ended inside the chunk (the bytes read are then
// written) or on a write error.
[[nodiscard]] bool repair_itxt(filter &f, std::uint64_t length) {
  const std::uint64_t declared_end = length + 12;
  const std::uint64_t read_end = fill(f, HEADER_SIZE, declared_end);
  if (read_end < declared_end) {
    static_cast<void>(write_buffer(f, read_end));
    return false;
  }

  uLong crc = crc32(0L, Z_NULL, 0);
  // length + 4 < 500000 fits uInt.
  crc = crc32(crc, f.buffer + 4, static_cast<uInt>(length + 4));

  std::uint64_t candidate = length;
  while (!crc_matches(f, crc, candidate + 8)) {
    if (candidate + 1 == LENGTH_LIMIT || fill(f, candidate + 12, candidate + 13) == candidate + 12) {
      // No match: everything from the declared end on is read again as
      // the following chunks.
      assert(f.pending == f.pending_end);
      f.pending = declared_end;
      f.pending_end = candidate + 12;
      return write_buffer(f, declared_end);
    }
    // The first byte of the previous CRC candidate is now the last data byte.
    crc = crc32(crc, f.buffer + candidate + 8, 1);
    ++candidate;
  }

  put_be32(f, 0, candidate);
  return write_buffer(f, candidate + 12);
}

// Writes the header in buffer[0..7], then streams the data and CRC through.
// True when the whole chunk was copied.
[[nodiscard]] bool copy_chunk(filter &f, std::uint64_t length) {
  return write_buffer(f, HEADER_SIZE) && copy_through(f, length + 4);
}

// The filter from the signature to the first of: the end of IEND, the end of
// input, a write error.
void run(filter &f) {
  // The signature is copied without being tested.
  if (!copy_through(f, SIGNATURE_SIZE)) return;

  for (;;) {
    const std::uint64_t header_end = fill(f, 0, HEADER_SIZE);
    if (header_end < HEADER_SIZE) {
      static_cast<void>(write_buffer(f, header_end));
      return;
    }
    const std::uint64_t length = get_be32(f, 0);

    if (type_is(f, "iTXt") && length < LENGTH_LIMIT) {
      if (!repair_itxt(f, length)) return;
    } else {
      if (!copy_chunk(f, length)) return;
      // Whatever follows IEND is not copied.
      if (type_is(f, "IEND")) return;
    }
  }
}

// --help, --version or a usage error; the exit status.
int arguments(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(HELP_TEXT, stdout);
  } else if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lenmend %s (zlib %s)\n", LENMEND_VERSION, zlibVersion());
  } else {
    std::fprintf(stderr, "%s (reads standard input only)\n", USAGE_LINE);
    return 2;
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lenmend: cannot write standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1) return arguments(argc, argv);
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "lenmend: standard input is a terminal; %s\n", USAGE_LINE);
    return 2;
  }

  // Static storage: the buffer does not belong on the stack.
  static filter f;
  f.pending = f.pending_end = 0;
  f.input_ended = false;
  f.read_errno = 0;
  f.write_errno = 0;

  run(f);

  errno = 0;
  if (f.write_errno == 0 && std::fflush(stdout) != 0) note_write_error(f);
  int status = 0;
  if (f.read_errno != 0) {
    std::fprintf(stderr, "lenmend: cannot read standard input: %s\n", std::strerror(f.read_errno));
    status = 1;
  }
  if (f.write_errno != 0) {
    std::fprintf(stderr, "lenmend: cannot write standard output: %s\n", std::strerror(f.write_errno));
    status = 1;
  }
  return status;
}
