#include "png/speculate.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crc/crc.h"
#include "io/file.h"
#include "io/output.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "report/held_lines.h"
#include "run/global.h"
#include "zcheck/stream_check.h"
#include "zcheck/window_search.h"

namespace chunkmend {

// An IDAT chunk the pre-pass moved past: its CRC as stored, to be matched
// by the one computed as it is handed over.
struct skimmed_piece {
  std::uint64_t data_offset;
  std::uint32_t length;
  std::uint32_t stored_crc;
};

// Everything the check's thread touches: its own copies of the records, its
// own input stream, its own held lines, and the copy's IDAT range when it
// writes it. The reader's thread reads it only after the join; what the
// thread reads of the speculation record is set before it starts.
struct spec_thread {
  const struct speculation *spec;
  pthread_t id;
  struct file file;
  struct global global;
  struct chunk chunk;
  struct zcheck_findings found;
  struct held_lines lines;
  const std::uint32_t *lengths; // the IDAT list's, read by both threads, changed by neither
  std::uint32_t count;
  unsigned delay_ms;
  int decodes;
  int stopped;
  // The copy's IDAT chunks, the input's as they are, written by the thread
  // when its verdict stands: copy_length bytes (0: none) from input offset
  // copy_from to copy offset copy_at, through the copy's descriptor.
  int copy_fd;
  off_t copy_at;
  off_t copy_from;
  std::uint64_t copy_length;
  int copy_errno;                // the write failed: why
  int finished;                 // set last by the thread, read atomically by the reader: the verdict is in
};

struct speculation {
  struct file start;             // the file record as speculate_begin found it
  unsigned back_check;           // the run's, then
  off_t in_start;
  off_t out_start;               // -1: no copy
  dev_t in_dev;
  ino_t in_ino;
  struct report_streams streams; // where the held lines go
  struct held_lines held;
  std::size_t mark;              // held bytes printed before the check
  int running;                   // the thread is started and not joined
  int verdict;                   // 0: none yet; 1: stands; -1: dropped
  int kept;                      // dropped, the check's outcome kept for the read again
  std::int32_t status_at_check;  // what the thread started from, to see
  std::int32_t read_errno_at_check; // whether it changed anything
  struct findings found_at_check;
  struct skimmed_piece *pieces;  // malloc'd, one per IDAT chunk skimmed, in list order
  std::uint32_t piece_count;
  std::uint32_t piece_room;
  std::uint32_t pieces_matched;  // handed over with the CRC as stored, from the first on
  int dropped;                   // the read cannot stand: read again, nothing kept
  struct spec_thread thread;
};

namespace {

constexpr std::size_t CHECK_STACK_BYTES = 4U << 20;

// A copy that can be emptied back to where it started: a regular file, not
// one that others append to.
bool regular_copy(const struct file *file) {
  if (file->out == nullptr) return true;
  const int fd = fileno(file->out);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND) == 0;
}

bool may_speculate(const struct file *file) {
  const struct global *global = file->global;
  const unsigned threads = global->settings.threads;
  if (threads == 1 || (threads == 0 && !global->spare_core)) return false;
  if (global->literal_passes || global->json || global->json_file != nullptr) return false;
  return file->in != nullptr && fileno(file->in) >= 0 && regular_copy(file);
}

void free_speculation(struct file *file) {
  std::free(file->spec->pieces);
  std::free(file->spec);
  file->spec = nullptr;
}

// Lets every held line out and stops holding: from here the file prints as
// it goes.
void let_out(struct file *file) {
  struct speculation *spec = file->spec;
  (void)report_use(spec->streams);
  held_let_out(&spec->held, 0, spec->held.size, spec->streams);
  held_close(&spec->held);
  free_speculation(file);
}

// Whether the skimmed pieces from `from` on have the CRCs stored with them,
// computed here as the pre-pass would have: read through the input's
// descriptor, leaving its stream's position as it is.
bool pieces_match(const struct file *file, std::uint32_t from) {
  const struct speculation *spec = file->spec;
  const int fd = fileno(file->in);
  std::uint8_t block[16384];
  for (std::uint32_t i = from; i < spec->piece_count; ++i) {
    const struct skimmed_piece &piece = spec->pieces[i];
    std::uint32_t crc = crc_init_4(CHUNK_IDAT);
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::uint64_t left = piece.length - done;
      const ssize_t got = pread(fd, block, left < sizeof block ? left : sizeof block,
                                static_cast<off_t>(piece.data_offset + done));
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return false;
      }
      crc = crc_block(crc, block, static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
    if (~crc != piece.stored_crc) return false;
  }
  return true;
}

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

bool check_stands(const struct speculation *spec, const struct spec_thread *t);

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

// Copies the records for the thread and starts it; false, with nothing
// left open, when it cannot be.
bool start_thread(struct file *file) {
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
  // thread's stack and must also hold the thread's copy of the scan's state
  // (zcheck/block_pass.cpp).
  pthread_attr_t attr;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, CHECK_STACK_BYTES) == 0 &&
              pthread_create(&t->id, &attr, check_thread, t) == 0;
    (void)pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fclose(t->file.in);
    held_close(&t->lines);
    return false;
  }
  spec->running = 1;
  // The hand-over counts the range's bytes and leaves them to the thread.
  file->out_range = file->out_range_left = t->copy_length;
  return true;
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

