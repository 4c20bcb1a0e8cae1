#include "cli/overlap.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "report/report.h"
#include "settings/global.h"

namespace chunkmend {

namespace {

using file_key = std::pair<dev_t, ino_t>;

file_key key_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// The folder resolved, then the last component as written: the entry a
// rename onto `name` would replace. Empty when the folder cannot be resolved.
std::string entry_path(const char *name) {
  const char *slash = std::strrchr(name, '/');
  std::string folder = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return std::string();
  std::string path = resolved;
  if (path != "/") path += '/';
  return path + (slash == nullptr ? name : slash + 1);
}

// The first two inputs with one key: enough to find one other than a given
// file, however often the same input is named.
struct two_inputs {
  std::size_t first = 0, second = 0;
  int count = 0;
  void add(std::size_t i) {
    if (count == 0) first = i;
    else if (count == 1) second = i;
    if (count < 2) ++count;
  }
};

struct input_index {
  std::map<file_key, two_inputs> by_file;  // what is read (links followed)
  std::map<file_key, two_inputs> by_entry; // the entry itself (a link is its own)
  std::map<std::string, two_inputs> by_path;
};

// An input other than `self` with `key`, or null.
template <typename Map, typename Key>
const std::size_t *other(const Map &map, const Key &key, std::size_t self) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  const two_inputs &t = it->second;
  if (t.count >= 1 && t.first != self) return &t.first;
  if (t.count >= 2 && t.second != self) return &t.second;
  return nullptr;
}

} // namespace

void refuse_outputs_over_inputs(struct global *global, const char *program, struct run_plan *plan) {
  std::vector<file_plan> &files = plan->files;
  bool any_output = false;
  for (const file_plan &f : files) any_output = any_output || f.out_name != nullptr;
  if (!any_output) return;
  input_index inputs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st;
    if (stat(files[i].file_name, &st) == 0) inputs.by_file[key_of(st)].add(i);
    if (lstat(files[i].file_name, &st) == 0) {
      inputs.by_entry[key_of(st)].add(i);
    } else {
      // Only an input that is not there can share a path with an output that
      // is not there either; the others are found by device and inode.
      std::string path = entry_path(files[i].file_name);
      if (!path.empty()) inputs.by_path[path].add(i);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct file_plan &f = files[i];
    if (f.out_name == nullptr) continue;
    struct stat to, entry, from;
    // In place: the output leads to this file's own input.
    if (stat(f.file_name, &from) == 0 && stat(f.out_name, &to) == 0 && key_of(to) == key_of(from)) continue;
    const std::size_t *j = nullptr;
    if (lstat(f.out_name, &entry) == 0) {
      // Devices and pipes are written, not replaced: nothing is destroyed.
      bool replaced = S_ISREG(entry.st_mode) ||
                      (S_ISLNK(entry.st_mode) && (stat(f.out_name, &to) != 0 || S_ISREG(to.st_mode)));
      if (!replaced) continue;
      j = other(inputs.by_file, key_of(entry), i);
      if (j == nullptr) j = other(inputs.by_entry, key_of(entry), i);
    } else if (!inputs.by_path.empty()) {
      std::string path = entry_path(f.out_name);
      if (!path.empty()) j = other(inputs.by_path, path, i);
    }
    if (j == nullptr) continue;
    struct message_line line;
    std::FILE *s = message_line_open(&line);
    std::fprintf(s, "%s: ", program);
    emit_name(f.file_name, s);
    std::fputs(": output ", s);
    emit_name(f.out_name, s);
    std::fputs(" would replace the input ", s);
    emit_name(files[*j].file_name, s);
    std::fputs("; not written\n", s);
    message_line_close(&line);
    global->status_code |= WRITE_ERROR;
    f.out_name = nullptr;
    f.out_refused = 1;
    f.make_folders = 0;
  }
}

} // namespace chunkmend
