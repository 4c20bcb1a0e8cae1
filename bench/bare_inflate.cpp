// The floor for a compressed text chunk: zlib's inflate() alone over a zlib
// stream in a file, with the largest window and 64 KiB blocks, the output
// discarded. Exit status 0 when the stream ends.
#include <zlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bare_inflate FILE\n");
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 15) != Z_OK) return 1;
  static unsigned char input[65536], output[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::fread(input, 1, sizeof input, in));
      z.next_in = input;
      if (z.avail_in == 0) break;
    }
    z.next_out = output;
    z.avail_out = sizeof output;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_OK;
  }
  std::fclose(in);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) {
    std::fprintf(stderr, "bare_inflate: %s: %s\n", argv[1], z.msg != nullptr ? z.msg : "the stream does not end");
    return 1;
  }
  return 0;
}
