#include "png/speculate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bignum/uarb.h"
#include "io/file.h"
#include "png/chunk.h"
#include "png/idat.h"
#include "png/speculate_parts.h"
#include "report/held_lines.h"
#include "run/global.h"

namespace chunkmend {

namespace {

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

bool worth_a_thread(const struct file *file, std::uint64_t stream_bytes) {
  if (file->global->settings.threads == 2 || stream_bytes >= SPECULATE_MIN_BYTES) return true;
  udigit least[5];
  const int least_digits = uarb_set(least, SPECULATE_MIN_BYTES);
  return uarb_cmp(file->image_bytes, file->image_digits, least, least_digits) >= 0;
}

} // namespace

int speculate_begin(struct file *file) {
  if (file->spec != nullptr || !may_speculate(file)) return 0;
  struct stat st;
  if (fstat(fileno(file->in), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (file->global->settings.threads != 2 && static_cast<std::uint64_t>(st.st_size) < SPECULATE_MIN_FILE_BYTES)
    return 0;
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
  if (may_stand && worth_a_thread(file, total) && start_check_thread(file)) return 1;
  // Lines that could not all be held are not let out in part, nor those of
  // a pre-pass that took a CRC found wrong as right: the read starts again
  // on one thread instead.
  if (spec->held.failed || !skimmed_pieces_match(file, 0)) speculate_drop(file);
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

void speculate_drop(struct file *file) {
  file->spec->dropped = 1;
  std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
}

int speculate_beside(const struct file *file) {
  const struct speculation *spec = file->spec;
  return spec != nullptr && !spec->kept && (spec->running || spec->verdict == 1);
}

void speculate_poll(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr || !spec->running || !__atomic_load_n(&spec->thread.finished, __ATOMIC_ACQUIRE)) return;
  // A verdict that does not stand stops the decode at once; one that stands
  // waits for the CRCs of the pieces still to come.
  join_check(file);
  if (spec->verdict != 1) std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
}

void speculate_settle(struct file *file) {
  struct speculation *spec = file->spec;
  // No thread: none was started (a salvaged stream), or its outcome is kept.
  if (spec == nullptr || spec->kept || (!spec->running && spec->verdict == 0)) return;
  if (spec->running) join_check(file);
  if (spec->verdict != 1 || spec->held.failed || spec->pieces_matched != spec->piece_count)
    std::longjmp(file->jmpbuf, SPECULATE_DROPPED);
  apply(file);
}

int speculate_end(struct file *file) {
  struct speculation *spec = file->spec;
  if (spec == nullptr) return 1;
  if (spec->running) join_check(file);
  // A stop cut the read short: the pieces not handed over have their CRCs
  // checked here, as the pre-pass would have.
  const bool stands = !spec->dropped && !spec->held.failed && (spec->verdict == 1 || spec->verdict == 0) &&
                      skimmed_pieces_match(file, spec->pieces_matched);
  if (stands && spec->verdict == 1) apply(file);
  else if (stands) let_out(file);
  else return drop(file) ? 0 : 1;
  return 1;
}

} // namespace chunkmend
