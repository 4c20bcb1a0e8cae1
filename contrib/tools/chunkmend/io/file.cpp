#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if CHUNKMEND_HAVE_FSETLOCKING
#include <stdio_ext.h>
#endif

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "crc/crc.h"
#include "io/byte_order.h"
#include "io/file_report.h"
#include "io/output.h"
#include "report/io_messages.h"
#include "run/global.h"
#include "run/scrub.h"

static_assert(sizeof(off_t) >= 8, "files past 2 GiB need 64-bit offsets (_FILE_OFFSET_BITS=64)");

namespace chunkmend {

void lock_by_caller(std::FILE *stream) {
#if CHUNKMEND_HAVE_FSETLOCKING
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
#else
  (void)stream;
#endif
}

namespace {

// An unnamed file in TMPDIR (or /tmp): the system removes it when it is
// closed, whatever ends the run. Returns the descriptor or -1 with errno set.
int open_unnamed_temporary() {
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
#ifdef O_TMPFILE
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Filesystems without unnamed files say so in one of these ways.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  char name[PATH_BUFFER];
  int n = std::snprintf(name, sizeof name, "%s/chunkmend.XXXXXX", dir);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int named = mkstemp(name);
  if (named >= 0) unlink(name);
  return named;
}

// The reader returns to saved positions, which a pipe, a FIFO or a terminal
// cannot do: such an input is copied whole to an unnamed temporary file,
// bounded only by the disk, which then stands for it. Returns 0 or
// FILE_ERROR, with the message printed and read_errno set.
std::int32_t copy_to_temporary(struct file *file) {
  int fd = open_unnamed_temporary();
  std::FILE *copy = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (copy == nullptr) {
    file->read_errno = errno;
    if (fd >= 0) close(fd);
    report_copy_failed(file->file_name, "temporary copy", file->read_errno);
    return FILE_ERROR;
  }
  lock_by_caller(copy);
  char block[8192];
  const char *failed = nullptr;
  for (;;) {
    errno = 0;
    std::size_t got = std::fread(block, 1, sizeof block, file->in);
    if (got > 0 && std::fwrite(block, 1, got, copy) != got) {
      failed = "temporary copy";
      break;
    }
    if (got == sizeof block) continue;
    if (std::ferror(file->in)) {
      if (errno == EINTR) {
        clearerr(file->in);
        continue;
      }
      failed = "read";
    }
    break;
  }
  if (failed == nullptr && (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0))
    failed = "temporary copy";
  if (failed != nullptr) {
    file->read_errno = errno != 0 ? errno : EIO;
    std::fclose(copy);
    report_copy_failed(file->file_name, failed, file->read_errno);
    return FILE_ERROR;
  }
  std::fclose(file->in);
  file->in = copy;
  return 0;
}

void file_setup(struct file *file, struct global *global, const char *file_name, const char *out_name,
                void *alloc_ptr, void (*alloc)(struct file *, int), void (*release)(struct file *)) {
  scrub(file, sizeof *file);
  file->life = RECORD_LIVE;
  assert(file_name != nullptr);
  file->global = global;
  file->file_name = file_name;
  file->out_name = out_name;
  file->status_code = 0;
  findings_init(&file->found);
  file->read_errno = 0;
  file->write_errno = 0;
  file->in = nullptr;
  file->out = nullptr;
  file->read_count = 0;
  file->stop_kind = 0;
  file->state = STATE_SIGNATURE;
  file->chunk = nullptr;
  file->chunk_type = 0;
  file->idat = nullptr;
  file->check = nullptr;
  file->spec = nullptr;
  file->alloc_ptr = alloc_ptr;
  file->alloc = alloc;
  file->release = release;
  // A stop before the first chunk header has been read names no chunk: the
  // ERR line then reads HEAD, whatever files came before.
  file->length = 0;
  file->type = 0;
  file->complete = 0;
  file->out_kind = OUTPUT_NONE;
  file->out_failed = 0;
  file->out_range = 0;
  file->out_range_left = 0;
  file->temp_name[0] = '\0';
  file->target[0] = '\0';
  file->flip_count = 0;
  file->pending_type_mask = 0;
  file->pending_type_offset = 0;
  file->trial_live = 0;
  file->input_ended = 0;
  file->image_done = 0;
  file->last_kept_idat = 0;
  file->lost_kind = 0;
  file->lost_message = nullptr;
  file->lost_type = 0;
}

// The input cannot be read: `err` is why.
std::int32_t input_failed(struct file *file, int err) {
  file->read_errno = err;
  file->status_code |= FILE_ERROR;
  report_system_error(file->file_name, err);
  return FILE_ERROR;
}

// The input stream, read through the run's buffer rather than one from the
// heap for every file.
void use_input(struct file *file, std::FILE *in) {
  file->in = in;
  std::setvbuf(in, file->global->read_buffer, _IOFBF, sizeof file->global->read_buffer);
  lock_by_caller(in);
}

// Returns 0 or input_failed's FILE_ERROR.
std::int32_t open_input(struct file *file) {
  errno = 0;
  // Without O_NONBLOCK a FIFO with no writer would wait for one for ever.
  int fd = open(file->file_name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *in = fdopen(fd, "rb");
    if (in == nullptr) close(fd);
    else use_input(file, in);
  }
  if (file->in == nullptr) return input_failed(file, errno);
  return 0;
}

// Notes the input as it was opened in in_stat. fopen accepts a folder;
// reading it would only fail later with EISDIR, so it fails here.
std::int32_t note_input_stat(struct file *file) {
  if (fstat(fileno(file->in), &file->in_stat) != 0) std::memset(&file->in_stat, 0, sizeof file->in_stat);
  if (S_ISDIR(file->in_stat.st_mode)) return input_failed(file, EISDIR);
  return 0;
}

// Whether an input that cannot be positioned may be written to `out_name`:
// written to, it would take its own copy back in, or wait; then WRITE_ERROR.
bool may_write_unpositioned(struct file *file, const char *out_name) {
  struct stat out_stat;
  if (stat(out_name, &out_stat) == 0 && out_stat.st_dev == file->in_stat.st_dev &&
      out_stat.st_ino == file->in_stat.st_ino) {
    file->write_errno = ESPIPE;
    file->status_code |= WRITE_ERROR;
    report_not_in_place(out_name, ESPIPE);
    return false;
  }
  return true;
}

} // namespace

std::int32_t file_init(struct file *file, struct global *global, const char *file_name,
                       const char *out_name, void *alloc_ptr, void (*alloc)(struct file *, int),
                       void (*release)(struct file *)) {
  file_setup(file, global, file_name, out_name, alloc_ptr, alloc, release);
  if (open_input(file) != 0 || note_input_stat(file) != 0) return FILE_ERROR;
  const bool positioned = lseek(fileno(file->in), 0, SEEK_CUR) >= 0;
  const bool write = out_name != nullptr && (positioned || may_write_unpositioned(file, out_name));
  // Check first, write second: without its copy the file is still checked.
  if (write) file->status_code |= output_open(file);
  // After the output is open, so that an interruption while the copy is
  // made removes the output's temporary file as at any other point.
  if (!positioned) {
    std::int32_t rc = copy_to_temporary(file);
    file->status_code |= rc;
    return rc;
  }
  return 0;
}

void file_init_streams(struct file *file, struct global *global, const char *file_name, std::FILE *in,
                       std::FILE *out, void *alloc_ptr, void (*alloc)(struct file *, int),
                       void (*release)(struct file *)) {
  file_setup(file, global, file_name, nullptr, alloc_ptr, alloc, release);
  // As after a successful open: a read that fails later reports its own
  // error number, not one left over from before.
  errno = 0;
  use_input(file, in);
  if (fstat(fileno(in), &file->in_stat) != 0) {
    std::memset(&file->in_stat, 0, sizeof file->in_stat);
    // A memory stream has no descriptor: it is read as the regular file of
    // its length that it stands for, as the program would read that file.
    off_t size = -1;
    if (fseeko(in, 0, SEEK_END) == 0) size = ftello(in);
    if (fseeko(in, 0, SEEK_SET) == 0 && size >= 0) {
      file->in_stat.st_mode = S_IFREG;
      file->in_stat.st_size = size;
    }
    errno = 0;
  }
  if (out != nullptr) {
    // Written as the bytes come and closed by file_end, as any direct output.
    file->out = out;
    file->out_name = file_name;
    file->out_kind = OUTPUT_DIRECT;
    lock_by_caller(out);
  }
}

std::int32_t file_end(struct file *file) {
  if (file->life != RECORD_LIVE) return 0;
  if (file->release != nullptr) file->release(file);
  assert(file->chunk == nullptr && file->idat == nullptr && file->check == nullptr);
  if (file->trial_live) (void)inflateEnd(&file->trial);
  std::int32_t result = file->status_code;
  result = output_end(file, result);
  if (file->in != nullptr) {
    std::fclose(file->in);
    file->in = nullptr;
  }
  file->global->status_code |= result;
  scrub(file, sizeof *file);
  file->life = RECORD_ENDED;
  return result;
}

void file_getpos(struct file *file, std::fpos_t *pos) {
  if (std::fgetpos(file->in, pos) != 0) {
    file->read_errno = errno;
    report_system_error(file->file_name, file->read_errno);
    stop(file, KIND_READ, "fgetpos");
  }
}

void file_setpos(struct file *file, const std::fpos_t *pos) {
  if (std::fsetpos(file->in, pos) != 0) {
    file->read_errno = errno;
    report_system_error(file->file_name, file->read_errno);
    stop(file, KIND_READ, "fsetpos");
  }
}

void note_chunk_start(struct file *file) {
  file_getpos(file, &file->data_pos);
  file->chunk_offset = file_offset(file) - 8U;
}

int read_byte(struct file *file) {
  for (;;) {
    int ch = getc(file->in);
    if (ch != EOF) {
      ++file->read_count;
      return ch;
    }
    if (errno == EINTR) {
      errno = 0;
      clearerr(file->in);
      continue;
    }
    if (std::ferror(file->in)) file->read_errno = errno;
    else if (std::feof(file->in)) file->read_errno = 0;
    else file->read_errno = EDOM;
    break;
  }
  file->status_code |= TRUNCATED;
  return -1;
}

int runs_past_end(struct file *file, std::uint32_t count) {
  struct stat st;
  if (fstat(fileno(file->in), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t at = ftello(file->in);
  return at >= 0 && at <= st.st_size && static_cast<std::uint64_t>(st.st_size - at) < count;
}

void note_end_of_input(struct file *file) {
  file->read_errno = 0;
  file->status_code |= TRUNCATED;
}

unsigned read_4(struct file *file, std::uint32_t *value) {
  std::uint8_t bytes[4];
  unsigned count = 0;
  while (count < 4) {
    int ch = read_byte(file);
    if (ch == -1) return count;
    bytes[count++] = static_cast<std::uint8_t>(ch);
  }
  *value = be32(bytes);
  return count;
}

int crc_read_many(struct file *file, std::uint32_t length) {
  std::uint32_t crc = file->crc;
  std::uint8_t block[4096];
  while (length > 0) {
    // Blocks for speed; a short block hands over to read_byte, which decides
    // between a retry, the end of input and a failure exactly as for one byte.
    std::size_t want = length < sizeof block ? length : sizeof block;
    std::size_t got = std::fread(block, 1, want, file->in);
    file->read_count += static_cast<std::uint32_t>(got);
    crc = crc_block(crc, block, got);
    length -= static_cast<std::uint32_t>(got);
    if (got < want) {
      int ch = read_byte(file);
      if (ch == -1) return 0;
      crc = crc_one_byte(crc, static_cast<unsigned>(ch));
      --length;
    }
  }
  file->crc = crc;
  return 1;
}

int skip_many(struct file *file, std::uint32_t length) {
  // Past a buffer's worth a seek costs less than reading the bytes in.
  if (length > STREAM_BUFFER_SIZE) {
    if (fseeko(file->in, static_cast<off_t>(length), SEEK_CUR) != 0) return 0;
    file->read_count += length;
    return 1;
  }
  std::uint8_t block[STREAM_BUFFER_SIZE];
  const std::size_t got = std::fread(block, 1, length, file->in);
  file->read_count += static_cast<std::uint32_t>(got);
  if (got == length) return 1;
  (void)read_byte(file); // records why, as a counted read does
  return 0;
}

std::uint64_t file_offset(struct file *file) {
  off_t at = ftello(file->in);
  if (at < 0) {
    if (errno != 0) file->read_errno = errno;
    stop(file, KIND_READ, "ftell");
  }
  return static_cast<std::uint64_t>(at);
}

int file_add_flip(struct file *file, std::uint64_t offset, std::uint8_t mask) {
  if (file->flip_count >= FLIP_SLOTS) return 0;
  file->flips[file->flip_count].offset = offset;
  file->flips[file->flip_count].mask = mask;
  ++file->flip_count;
  return 1;
}

namespace {

// The `count` bytes just re-read end at the current offset.
void apply_flips(struct file *file, std::uint8_t *bytes, std::uint32_t count) {
  const std::uint64_t end = file_offset(file), start = end - count;
  for (std::uint32_t i = 0; i < file->flip_count; ++i) {
    const struct bit_flip &f = file->flips[i];
    if (f.offset >= start && f.offset < end) bytes[f.offset - start] ^= f.mask;
  }
}

} // namespace

std::uint32_t peek_block(struct file *file, std::uint8_t *bytes, std::uint32_t count) {
  const int saved = errno;
  std::size_t got = std::fread(bytes, 1, count, file->in);
  clearerr(file->in);
  errno = saved;
  return static_cast<std::uint32_t>(got);
}

int peek_skip(struct file *file, std::uint32_t count) {
  const int saved = errno;
  int ok = fseeko(file->in, static_cast<off_t>(count), SEEK_CUR) == 0;
  errno = saved;
  return ok;
}

std::uint8_t reread_byte(struct file *file) {
  // A stale errno from an earlier call must not reach the ERR line.
  errno = 0;
  int ch = getc(file->in);
  if (errno != 0) file->read_errno = errno;
  if (ch < 0 || ch > 255) stop(file, KIND_UNEXPECTED, "reread");
  auto b = static_cast<std::uint8_t>(ch);
  if (file->flip_count != 0) apply_flips(file, &b, 1);
  return b;
}

std::uint32_t reread_4(struct file *file) {
  std::uint8_t bytes[4];
  for (auto &b : bytes) b = reread_byte(file);
  return be32(bytes);
}

void reread_block(struct file *file, std::uint8_t *bytes, std::uint32_t count) {
  errno = 0;
  if (std::fread(bytes, 1, count, file->in) != count) {
    if (errno != 0) file->read_errno = errno;
    stop(file, KIND_UNEXPECTED, "reread");
  }
  if (file->flip_count != 0) apply_flips(file, bytes, count);
}

namespace {

void seek_by(struct file *file, long offset) {
  errno = 0;
  if (std::fseek(file->in, offset, SEEK_CUR) != 0) {
    if (errno != 0) file->read_errno = errno;
    stop(file, KIND_UNEXPECTED, "reskip");
  }
}

} // namespace

void unread(struct file *file, std::uint32_t count) { seek_by(file, -static_cast<long>(count)); }

void skip_12(struct file *file) {
  // A seek drops the stdio buffer and costs a system call and a re-read: per
  // IDAT chunk and pass, that is most of the work on files of many small
  // chunks. Within a regular file the bytes are read past instead; at its
  // end the seek does the rest, as before.
  int skipped = 0;
  if (S_ISREG(file->in_stat.st_mode))
    while (skipped < 12 && getc(file->in) != EOF) ++skipped;
  if (skipped < 12) seek_by(file, 12 - skipped);
}

namespace {

// The copy is lost, the check is not: the file is read on to its end.
void write_failed(struct file *file) {
  file->write_errno = errno != 0 ? errno : EIO;
  file->status_code |= WRITE_ERROR;
  file->out_failed = 1;
}

// Of `count` bytes for the copy, the number within the range another
// writer fills, passed over.
std::uint32_t pass_over(struct file *file, std::uint32_t count) {
  const std::uint32_t n = count < file->out_range_left ? count : static_cast<std::uint32_t>(file->out_range_left);
  file->out_range_left -= n;
  if (file->out_range_left == 0 && file->out != nullptr && !file->out_failed) {
    errno = 0;
    if (fseeko(file->out, static_cast<off_t>(file->out_range), SEEK_CUR) != 0) write_failed(file);
  }
  return n;
}

} // namespace

void write_block(struct file *file, const std::uint8_t *bytes, std::uint32_t count) {
  file->write_count += count;
  if (file->out_range_left != 0) {
    const std::uint32_t n = pass_over(file, count);
    bytes += n;
    count -= n;
  }
  if (count != 0 && file->out != nullptr && !file->out_failed) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, file->out) != count) write_failed(file);
  }
}

void write_byte(struct file *file, std::uint8_t b) {
  if (file->out_range_left != 0) {
    (void)pass_over(file, 1);
    ++file->write_count;
    return;
  }
  if (file->out != nullptr && !file->out_failed) {
    errno = 0;
    if (putc(b, file->out) != b) write_failed(file);
  }
  ++file->write_count;
}

} // namespace chunkmend
