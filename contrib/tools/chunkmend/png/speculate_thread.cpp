#include "png/speculate_parts.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "io/file.h"
#include "io/output.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "report/held_lines.h"
#include "run/global.h"
#include "zcheck/stream_check.h"
#include "zcheck/window_search.h"

namespace chunkmend {

namespace {

constexpr std::size_t CHECK_STACK_BYTES = 4U << 20;

// The same input, through a new open of its own: its own position and
// buffer. Null when that open does not lead to the very same file.
std::FILE *open_again(const struct speculation *spec, const struct file *file, char *buffer) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fileno(file->in));
  int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open(file->file_name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::FILE *in = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == spec->in_dev && st.st_ino == spec->in_ino) {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    in = fdopen(fd, "rb");
  }
  if (in == nullptr) {
    close(fd);
    return nullptr;
  }
  std::setvbuf(in, buffer, _IOFBF, STREAM_BUFFER_SIZE);
  lock_by_caller(in);
  return in;
}

// On the check's thread: the check as process_IDAT runs it, a stop ending it.
void check_once(struct spec_thread *t) {
  struct file *file = &t->file;
  if (setjmp(file->jmpbuf) == 0) {
    const struct stream_place stream = {CHUNK_IDAT, t->lengths, t->count, 0, t->chunk.chunk_offset};
    t->decodes = check_stream(&t->chunk.check, file, &stream, &t->found);
  } else {
    t->stopped = 1;
  }
  zcheck_release(&t->chunk.check);
}

// Whether the check's verdict leaves every byte handed over as it was and
// changed nothing the sequential check would have changed; on either thread.
bool check_stands(const struct speculation *spec, const struct spec_thread *t) {
  if (t->stopped || !t->decodes || t->lines.failed) return false;
  if (t->file.status_code != spec->status_at_check || t->file.read_errno != spec->read_errno_at_check ||
      std::memcmp(&t->file.found, &spec->found_at_check, sizeof t->file.found) != 0)
    return false;
  const struct zcheck_findings &found = t->found;
  if (found.rewrite_length != 0 || found.rewrite_offset != 0 || found.count != t->count ||
      found.last_length != t->lengths[t->count - 1])
    return false;
  return uarb_cmp(t->file.image_bytes, t->file.image_digits, found.uncompressed_bytes, found.uncompressed_digits) ==
         0;
}