// Joins the thread and takes its verdict. The check's lines stay either
// way: held for a verdict that stands, for the read again to take otherwise.
void join(struct file *file) {
  struct speculation *spec = file->spec;
  struct spec_thread *t = &spec->thread;
  (void)pthread_join(t->id, nullptr);
  spec->running = 0;
  std::fclose(t->file.in);
  block_cache_end(&t->global.blocks);
  spec->verdict = check_stands(spec, t) && !spec->held.failed ? 1 : -1;
}

// A verdict that stands, every piece's CRC as stored: applied, and the held
// lines go out in the order one thread prints them.
void apply(struct file *file) {
  struct speculation *spec = file->spec;
  struct spec_thread *t = &spec->thread;
  ++file->global->beside_stood;
  // The thread's write of the copy failed as the reader's own would.
  if (t->copy_errno != 0 && !file->out_failed) {
    file->write_errno = t->copy_errno;
    file->status_code |= WRITE_ERROR;
    file->out_failed = 1;
  }
  if (file->chunk != nullptr) chunk_take_findings(file->chunk, &t->found);
  file->global->back_check = t->global.back_check;
  (void)report_use(spec->streams);
  held_let_out(&spec->held, 0, spec->mark, spec->streams);
  held_let_out(&t->lines, 0, t->lines.size, spec->streams);
  held_let_out(&spec->held, spec->mark, spec->held.size, spec->streams);
  held_close(&t->lines);
  held_close(&spec->held);
  free_speculation(file);
}

// Back to the start of the read, for the read on one thread. A check that
// ran to its verdict is kept for that read, which reaches it in the same
// state. False when the input or the copy cannot be put back: the file then
// fails, as it is.
bool drop(struct file *file) {
  struct speculation *spec = file->spec;
  (void)report_use(spec->streams);
  held_close(&spec->held);
  if (file->release != nullptr) file->release(file);
  if (file->trial_live) (void)inflateEnd(&file->trial);
  file->global->back_check = spec->back_check & 3U;
  ++file->global->beside_dropped;
  const off_t in_start = spec->in_start, out_start = spec->out_start;
  *file = spec->start;
  // A CRC found wrong is put right on one thread, which changes what the
  // check would read: its outcome is not kept then.
  const bool keep = spec->verdict == -1 && !spec->dropped && !spec->thread.stopped && !spec->thread.lines.failed;
  file->spec = spec;
  std::free(spec->pieces);
  spec->pieces = nullptr;
  spec->piece_count = 0;
  if (keep) {
    spec->kept = 1;
  } else {
    if (spec->verdict != 0) held_close(&spec->thread.lines);
    free_speculation(file);
  }
  // The input and the copy are the same streams as at the start: only their
  // positions, and what the copy got, go back.
  errno = 0;
  clearerr(file->in);
  bool back = fseeko(file->in, in_start, SEEK_SET) == 0;
  if (!back) file->read_errno = errno;
  if (back && file->out != nullptr) {
    clearerr(file->out);
    back = std::fflush(file->out) == 0 && ftruncate(fileno(file->out), out_start) == 0 &&
           fseeko(file->out, out_start, SEEK_SET) == 0;
    if (!back) {
      file->write_errno = errno != 0 ? errno : EIO;
      file->out_failed = 1;
    }
  }
  if (back) return true;
  speculate_forget(file);
  file->status_code |= FILE_ERROR | UNEXPECTED_ERROR;
  report_name_line(file->file_name, "unexpected error: cannot read again from the start: %s",
                   std::strerror(errno != 0 ? errno : EIO));
  return false;
}

} // namespace

