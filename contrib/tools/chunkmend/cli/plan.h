// The plan of a run: the items the command line named (cli/parse.h) become
// the files to run, each with its settings and its composed output name,
// before or while the files run.
#ifndef CHUNKMEND_CLI_PLAN_H
#define CHUNKMEND_CLI_PLAN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/parse.h"
#include "run/global.h"

namespace chunkmend {

// One file argument, with its output name (null: nothing is written) and the
// settings in force where it was named. A refused file is not read; it keeps
// its place only for its result line.
struct file_plan {
  const char *file_name;
  const char *out_name;
  std::int32_t refused; // its status when not read: WRITE_ERROR (output name too long),
                        // FILE_ERROR (a pipe named again); 0 when it is read
  int out_refused;  // the output would replace another input: checked without one
  int make_folders; // the output name came from --prefix=: create its folders
  struct file_settings settings;
};
static_assert(std::is_trivially_copyable_v<file_plan>, "copied with the plan");

// A file argument as named, with what applies to it there. Items become
// files (a folder with --recursive the files below it) only once every
// argument has been read.
struct plan_item {
  const char *arg;    // the file argument, or the name of the list (--files-from=)
  std::FILE *list;    // --files-from=: the list, open; its names are the item's files, else null
  int null_names;     // the list's names end with NUL
  const char *out;    // --out= named since the file argument before, or null
  struct file_settings settings;
};
static_assert(std::is_trivially_copyable_v<plan_item>, "copied with the plan");

// The whole command line, checked before any file is read: the file
// arguments, then the files in order and the composed output names they
// point to.
struct run_plan {
  std::vector<plan_item> items;
  std::vector<file_plan> files;
  std::deque<std::string> names; // a deque: pointers into it stay valid as it grows
  // Inputs that can be read only once (a pipe, a socket, a terminal or
  // other character device), by device and inode: the file that reads each.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> read_once;
  // After PLAN_USAGE: the argument refused, as written, and what it needs.
  std::string mistake_arg;
  std::string mistake;
};

// Composes the output name of file argument `name` into state->name, from
// the pending --out= or else global->settings' prefix and suffix.
// Returns 1 with *out set (null for none), or 0 when the name is too long:
// the message is then printed and WRITE_ERROR is in the run status.
[[nodiscard]] int compose_out_name(struct global *global, struct arg_state *state,
                                   const char *name, const char **out);

// True when some item's files get an output name.
[[nodiscard]] bool plan_writes(const struct run_plan *plan);

// Called after each file is planned, with its index in plan->files.
using file_planned = void (*)(void *context, const struct run_plan *plan, std::size_t index);

// Plans the items' files in order, each with the settings and names of its
// item; with --recursive a folder stands for its PNG files (a folder that
// cannot be read is reported and sets FILE_ERROR), handed on as the walk
// finds them; a list's names are read, handed on and closed in turn (empty
// names are passed over; a read error is reported and sets FILE_ERROR). A
// name too long is reported, sets WRITE_ERROR and plans the
// file refused; so is, with FILE_ERROR, an input named on the command line
// that can be read only once (a pipe, a socket, a character device) when it
// was named before: "<program>: <file>: the same pipe or device as
// <earlier>, which can be read only once; not read". `planned` (when not
// null) is called after each file.
void plan_files(struct global *global, struct arg_state *state, struct run_plan *plan, file_planned planned,
                void *context);

} // namespace chunkmend

#endif