void put_be32(std::uint8_t *b, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

// The IDAT chunks as the hand-over gives them where the verdict stands:
// each one's length and type, its data and its CRC as stored. In the input
// they lie one after another from copy_from, so the range is read in large
// blocks and only the headers and CRCs are put in as the pieces say.
void write_copy(struct spec_thread *t) {
  const struct speculation *spec = t->spec;
  const int in_fd = fileno(t->file.in);
  constexpr std::size_t BLOCK = 1U << 20;
  std::uint8_t *block = static_cast<std::uint8_t *>(std::malloc(BLOCK));
  if (block == nullptr) {
    t->copy_errno = ENOMEM;
    return;
  }
  std::uint32_t piece = 0;
  std::uint64_t piece_at = 0; // of the piece's header, from the range's start
  for (std::uint64_t done = 0; done < t->copy_length && t->copy_errno == 0;) {
    const std::uint64_t left = t->copy_length - done;
    const std::size_t want = left < BLOCK ? static_cast<std::size_t>(left) : BLOCK;
    const ssize_t got = pread(in_fd, block, want, t->copy_from + static_cast<off_t>(done));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      t->copy_errno = got < 0 ? errno : EIO;
      break;
    }
    const std::uint64_t end = done + static_cast<std::uint64_t>(got);
    while (piece < spec->piece_count && piece_at < end) {
      const std::uint32_t length = spec->pieces[piece].length;
      std::uint8_t framing[12];
      put_be32(framing, length);
      put_be32(framing + 4, CHUNK_IDAT);
      put_be32(framing + 8, spec->pieces[piece].stored_crc);
      for (unsigned k = 0; k < 12; ++k) {
        const std::uint64_t at = piece_at + (k < 8 ? k : length + k);
        if (at >= done && at < end) block[at - done] = framing[k];
      }
      if (piece_at + 12U + length > end) break;
      piece_at += 12U + length;
      ++piece;
    }
    for (std::size_t put = 0; put < static_cast<std::size_t>(got);) {
      const ssize_t n = pwrite(t->copy_fd, block + put, static_cast<std::size_t>(got) - put,
                               t->copy_at + static_cast<off_t>(done + put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        t->copy_errno = n < 0 ? errno : ENOSPC;
        break;
      }
      put += static_cast<std::size_t>(n);
    }
    done = end;
  }
  std::free(block);
#ifdef SYNC_FILE_RANGE_WRITE
  // The copy is made durable at its end: its largest part can start on its
  // way to the disk now, so that the reader's fsync has less to wait for.
  if (t->copy_errno == 0)
    (void)sync_file_range(t->copy_fd, t->copy_at, static_cast<off_t>(t->copy_length), SYNC_FILE_RANGE_WRITE);
#endif
}

void *check_thread(void *arg) {
  struct spec_thread *t = static_cast<struct spec_thread *>(arg);
  if (t->placed) (void)sched_setaffinity(0, sizeof t->allowed, &t->allowed);
  (void)report_use(t->lines.streams);
  if (t->delay_ms != 0) {
    struct timespec wait = {static_cast<time_t>(t->delay_ms / 1000), static_cast<long>(t->delay_ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  check_once(t);
  if (t->copy_length != 0 && check_stands(t->spec, t)) write_copy(t);
  __atomic_store_n(&t->finished, 1, __ATOMIC_RELEASE);
  return nullptr;
}

// Some kernels (seen on virtual machines) start a new thread on its maker's
// CPU and leave it there for tens of milliseconds, so that the check and the
// decode take turns on one core. The thread starts on another CPU the
// process may use, and then may use them all again.
void place_away(pthread_attr_t *attr, struct spec_thread *t) {
  t->placed = 0;
  if (sched_getaffinity(0, sizeof t->allowed, &t->allowed) != 0 || CPU_COUNT(&t->allowed) < 2) return;
  const int cpu = sched_getcpu();
  const auto here = static_cast<std::size_t>(cpu);
  if (cpu < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &t->allowed)) return;
  cpu_set_t away = t->allowed;
  CPU_CLR(here, &away);
  t->placed = pthread_attr_setaffinity_np(attr, sizeof away, &away) == 0;
}

bool create_check_thread(struct spec_thread *t, bool away) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  t->placed = 0;
  if (away) place_away(&attr, t);
  const bool started = pthread_attr_setstacksize(&attr, CHECK_STACK_BYTES) == 0 &&
                       pthread_create(&t->id, &attr, check_thread, t) == 0;
  (void)pthread_attr_destroy(&attr);
  return started;
}

unsigned delay_asked() {
  const char *text = std::getenv("CHUNKMEND_CHECK_DELAY_MS");
  if (text == nullptr) return 0;
  char *end;
  unsigned long ms = std::strtoul(text, &end, 10);
  return *end == '\0' && ms <= 60000 ? static_cast<unsigned>(ms) : 0U;
}

// Whether the thread is to write the copy's IDAT chunks, and where: only
// into a copy that is kept at a clean end alone (a stop leaves none), only
// when every chunk was skimmed, nothing restored and nothing between them,
// so that where the verdict stands the hand-over gives the input's bytes.
void plan_copy(const struct file *file, struct spec_thread *t) {
  const struct speculation *spec = file->spec;
  const struct IDAT_list *list = file->idat->idat_list;
  t->copy_length = 0;
  t->copy_errno = 0;
  if (file->out == nullptr || file->out_failed || (file->out_kind != OUTPUT_TEMP && file->out_kind != OUTPUT_IN_PLACE) ||
      file->global->settings.idat_max != 0 || file->flip_count != 0 || spec->piece_count == 0 ||
      spec->piece_count != list->count)
    return;
  std::uint64_t length = 0;
  for (std::uint32_t i = 0; i < spec->piece_count; ++i) {
    const struct skimmed_piece &piece = spec->pieces[i];
    if (piece.length != list->lengths[i] || piece.data_offset != spec->pieces[0].data_offset + length) return;
    length += 12U + piece.length;
  }
  const off_t at = ftello(file->out);
  if (at < 0) return;
  t->copy_fd = fileno(file->out);
  t->copy_at = at;
  t->copy_from = static_cast<off_t>(spec->pieces[0].data_offset - 8U);
  t->copy_length = length;
}

} // namespace

bool start_check_thread(struct file *file) {
  struct speculation *spec = file->spec;
  struct spec_thread *t = &spec->thread;
  const struct IDAT_list *list = file->idat->idat_list;
  t->global = *file->global;
  block_cache_init(&t->global.blocks);
  t->global.json_file = nullptr;
  t->file = *file;
  t->file.global = &t->global;
  t->file.in = open_again(spec, file, t->global.read_buffer);
  if (t->file.in == nullptr) return false;
  if (fseeko(t->file.in, static_cast<off_t>(file->chunk->chunk_offset + 8), SEEK_SET) != 0 ||
      !held_open(&t->lines)) {
    std::fclose(t->file.in);
    return false;
  }
  t->file.out = nullptr;
  t->file.out_kind = OUTPUT_NONE;
  t->file.read_count = 8;
  t->file.idat = nullptr;
  t->file.check = nullptr;
  t->file.spec = nullptr;
  t->file.alloc = nullptr;
  t->file.release = nullptr;
  t->chunk = *file->chunk;
  t->chunk.file = &t->file;
  t->chunk.global = &t->global;
  t->file.chunk = &t->chunk;
  t->lengths = list->lengths;
  t->count = list->count;
  t->delay_ms = delay_asked();
  t->spec = spec;
  plan_copy(file, t);
  t->decodes = 0;
  t->stopped = 0;
  t->finished = 0;
  spec->status_at_check = file->status_code;
  spec->read_errno_at_check = file->read_errno;
  spec->found_at_check = file->found;
  spec->mark = held_mark(&spec->held);
  // Its own stack whatever the stack limit, which is the default size of a
  // thread's stack: a small limit would not hold the check's frames. A
  // cpuset that refuses the CPUs asked for refuses the thread: then it
  // starts where the kernel puts it.
  if (!create_check_thread(t, true) && !create_check_thread(t, false)) {
    std::fclose(t->file.in);
    held_close(&t->lines);
    return false;
  }
  spec->running = 1;
  // The hand-over counts the range's bytes and leaves them to the thread.
  file->out_range = file->out_range_left = t->copy_length;
  return true;
}

void join_check(struct file *file) {
  struct speculation *spec = file->spec;
  struct spec_thread *t = &spec->thread;
  (void)pthread_join(t->id, nullptr);
  spec->running = 0;
  std::fclose(t->file.in);
  block_cache_end(&t->global.blocks);
  spec->verdict = check_stands(spec, t) && !spec->held.failed ? 1 : -1;
}

} // namespace chunkmend
