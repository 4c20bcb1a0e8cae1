/* chunkmend: find and repair damage in PNG files held in memory.
 *
 * The library is the program's own core: a call reads the bytes as
 * `chunkmend` reads a file, and gives back what the program would print for
 * it and, for a repair, the copy the program would write. It opens no file,
 * makes no temporary file, installs no signal handler, never exits and
 * prints nothing on the standard streams. Calls share no mutable state: any
 * number of threads may call at once, each with its own records.
 *
 * Link with `pkg-config --cflags --libs chunkmend` or, in CMake,
 * find_package(chunkmend) and the target chunkmend::chunkmend.
 */
#ifndef CHUNKMEND_H
#define CHUNKMEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CHUNKMEND_BUILDING_LIBRARY)
#define CHUNKMEND_API __attribute__((visibility("default")))
#else
#define CHUNKMEND_API
#endif

#define CHUNKMEND_VERSION_MAJOR 1
#define CHUNKMEND_VERSION_MINOR 1
#define CHUNKMEND_VERSION_PATCH 0

/* Status bits of a file, as the program's exit code has them; below
 * CHUNKMEND_FILE_ERROR the file could be read, possibly repaired. */
#define CHUNKMEND_TOO_FAR_BACK 0x01     /* a zlib stream had "invalid distance too far back" */
#define CHUNKMEND_CRC_ERROR 0x02        /* a chunk CRC did not match its data */
#define CHUNKMEND_STREAM_ERROR 0x04     /* a chunk length was wrong */
#define CHUNKMEND_TRUNCATED 0x08        /* the data ended early */
#define CHUNKMEND_FILE_ERROR 0x10       /* the data could not be read to its end */
#define CHUNKMEND_WRITE_ERROR 0x20      /* the copy could not be written (no memory) */
#define CHUNKMEND_UNEXPECTED_ERROR 0x40 /* unexpected, possibly internal, failure */

/* Strip levels, as --strip= names them. */
#define CHUNKMEND_STRIP_DEFAULT (-1) /* none, or unsafe when max is set: the program's default */
#define CHUNKMEND_STRIP_NONE 0
#define CHUNKMEND_STRIP_CRC 1
#define CHUNKMEND_STRIP_UNSAFE 2
#define CHUNKMEND_STRIP_UNUSED 3
#define CHUNKMEND_STRIP_TRANSFORM 4
#define CHUNKMEND_STRIP_COLOR 5
#define CHUNKMEND_STRIP_ALL 6

/* Results of a call (not of the file: a damaged file is a result). */
#define CHUNKMEND_OK 0
#define CHUNKMEND_EINVAL (-1)  /* a null pointer where one is needed, or an option out of range */
#define CHUNKMEND_ENOMEM (-2)  /* no memory for the call's streams or records */

/* The options of the command line that apply to one file. Set up with
 * chunkmend_options_init, then change fields. */
struct chunkmend_options {
  int strip;          /* CHUNKMEND_STRIP_* */
  int optimize;       /* nonzero: --optimize, the smallest window of every stream */
  uint32_t max;       /* --max=: IDAT chunks of this size (held to 2^31-1); 0 keeps the input's */
  int bit_repair;     /* nonzero (the default): a flipped bit is put back; 0: --no-bit-repair */
  int salvage;        /* nonzero: --salvage, a copy of a file whose data stops, completed */
  int errors;         /* nonzero: -e, the message lines of errors into `messages` */
  int warnings;       /* nonzero: -w, the decoder's warnings into `messages` */
  const char *name;   /* the file name the lines end with; NULL: "-" */
  int json;           /* nonzero: --json, the file's JSON object into the result's `json`
                       * (docs/json.md); `lines` is then empty, as the program prints
                       * only the object */
  const char *out_name; /* a repair's output name for the object's "out" and "written";
                         * NULL: none. A check names no output. */
};

/* What one call found: the program's lines and counts for this file. */
struct chunkmend_result {
  int status;             /* CHUNKMEND_* status bits */
  char kinds[129];        /* the kinds of finding, comma-separated, or "clean" (the RESULT line's field) */
  uint32_t bad_crc;       /* chunks with a wrong CRC */
  uint32_t bad_length;    /* chunk lengths found again by their CRC */
  uint32_t zlib_fixed;    /* streams whose header the copy rewrites */
  uint32_t dropped;       /* chunks left out: stripped or undecodable */
  char *lines;            /* the summary and ERR lines, byte for byte as printed on standard output */
  size_t lines_size;      /* their length; `lines` is also NUL-terminated */
  char *messages;         /* the lines of standard error (-e, -w), byte for byte */
  size_t messages_size;
  char *json;             /* with the `json` option, the object's line as --json prints it, newline
                           * included and NUL-terminated (empty only when the object found no
                           * memory, as the program then prints none); else NULL */
  size_t json_size;
};

/* The program's defaults: strip CHUNKMEND_STRIP_DEFAULT, bit_repair 1, the rest 0 or NULL. */
CHUNKMEND_API void chunkmend_options_init(struct chunkmend_options *options);

/* Checks `size` bytes at `data` (NULL is allowed when size is 0) with
 * `options` (NULL: the defaults) and fills `result`, which the caller ends
 * with chunkmend_result_free. Returns CHUNKMEND_OK, or a negative
 * CHUNKMEND_E* with `result` holding nothing to free. */
CHUNKMEND_API int chunkmend_check(const void *data, size_t size, const struct chunkmend_options *options,
                                  struct chunkmend_result *result);

/* As chunkmend_check, and writes the corrected copy into a buffer the
 * library allocates: *copy and *copy_size, which the caller frees with
 * chunkmend_free. When the program would write no copy (status with
 * CHUNKMEND_FILE_ERROR or CHUNKMEND_WRITE_ERROR), *copy is NULL and
 * *copy_size 0. A check with `salvage` set says what a repair would do. */
CHUNKMEND_API int chunkmend_repair(const void *data, size_t size, const struct chunkmend_options *options,
                                   struct chunkmend_result *result, unsigned char **copy, size_t *copy_size);

/* Frees the lines, messages and JSON of a result and sets them to NULL; NULL does nothing. */
CHUNKMEND_API void chunkmend_result_free(struct chunkmend_result *result);
/* Frees a copy made by chunkmend_repair; NULL does nothing. */
CHUNKMEND_API void chunkmend_free(void *copy);
/* "1.0.0": the library's version. */
CHUNKMEND_API const char *chunkmend_version(void);

#ifdef __cplusplus
}
#endif

#endif
