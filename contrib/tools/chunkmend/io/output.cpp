#include "io/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/file.h"
#include "io/interrupt.h"
#include "io/output_name.h"
#include "io/file_report.h"
#include "report/io_messages.h"
#include "run/global.h"

namespace chunkmend {

void (*output_seam)(int point, const struct file *file) = nullptr;

namespace {

std::int32_t open_failed(struct file *file, int err) {
  file->write_errno = err;
  report_output_error(file->out_name, err);
  return WRITE_ERROR;
}

std::int32_t adopt(struct file *file, int fd) {
  file->out = fdopen(fd, "wb");
  if (file->out == nullptr) {
    int err = errno;
    close(fd);
    return open_failed(file, err);
  }
  // The run's buffer, not one from the heap for every file.
  std::setvbuf(file->out, file->global->write_buffer, _IOFBF, sizeof file->global->write_buffer);
  lock_by_caller(file->out);
  return 0;
}

void at_point(const struct file *file, int point) {
  if (output_seam != nullptr) output_seam(point, file);
}

bool same_file(const struct stat *a, const struct stat *b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The input written to as it is read would take its own copy back in.
std::int32_t refuse_input(struct file *file, int fd) {
  close(fd);
  report_output_is_input(file->out_name, file->file_name);
  file->write_errno = 0;
  return WRITE_ERROR;
}

// Writes to `fd` as it is: no temporary file, nothing renamed.
std::int32_t adopt_direct(struct file *file, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return open_failed(file, err);
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return open_failed(file, EISDIR);
  }
  if (S_ISREG(file->in_stat.st_mode) && same_file(&st, &file->in_stat)) return refuse_input(file, fd);
  file->out_kind = OUTPUT_DIRECT;
  return adopt(file, fd);
}

// Opens the name once and checks that what opened is what `expected` saw:
// O_NOFOLLOW when that was no link, so that a link planted meanwhile is
// never followed, and the device and inode either way.
std::int32_t open_direct(struct file *file, const struct stat *expected, bool follow) {
  at_point(file, OUTPUT_POINT_OPEN);
  // Without O_NONBLOCK a FIFO with no reader would wait for one for ever.
  int fd = open(file->out_name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0 && !(errno == ELOOP && !follow)) return open_failed(file, errno);
  struct stat st;
  if (fd < 0 || (fstat(fd, &st) == 0 && !same_file(&st, expected))) {
    if (fd >= 0) close(fd);
    report_output_replaced(file->out_name);
    file->write_errno = 0;
    return WRITE_ERROR;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return adopt_direct(file, fd);
}

// Standard output, or the descriptor a name such as /dev/fd/3 leads to.
// Standard output itself is written through the run's own descriptor, so
// that the copy lands where the shell's redirection put it; any other
// regular file reached this way gets the copy at its end, as one opened
// for appending, so that nothing it holds is lost.
std::int32_t open_descriptor(struct file *file) {
  const int standard = file->global->copy_out_fd >= 0 ? file->global->copy_out_fd : STDOUT_FILENO;
  struct stat by_name, out;
  bool is_stdout = std::strcmp(file->out_name, "-") == 0;
  if (!is_stdout) {
    if (stat(file->out_name, &by_name) != 0) return open_failed(file, errno);
    is_stdout = fstat(standard, &out) == 0 && same_file(&by_name, &out);
  }
  if (is_stdout) {
    int fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return open_failed(file, errno);
    return adopt_direct(file, fd);
  }
  std::int32_t rc = open_direct(file, &by_name, true);
  if (rc == 0 && S_ISREG(by_name.st_mode) && std::fseek(file->out, 0, SEEK_END) != 0) {
    file->write_errno = errno;
    report_output_error(file->out_name, errno);
    std::fclose(file->out);
    file->out = nullptr;
    file->out_kind = OUTPUT_NONE;
    return WRITE_ERROR;
  }
  return rc;
}

// The temporary file goes beside `target`: TARGET.chunkmend-XXXXXX, the
// last component of TARGET cut short when the whole would be too long.
std::int32_t open_temp(struct file *file, mode_t mode) {
  const char *base = std::strrchr(file->target, '/');
  base = base == nullptr ? file->target : base + 1;
  std::size_t dir_len = static_cast<std::size_t>(base - file->target);
  std::size_t base_len = std::strlen(base);
  const std::size_t extra = sizeof TEMP_SUFFIX - 1 + 6;
  if (base_len + extra > NAME_MAX) base_len = NAME_MAX - extra;
  if (dir_len + base_len + extra >= sizeof file->temp_name) return open_failed(file, ENAMETOOLONG);
  std::memcpy(file->temp_name, file->target, dir_len + base_len);
  std::memcpy(file->temp_name + dir_len + base_len, TEMP_SUFFIX, sizeof TEMP_SUFFIX - 1);
  std::memcpy(file->temp_name + dir_len + base_len + sizeof TEMP_SUFFIX - 1, "XXXXXX", 7);

  sigset_t old;
  interrupt_hold(&old);
  int fd = mkostemp(file->temp_name, O_CLOEXEC);
  int err = errno;
  if (fd >= 0) static_cast<void>(interrupt_guard(file->temp_name));
  interrupt_resume(&old);
  if (fd < 0) {
    file->temp_name[0] = '\0';
    return open_failed(file, err);
  }
  // mkstemp's 0600 is kept while the copy is written; the final mode is set
  // here for a new or replaced output, at the end for an in-place repair.
  if (mode != 0600) static_cast<void>(fchmod(fd, mode));
  std::int32_t rc = adopt(file, fd);
  if (rc != 0) {
    unlink(file->temp_name);
    file->temp_name[0] = '\0';
    interrupt_release();
  }
  return rc;
}

// The bytes written equal the input's, so an in-place repair changes nothing.
bool same_bytes(struct file *file, int out_fd) {
  int in_fd = fileno(file->in);
  struct stat in, out;
  if (fstat(in_fd, &in) != 0 || fstat(out_fd, &out) != 0 || in.st_size != out.st_size) return false;
  unsigned char a[16384], b[16384];
  for (off_t at = 0; at < in.st_size;) {
    ssize_t n = pread(in_fd, a, sizeof a, at);
    if (n <= 0 || pread(out_fd, b, static_cast<std::size_t>(n), at) != n ||
        std::memcmp(a, b, static_cast<std::size_t>(n)) != 0)
      return false;
    at += n;
  }
  return true;
}

bool keep_failed(struct file *file, const char *what, int err) {
  report_keep_failed(file->file_name, what, err);
  file->write_errno = err;
  return false;
}

// A list of extended attribute names, NUL-separated; null when there is none.
char *xattr_names(int fd, ssize_t *size) {
  *size = flistxattr(fd, nullptr, 0);
  if (*size <= 0) return nullptr;
  char *names = static_cast<char *>(std::malloc(static_cast<std::size_t>(*size)));
  if (names == nullptr) {
    errno = ENOMEM;
    *size = -1;
    return nullptr;
  }
  *size = flistxattr(fd, names, static_cast<std::size_t>(*size));
  if (*size <= 0) {
    std::free(names);
    return nullptr;
  }
  return names;
}

bool listed(const char *names, ssize_t size, const char *name) {
  for (const char *n = names; n < names + size; n += std::strlen(n) + 1)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// The extended attributes of the input, and only those, POSIX ACLs
// (system.posix_acl_access) among them.
bool keep_xattrs(struct file *file, int in_fd, int out_fd) {
  ssize_t in_size, out_size;
  char *in_names = xattr_names(in_fd, &in_size);
  if (in_size < 0 && errno != ENOTSUP) return keep_failed(file, "extended attributes", errno);
  char *out_names = xattr_names(out_fd, &out_size);
  bool ok = true;
  // Attributes the new file got from its folder (a default ACL) but the
  // input does not have.
  for (const char *n = out_names; ok && out_names != nullptr && n < out_names + out_size; n += std::strlen(n) + 1)
    if ((in_names == nullptr || !listed(in_names, in_size, n)) && fremovexattr(out_fd, n) != 0)
      ok = keep_failed(file, n, errno);
  for (const char *n = in_names; ok && in_names != nullptr && n < in_names + in_size; n += std::strlen(n) + 1) {
    ssize_t len = fgetxattr(in_fd, n, nullptr, 0);
    void *value = len >= 0 ? std::malloc(static_cast<std::size_t>(len) + 1) : nullptr;
    if (value != nullptr) len = fgetxattr(in_fd, n, value, static_cast<std::size_t>(len));
    if (value == nullptr || len < 0 || fsetxattr(out_fd, n, value, static_cast<std::size_t>(len), 0) != 0)
      ok = keep_failed(file, n, value == nullptr && len >= 0 ? ENOMEM : errno);
    std::free(value);
  }
  std::free(in_names);
  std::free(out_names);
  return ok;
}

// Owner and group when the process may set them (else no setuid or setgid
// bit, which would then grant another user's rights), mode, then the
// extended attributes: chown clears capabilities and chmod rewrites an ACL
// mask, so the attributes come last.
bool keep_attributes(struct file *file, int out_fd) {
  const struct stat *in = &file->in_stat;
  mode_t mode = in->st_mode & 07777;
  struct stat now;
  if (fstat(out_fd, &now) != 0) return keep_failed(file, "owner", errno);
  if ((now.st_uid != in->st_uid || now.st_gid != in->st_gid) && fchown(out_fd, in->st_uid, in->st_gid) != 0)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(out_fd, mode) != 0) return keep_failed(file, "mode", errno);
  return keep_xattrs(file, fileno(file->in), out_fd);
}

bool same_times(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// `now` is the input as it was read: the same file, size and modification time.
bool as_read(const struct file *file, const struct stat *now) {
  const struct stat *was = &file->in_stat;
  return same_file(now, was) && now->st_size == was->st_size && same_times(now->st_mtim, was->st_mtim);
}

// The input name still leads to the file that was read, unchanged in size,
// modification and change time, and so does the name about to be replaced.
bool input_unchanged(struct file *file) {
  struct stat by_name, target;
  if (stat(file->file_name, &by_name) != 0 || stat(file->target, &target) != 0) return false;
  return as_read(file, &by_name) && same_file(&target, &file->in_stat) &&
         same_times(by_name.st_ctim, file->in_stat.st_ctim);
}

void drop_temp(struct file *file) {
  unlink(file->temp_name);
  interrupt_release();
  file->temp_name[0] = '\0';
}

// After the rename, the folder entry itself must reach the disk.
std::int32_t sync_folder(struct file *file) {
  at_point(file, OUTPUT_POINT_SYNC);
  char folder[PATH_BUFFER];
  const char *slash = std::strrchr(file->target, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
  } else {
    std::size_t n = slash == file->target ? 1 : static_cast<std::size_t>(slash - file->target);
    std::memcpy(folder, file->target, n);
    folder[n] = '\0';
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // Some filesystems cannot sync a folder and say so with EINVAL.
    if (fsync(fd) != 0 && errno != EINVAL) err = errno;
    close(fd);
  }
  if (err == 0) return 0;
  report_folder_not_synced(file->out_name, folder, err);
  file->write_errno = err;
  return WRITE_ERROR;
}

// The copy takes the input's place in one step with the input as it is
// then, which is checked afterwards: a newer version saved at any moment
// before is either caught by the checks or swapped back. Without the
// exchange (an old kernel, a filesystem that lacks it) a plain rename
// follows the checks, leaving a short window.
std::int32_t replace_input(struct file *file) {
  if (!input_unchanged(file)) {
    report_input_changed(file->file_name);
    drop_temp(file);
    return WRITE_ERROR;
  }
  at_point(file, OUTPUT_POINT_REPLACE);
  int rc = renameat2(AT_FDCWD, file->temp_name, AT_FDCWD, file->target, RENAME_EXCHANGE);
  if (rc != 0 && (errno == ENOSYS || errno == EINVAL || errno == ENOTSUP)) {
    rc = std::rename(file->temp_name, file->target);
    if (rc == 0) {
      interrupt_release();
      file->temp_name[0] = '\0';
      return sync_folder(file);
    }
  }
  if (rc != 0) {
    file->write_errno = errno;
    if (errno == ENOENT) report_input_changed(file->file_name); // removed meanwhile
    else report_output_error(file->out_name, errno);
    drop_temp(file);
    return WRITE_ERROR;
  }
  // The temporary name now holds what was the input.
  struct stat out;
  if (lstat(file->temp_name, &out) != 0 || !as_read(file, &out)) {
    if (renameat2(AT_FDCWD, file->temp_name, AT_FDCWD, file->target, RENAME_EXCHANGE) != 0) {
      // Never removed: it is the newer version.
      report_newer_kept(file->file_name, file->temp_name, errno);
      interrupt_release();
      file->temp_name[0] = '\0';
      return WRITE_ERROR;
    }
    report_input_changed(file->file_name);
    drop_temp(file);
    return WRITE_ERROR;
  }
  drop_temp(file);
  return sync_folder(file);
}

} // namespace

std::int32_t output_open(struct file *file) {
  const char *name = file->out_name;
  file->out_kind = OUTPUT_NONE;
  if (name[0] == '\0') return open_failed(file, ENOENT);
  // Before anything else: such a name is never renamed over, not even when
  // it leads back to the input.
  if (std::strcmp(name, "-") == 0 || output_names_descriptor(name)) return open_descriptor(file);
  struct stat st;
  if (S_ISREG(file->in_stat.st_mode) && stat(name, &st) == 0 && same_file(&st, &file->in_stat)) {
    // Through a symbolic link to the input the copy replaces the input; a
    // hard link's own name gets the copy.
    if (realpath(name, file->target) == nullptr) return open_failed(file, errno);
    file->out_kind = OUTPUT_IN_PLACE;
    return open_temp(file, 0600);
  }
  mode_t mode = 0;
  bool existing = false; // a regular file, whose mode the replacement keeps
  if (lstat(name, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      struct stat to;
      // A link to a device or a pipe is written through; a link to a
      // regular file, or to nothing, is replaced.
      if (stat(name, &to) == 0) {
        if (!S_ISREG(to.st_mode)) return open_direct(file, &to, true);
        existing = true;
        mode = to.st_mode & 0777;
      }
    } else if (!S_ISREG(st.st_mode)) {
      return open_direct(file, &st, false);
    } else {
      existing = true;
      mode = st.st_mode & 0777;
    }
  } else if (errno != ENOENT) {
    return open_failed(file, errno);
  }
  if (!existing) {
    // A new file gets the mode fopen would have given it.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::size_t n = std::strlen(name);
  if (n >= sizeof file->target) return open_failed(file, ENAMETOOLONG);
  std::memcpy(file->target, name, n + 1);
  file->out_kind = OUTPUT_TEMP;
  return open_temp(file, mode);
}

std::int32_t output_end(struct file *file, std::int32_t result) {
  std::FILE *out = file->out;
  if (out == nullptr) return result;
  file->out = nullptr;
  int fd = fileno(out);
  int err = std::ferror(out) || file->out_failed ? (file->write_errno ? file->write_errno : EIO) : 0;
  if (std::fflush(out) != 0 && err == 0) err = errno;
  bool temp = file->out_kind != OUTPUT_DIRECT;
  bool apply = temp && err == 0 && file->complete && (result & (FILE_ERROR | WRITE_ERROR)) == 0;
  bool same = apply && file->out_kind == OUTPUT_IN_PLACE && same_bytes(file, fd);
  bool kept = true;
  if (apply && !same) {
    if (fsync(fd) != 0) err = errno;
    else if (file->out_kind == OUTPUT_IN_PLACE) kept = keep_attributes(file, fd);
  }
  if (std::fclose(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    file->write_errno = err;
    char message[PATH_BUFFER + 32];
    copy_write_message(file->out_name, message, sizeof message);
    emit_error(file, KIND_WRITE, message);
    result |= WRITE_ERROR;
    apply = false;
  }
  if (!kept) {
    result |= WRITE_ERROR;
    apply = false;
  }
  if (!temp) return result;
  if (apply && !same && file->out_kind == OUTPUT_IN_PLACE) return result | replace_input(file);
  if (apply && !same) {
    if (std::rename(file->temp_name, file->target) == 0) {
      interrupt_release();
      file->temp_name[0] = '\0';
      return result | sync_folder(file);
    }
    file->write_errno = errno;
    report_output_error(file->out_name, errno);
    result |= WRITE_ERROR;
  }
  drop_temp(file);
  return result;
}

} // namespace chunkmend
