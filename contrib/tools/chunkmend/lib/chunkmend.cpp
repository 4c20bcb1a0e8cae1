// The library: one file's run over memory, with the program's core. Each call
// has its own run record and file records; the lines go to streams over
// memory held in its run record, for this thread only while the call runs.

#include "chunkmend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/decode.h"
#include "report/findings.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"

// run() hands the core's status to the caller unconverted, so the two sets of bits must have equal
// values.
static_assert(CHUNKMEND_TOO_FAR_BACK == chunkmend::TOO_FAR_BACK && CHUNKMEND_CRC_ERROR == chunkmend::CRC_ERROR &&
                  CHUNKMEND_STREAM_ERROR == chunkmend::STREAM_ERROR && CHUNKMEND_TRUNCATED == chunkmend::TRUNCATED &&
                  CHUNKMEND_FILE_ERROR == chunkmend::FILE_ERROR && CHUNKMEND_WRITE_ERROR == chunkmend::WRITE_ERROR &&
                  CHUNKMEND_UNEXPECTED_ERROR == chunkmend::UNEXPECTED_ERROR,
              "the public status bits are the program's");
static_assert(CHUNKMEND_STRIP_NONE == chunkmend::STRIP_NONE && CHUNKMEND_STRIP_ALL == chunkmend::STRIP_ALL,
              "the public strip levels are the program's");
// findings_kinds is given the array without its size, so its room is settled here at compile time.
static_assert(sizeof(chunkmend_result::kinds) == chunkmend::FINDINGS_KINDS_MAX + 1, "room for every kind");

namespace {

using namespace chunkmend;

// A stream written into memory, and what it holds once closed.
struct memory_text {
  std::FILE *stream;
  char *text;
  std::size_t size;
};

// The stream stores its buffer's address and size through these two pointers when it is flushed or
// closed, so the record must stay where it is while the stream is open.
bool text_open(struct memory_text *t) {
  t->text = nullptr;
  t->size = 0;
  t->stream = open_memstream(&t->text, &t->size);
  return t->stream != nullptr;
}

// Closes the stream if still open; false when its text was lost.
bool text_close(struct memory_text *t) {
  // Closing twice does no harm: the second call only tells whether there is a text.
  if (t->stream == nullptr) return t->text != nullptr;
  bool ok = std::fclose(t->stream) == 0;
  t->stream = nullptr;
  return ok && t->text != nullptr;
}

void text_free(struct memory_text *t) {
  // Closed before `text` is freed, because fclose may still move the buffer and update `text`.
  if (t->stream != nullptr) std::fclose(t->stream);
  std::free(t->text);
  t->stream = nullptr;
  t->text = nullptr;
}

bool options_valid(const struct chunkmend_options *o) {
  return o->strip >= CHUNKMEND_STRIP_DEFAULT && o->strip <= CHUNKMEND_STRIP_ALL;
}

void apply_options(struct global *g, const struct chunkmend_options *o) {
  struct file_settings *s = &g->settings;
  s->errors = o->errors != 0;
  s->warnings = o->warnings != 0;
  s->optimize = o->optimize != 0;
  // The public option says repair, the setting says keep, so the value is turned round.
  s->keep_bits = o->bit_repair == 0;
  s->salvage = o->salvage != 0;
  s->idat_max = o->max > PNG_UINT31_MAX ? PNG_UINT31_MAX : o->max;
  // The default strip level depends on `max`: when IDAT is to be resized it is STRIP_UNSAFE,
  // otherwise STRIP_NONE. Since options_valid has run, only levels above the default reach the
  // cast.
  if (o->strip == CHUNKMEND_STRIP_DEFAULT) s->strip = o->max != 0 ? STRIP_UNSAFE : STRIP_NONE;
  else s->strip = static_cast<unsigned>(o->strip) & 7U;
}

// Everything one call holds: too big for a small thread stack, so it comes
// from the heap, and it is a plain record, freed whole.
struct call {
  struct global global;
  struct control control;
};

// Does the work of both public calls; a null `copy` means check only. Arguments are checked before
// anything is allocated, and `*result` is written only on the way to CHUNKMEND_OK, so after an
// error it holds what the caller left in it. `*copy` is cleared early and is null after any later
// failure.
int run(const void *data, std::size_t size, const struct chunkmend_options *options,
        struct chunkmend_result *result, unsigned char **copy, std::size_t *copy_size) {
  if (result == nullptr || (data == nullptr && size != 0)) return CHUNKMEND_EINVAL;
  if (copy != nullptr) {
    if (copy_size == nullptr) return CHUNKMEND_EINVAL;
    *copy = nullptr;
    *copy_size = 0;
  }
  struct chunkmend_options defaults;
  if (options == nullptr) {
    chunkmend_options_init(&defaults);
    options = &defaults;
  }
  if (!options_valid(options)) return CHUNKMEND_EINVAL;
  const char *name = options->name != nullptr ? options->name : "-";

