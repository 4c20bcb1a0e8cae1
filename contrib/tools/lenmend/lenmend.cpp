// lenmend: copies a PNG stream from standard input to standard output and
// repairs the length field of every iTXt chunk declared shorter than its data.
//
// The real length is found by extending the declared one a byte at a time
// until the CRC-32 of type and data equals the four bytes that follow the
// data. Every other chunk is streamed through unchecked. Arguments are
// ignored, nothing is printed, and the exit status is always 0.
//
// Memory is one fixed 500000-byte buffer; nothing is allocated. zlib is used
// only for crc32.
//
// Positions never filled from input: when input ends before an iTXt chunk's
// data and CRC are all read, or during the search, the buffer positions after
// the last byte read hold zero bytes; so does position 499999 when the search
// stops at the length limit. They are zeroed for each chunk as it is cut
// short, so nothing of an earlier chunk is ever compared or written again.

#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint64_t BUFFER_SIZE = 500000;
// An iTXt chunk occupies length + 12 bytes of the buffer, so its length must
// stay below this: a declared length at or above it ends the program, and the
// search stops when it is reached.
constexpr std::uint64_t LENGTH_LIMIT = BUFFER_SIZE - 12;  // 499988
constexpr std::uint64_t HEADER_SIZE = 8;                  // length field and type
constexpr std::uint64_t SIGNATURE_SIZE = 8;

// The whole state of the filter.
struct filter {
  // One iTXt chunk at a time: 0..3 length, 4..7 type, then the data, then the
  // 4 CRC bytes. Positions 0..7 also hold the header of every other chunk
  // while it is copied.
  unsigned char buffer[BUFFER_SIZE];
  // getc has returned EOF; it is not called again, so a terminal or a stream
  // without a sticky end-of-file indicator cannot resume the input.
  bool input_ended;
};

// The next input byte, or -1 once input has ended.
[[nodiscard]] int read_byte(filter &f) {
  if (f.input_ended) return -1;
  int c = std::getc(stdin);
  if (c == EOF) {
    f.input_ended = true;
    return -1;
  }
  return c;
}

// Write errors are not detected: the result of putc is ignored.
void write_byte(int c) { static_cast<void>(std::putc(c, stdout)); }

void write_buffer(const filter &f, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) write_byte(f.buffer[i]);
}

// Reads input into buffer positions [from, to). True when all were read; when
// input ends first, the positions not read are set to zero and the result is
// false.
[[nodiscard]] bool fill(filter &f, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) {
    int c = read_byte(f);
    if (c < 0) {
      for (; i < to; ++i) f.buffer[i] = 0;
      return false;
    }
    f.buffer[i] = static_cast<unsigned char>(c);
  }
  return true;
}

// Copies up to `count` bytes from input to output; true when all were copied.
[[nodiscard]] bool copy_through(filter &f, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    int c = read_byte(f);
    if (c < 0) return false;
    write_byte(c);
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
[[nodiscard]] bool type_is(const filter &f, unsigned char a, unsigned char b, unsigned char c,
                           unsigned char d) {
  return f.buffer[4] == a && f.buffer[5] == b && f.buffer[6] == c && f.buffer[7] == d;
}

// The CRC, most significant byte first, equals buffer[at..at+3].
[[nodiscard]] bool crc_matches(const filter &f, uLong crc, std::uint64_t at) {
  return f.buffer[at] == ((crc >> 24) & 0xFF) && f.buffer[at + 1] == ((crc >> 16) & 0xFF) &&
         f.buffer[at + 2] == ((crc >> 8) & 0xFF) && f.buffer[at + 3] == (crc & 0xFF);
}

// Repairs and writes one iTXt chunk whose header is in buffer[0..7] and whose
// declared length is below LENGTH_LIMIT. The length only ever grows: the
// search ends at the first length whose CRC matches the 4 bytes after the
// data, at LENGTH_LIMIT, or at the end of input. Writes length + 12 bytes.
void repair_itxt(filter &f, std::uint64_t length) {
  // The first fill may stop at the end of input; the search then ends at its
  // first read, so its result needs no test here.
  static_cast<void>(fill(f, HEADER_SIZE, length + 12));

  uLong crc = crc32(0L, Z_NULL, 0);
  // length + 4 < 500000 fits uInt.
  crc = crc32(crc, f.buffer + 4, static_cast<uInt>(length + 4));

  while (!crc_matches(f, crc, length + 8)) {
    ++length;
    if (length == LENGTH_LIMIT) {
      f.buffer[length + 11] = 0;  // position 499999: never read from input
      break;
    }
    if (!fill(f, length + 11, length + 12)) break;
    // The first byte of the previous CRC candidate is now the last data byte.
    crc = crc32(crc, f.buffer + length + 7, 1);
  }

  put_be32(f, 0, length);
  write_buffer(f, length + 12);
}

// Writes the header in buffer[0..7], then streams the data and CRC through.
// True when the whole chunk was copied.
[[nodiscard]] bool copy_chunk(filter &f, std::uint64_t length) {
  write_buffer(f, HEADER_SIZE);
  return copy_through(f, length + 4);
}

} // namespace

int main() {
  // Static storage: the buffer does not belong on the stack.
  static filter f;
  f.input_ended = false;

  // The signature is copied without being tested.
  if (!copy_through(f, SIGNATURE_SIZE)) return 0;

  for (;;) {
    // A partial header at the end of input is not written.
    if (!fill(f, 0, HEADER_SIZE)) return 0;
    const std::uint64_t length = get_be32(f, 0);

    if (type_is(f, 'i', 'T', 'X', 't')) {
      // Nothing of a chunk too long for the buffer is written.
      if (length >= LENGTH_LIMIT) return 0;
      repair_itxt(f, length);
      if (f.input_ended) return 0;
    } else {
      if (!copy_chunk(f, length)) return 0;
      // Whatever follows IEND is not copied.
      if (type_is(f, 'I', 'E', 'N', 'D')) return 0;
    }
  }
}
