/*
 * Tells whether an output name ends up at an open descriptor by following its symbolic links by
 * hand, one readlink at a time. At each hop the folder part is resolved and compared with the
 * descriptor folders before the last component is followed, so that /dev/fd/3 is recognised as a
 * descriptor and not as the file behind it. The walk ends at the first match, at a name that is no
 * link, or after 40 hops.
 */
#include "io/output_name.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "io/file.h"

namespace chunkmend {

namespace {

// The folder part of `path` resolved, and its last component.
bool split_resolved(const char *path, char *folder, const char **base) {
  const char *slash = std::strrchr(path, '/');
  char dir[PATH_BUFFER];
  if (slash == nullptr) {
    std::memcpy(dir, ".", 2);
    *base = path;
  } else {
    // For "/x" the slash is the root itself and is kept (n = 1); for "ab/x" n = 2 and the slash is
    // left out.
    std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof dir) return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    *base = slash + 1;
  }
  return realpath(dir, folder) != nullptr;
}

bool all_digits(const char *s, std::size_t n) {
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// /proc/N/fd, /proc/N/task/N/fd (where /proc/self/fd and /dev/fd lead) or
// a /dev/fd of its own.
bool descriptor_folder(const char *folder) {
  if (std::strcmp(folder, "/dev/fd") == 0) return true;
  if (std::strncmp(folder, "/proc/", 6) != 0) return false;
  // `folder` has been through realpath, so "self" is already a number here. "/proc/12/task/15/fd"
  // loses "12", then "/task/" and "15", and leaves "/fd" to match.
  const char *p = folder + 6;
  std::size_t n = std::strcspn(p, "/");
  if (!all_digits(p, n)) return false;
  p += n;
  if (std::strncmp(p, "/task/", 6) == 0) {
    p += 6;
    n = std::strcspn(p, "/");
    if (!all_digits(p, n)) return false;
    p += n;
  }
  return std::strcmp(p, "/fd") == 0;
}

} // namespace

bool output_names_descriptor(const char *name) {
  char path[PATH_BUFFER];
  std::size_t n = std::strlen(name);
  if (n >= sizeof path) return false;
  std::memcpy(path, name, n + 1);
  // Each link on the way counts, as the system follows them.
  for (int hops = 0; hops < 40; ++hops) {
    char folder[PATH_MAX];
    const char *base;
    if (split_resolved(path, folder, &base)) {
      if (descriptor_folder(folder)) return true;
      if (std::strcmp(folder, "/dev") == 0 &&
          (std::strcmp(base, "stdin") == 0 || std::strcmp(base, "stdout") == 0 || std::strcmp(base, "stderr") == 0))
        return true;
    }
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char link[PATH_BUFFER];
    ssize_t got = readlink(path, link, sizeof link - 1);
    if (got <= 0) return false;
    link[got] = '\0';
    if (link[0] == '/') {
      std::memcpy(path, link, static_cast<std::size_t>(got) + 1);
      continue;
    }
    const char *slash = std::strrchr(path, '/');
    // A relative link replaces only the last component: "/a/b" linking to "c/d" keeps 3 characters
    // and becomes "/a/c/d".
    std::size_t keep = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    if (keep + static_cast<std::size_t>(got) >= sizeof path) return false;
    std::memcpy(path + keep, link, static_cast<std::size_t>(got) + 1);
  }
  return false;
}

} // namespace chunkmend
