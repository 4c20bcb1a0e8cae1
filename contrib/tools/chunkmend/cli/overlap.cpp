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

struct input_index {
  std::map<file_key, std::vector<std::size_t>> by_file;  // what is read (links followed)
  std::map<file_key, std::vector<std::size_t>> by_entry; // the entry itself (a link is its own)
  std::map<std::string, std::vector<std::size_t>> by_path;
};

// An input other than `self` among `found`, or null.
template <typename Map, typename Key>
const std::size_t *other(const Map &map, const Key &key, std::size_t self) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  for (const std::size_t &j : it->second)
    if (j != self) return &j;
  return nullptr;
}

} // namespace

void refuse_outputs_over_inputs(struct global *global, const char *program, struct run_plan *plan) {
  std::vector<file_plan> &files = plan->files;
  input_index inputs;
  std::vector<int> read_ok(files.size(), 0);
  std::vector<struct stat> read_stat(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st;
    if (stat(files[i].file_name, &st) == 0) {
      read_ok[i] = 1;
      read_stat[i] = st;
      inputs.by_file[key_of(st)].push_back(i);
    }
    if (lstat(files[i].file_name, &st) == 0) inputs.by_entry[key_of(st)].push_back(i);
    std::string path = entry_path(files[i].file_name);
    if (!path.empty()) inputs.by_path[path].push_back(i);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct file_plan &f = files[i];
    if (f.out_name == nullptr) continue;
    struct stat to, entry;
    // In place: the output leads to this file's own input.
    if (read_ok[i] && stat(f.out_name, &to) == 0 && key_of(to) == key_of(read_stat[i])) continue;
    const std::size_t *j = nullptr;
    if (lstat(f.out_name, &entry) == 0) {
      // Devices and pipes are written, not replaced: nothing is destroyed.
      bool replaced = S_ISREG(entry.st_mode) ||
                      (S_ISLNK(entry.st_mode) && (stat(f.out_name, &to) != 0 || S_ISREG(to.st_mode)));
      if (!replaced) continue;
      j = other(inputs.by_file, key_of(entry), i);
      if (j == nullptr) j = other(inputs.by_entry, key_of(entry), i);
    }
    if (j == nullptr) {
      std::string path = entry_path(f.out_name);
      if (!path.empty()) j = other(inputs.by_path, path, i);
    }
    if (j == nullptr) continue;
    std::fprintf(stderr, "%s: %s: output %s would replace the input %s; not written\n", program, f.file_name,
                 f.out_name, files[*j].file_name);
    global->status_code |= WRITE_ERROR;
    f.out_name = nullptr;
    f.out_refused = 1;
    f.make_folders = 0;
  }
}

} // namespace chunkmend