  auto *c = static_cast<struct call *>(std::malloc(sizeof(struct call)));
  if (c == nullptr) return CHUNKMEND_ENOMEM;
  struct memory_text out, err, image, object;
  // All cleared before the first open: the chain of opens below stops at the first failure, and
  // the cleanup then calls text_free on records that were never opened.
  out.stream = err.stream = image.stream = object.stream = nullptr;
  out.text = err.text = image.text = object.text = nullptr;
  // glibc opens an empty buffer too, but wants a pointer.
  static const char empty[1] = {0};
  // The cast drops const only to suit fmemopen's signature; mode "rb" never writes to the caller's
  // data.
  std::FILE *input = fmemopen(const_cast<void *>(size != 0 ? data : empty), size, "rb");
  if (input == nullptr || !text_open(&out) || !text_open(&err) || (copy != nullptr && !text_open(&image)) ||
      (options->json != 0 && !text_open(&object))) {
    if (input != nullptr) std::fclose(input);
    text_free(&out);
    text_free(&err);
    text_free(&image);
    text_free(&object);
    std::free(c);
    return CHUNKMEND_ENOMEM;
  }

  struct global *g = &c->global;
  global_init(g);
  apply_options(g, options);
  g->out = out.stream;
  g->err = err.stream;
  const char *out_name = copy != nullptr ? options->out_name : nullptr;
  if (options->json != 0) {
    g->json = 1;
    g->json_file = json_open(name, out_name);
  }

  // From here report lines go to this call's memory. The caller's streams are kept and must be put
  // back before `out` and `err` are closed.
  const struct report_streams caller = report_use({out.stream, err.stream});
  struct control *control = &c->control;
  // The record owns the input and the copy's stream from here.
  file_init_streams(&control->file, g, name, input, image.stream, control, allocate, release);
  (void)read_png(control);
  // Copied out before control_end closes the record and before `c` is freed; the JSON object and
  // the result still need them.
  const struct findings found = control->file.found;
  const std::int32_t read_errno = control->file.read_errno, write_errno = control->file.write_errno;
  std::int32_t status = control_end(control); // closes the input and the copy's stream
  if (g->json) {
    // The JSON reports a copy as written only when the caller also gave an `out_name`; a copy
    // asked for without one is still returned.
    const bool written = out_name != nullptr && (status & (FILE_ERROR | WRITE_ERROR)) == 0;
    json_close(g->json_file, status, &found, written, read_errno, write_errno, object.stream);
    g->json_file = nullptr;
  }
  report_use(caller);
  // control_end has already closed this stream, which also filled in image.text and image.size.
  // Only the buffer is left to deal with, so later paths free it directly.
  image.stream = nullptr;
  (void)global_end(g);
  std::free(c);

  // Each stream is closed before any result is tested, so that one failure does not leave another
  // open. The texts and sizes are final only after this.
  bool lines_ok = text_close(&out);
  bool messages_ok = text_close(&err);
  bool object_ok = options->json == 0 || text_close(&object);
  if (!lines_ok || !messages_ok || !object_ok) {
    text_free(&out);
    text_free(&err);
    text_free(&object);
    std::free(image.text);
    return CHUNKMEND_ENOMEM;
  }
  std::memset(result, 0, sizeof *result);
  result->status = status;
  findings_kinds(&found, status, result->kinds);
  result->bad_crc = found.bad_crc;
  result->bad_length = found.bad_length;
  result->zlib_fixed = found.zlib_fixed;
  result->dropped = found.dropped;
  // The three buffers now belong to the caller's result, and chunkmend_result_free releases them.
  result->lines = out.text;
  result->lines_size = out.size;
  result->messages = err.text;
  result->messages_size = err.size;
  result->json = object.text;
  result->json_size = object.size;
  if (copy != nullptr) {
    // As the program: no copy unless the file was read to its end and the
    // whole copy written.
    if ((status & (FILE_ERROR | WRITE_ERROR)) == 0 && image.text != nullptr) {
      *copy = reinterpret_cast<unsigned char *>(image.text);
      *copy_size = image.size;
    } else {
      // The call still returns CHUNKMEND_OK with `*copy` null and a size of 0; the reason is in
      // `result->status`.
      std::free(image.text);
    }
  }
  return CHUNKMEND_OK;
}

} // namespace

extern "C" {

// Zeroes the whole record first, so that every option not set here is off or null.
void chunkmend_options_init(struct chunkmend_options *options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->strip = CHUNKMEND_STRIP_DEFAULT;
  options->bit_repair = 1;
  options->name = nullptr;
}

int chunkmend_check(const void *data, size_t size, const struct chunkmend_options *options,
                    struct chunkmend_result *result) {
  return run(data, size, options, result, nullptr, nullptr);
}

int chunkmend_repair(const void *data, size_t size, const struct chunkmend_options *options,
                     struct chunkmend_result *result, unsigned char **copy, size_t *copy_size) {
  // run() would take a null `copy` as a plain check and return success without a copy.
  if (copy == nullptr) return CHUNKMEND_EINVAL;
  return run(data, size, options, result, copy, copy_size);
}

// The pointers are cleared, so a second call frees nothing twice. Status, kinds and counts stay
// readable.
void chunkmend_result_free(struct chunkmend_result *result) {
  if (result == nullptr) return;
  std::free(result->lines);
  std::free(result->messages);
  std::free(result->json);
  result->lines = nullptr;
  result->messages = nullptr;
  result->json = nullptr;
  result->json_size = 0;
  result->lines_size = 0;
  result->messages_size = 0;
}

// The copy is the buffer open_memstream allocated, which free releases. It is not part of the
// result, so chunkmend_result_free leaves it alone.
void chunkmend_free(void *copy) { std::free(copy); }

const char *chunkmend_version(void) { return CHUNKMEND_VERSION; }

} // extern "C"