int speculate_begin(struct file *file) {
  if (file->spec != nullptr || !may_speculate(file)) return 0;
  struct stat st;
  if (fstat(fileno(file->in), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // A file smaller than the smallest stream worth a thread never takes one:
  // its lines need not be held, nor its records copied.
  if (file->global->settings.threads != 2 && static_cast<std::uint64_t>(st.st_size) < SPECULATE_MIN_BYTES) return 0;
  const off_t in_start = ftello(file->in);
  const off_t out_start = file->out != nullptr ? ftello(file->out) : -1;
  if (in_start < 0 || (file->out != nullptr && out_start < 0)) return 0;
  struct speculation *spec = static_cast<struct speculation *>(std::calloc(1, sizeof *spec));
  if (spec == nullptr) return 0;
  if (!held_open(&spec->held)) {
    std::free(spec);
    return 0;
  }
  spec->start = *file;
  spec->back_check = file->global->back_check;
  spec->in_start = in_start;
  spec->out_start = out_start;
  spec->in_dev = st.st_dev;
  spec->in_ino = st.st_ino;
  spec->streams = report_use(spec->held.streams);
  file->spec = spec;
  return 1;
}

int speculate_check(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || spec->kept) return 0;
  const struct IDAT_list *list = file->idat->idat_list;
  // Skimmed, every chunk of the stream is a piece, in order.
  if (spec->piece_count != 0 && spec->piece_count != list->count) speculate_drop(file);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) total += list->lengths[i];
  // A stream ends in a piece that holds data: after an empty last piece the
  // verdict cannot stand, and --max would cut the empty pieces the check
  // leaves out into empty chunks without end.
  const bool may_stand = list->lengths[list->count - 1] != 0;
  if (may_stand && (file->global->settings.threads == 2 || total >= SPECULATE_MIN_BYTES) && start_thread(file))
    return 1;
  // Lines that could not all be held are not let out in part, nor those of
  // a pre-pass that took a CRC found wrong as right: the read starts again
  // on one thread instead.
  if (spec->held.failed || !pieces_match(file, 0)) speculate_drop(file);
  let_out(file);
  return 0;
}

int speculate_kept(struct file *file, struct zcheck_findings *found) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || !spec->kept) return -1;
  struct spec_thread *t = &spec->thread;
  const struct IDAT_list *list = file->idat != nullptr ? file->idat->idat_list : nullptr;
  // What the check started from, as the read again has it here.
  const bool same = list != nullptr && file->chunk != nullptr && list->lengths == t->lengths &&
                    list->count == t->count && file->chunk->chunk_offset == t->chunk.chunk_offset &&
                    file->status_code == spec->status_at_check && file->read_errno == spec->read_errno_at_check &&
                    std::memcmp(&file->found, &spec->found_at_check, sizeof file->found) == 0;
  if (!same) {
    speculate_forget(file);
    return -1;
  }
  held_let_out(&t->lines, 0, t->lines.size, {report_out(), report_err()});
  file->status_code = t->file.status_code;
  file->read_errno = t->file.read_errno;
  file->found = t->file.found;
  file->global->back_check = t->global.back_check;
  const int decodes = t->decodes;
  if (decodes) *found = t->found;
  ++file->global->beside_taken;
  speculate_forget(file);
  return decodes;
}

void speculate_forget(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || !spec->kept) return;
  held_close(&spec->thread.lines);
  free_speculation(file);
}

int speculate_skims(const struct file *file) {
  const struct speculation *spec = file->spec;
  return spec != nullptr && !spec->kept && !spec->dropped && file->global->settings.idat_max == 0 &&
         !file->image_done;
}

void speculate_skimmed(struct file *file, std::uint64_t data_offset, std::uint32_t length,
                       std::uint32_t stored_crc) {
  struct speculation *spec = file->spec;
  if (spec->piece_count == spec->piece_room) {
    const std::uint32_t room = spec->piece_room == 0 ? 64 : spec->piece_room * 2;
    void *grown = room > spec->piece_room ? std::realloc(spec->pieces, room * sizeof *spec->pieces) : nullptr;
    if (grown == nullptr) speculate_drop(file);
    spec->pieces = static_cast<struct skimmed_piece *>(grown);
    spec->piece_room = room;
  }
  spec->pieces[spec->piece_count++] = {data_offset, length, stored_crc};
}

void speculate_drop(struct file *file) {
  file->spec->dropped = 1;
  std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
}

void speculate_handed(struct file *file, std::uint32_t piece, std::uint32_t crc) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || piece >= spec->piece_count || piece != spec->pieces_matched) return;
  if (crc != spec->pieces[piece].stored_crc) speculate_drop(file);
  spec->pieces_matched = piece + 1;
}

void speculate_poll(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || !spec->running || !__atomic_load_n(&spec->thread.finished, __ATOMIC_ACQUIRE)) return;
  // A verdict that does not stand stops the decode at once; one that stands
  // waits for the CRCs of the pieces still to come.
  join(file);
  if (spec->verdict != 1) std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
}

void speculate_settle(struct file *file) {
  struct speculation *spec = file->spec;
  // No thread: none was started (a salvaged stream), or its outcome is kept.
  if (spec == nullptr || spec->kept || (!spec->running && spec->verdict == 0)) return;
  if (spec->running) join(file);
  if (spec->verdict != 1 || spec->held.failed || spec->pieces_matched != spec->piece_count)
    std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
  apply(file);
}

int speculate_end(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr) return 1;
  if (spec->running) join(file);
  // A stop cut the read short: the pieces not handed over have their CRCs
  // checked here, as the pre-pass would have.
  const bool stands = !spec->dropped && !spec->held.failed && (spec->verdict == 1 || spec->verdict == 0) &&
                      pieces_match(file, spec->pieces_matched);
  if (stands && spec->verdict == 1) apply(file);
  else if (stands) let_out(file);
  else return drop(file) ? 0 : 1;
  return 1;
}

} // namespace chunkmend
