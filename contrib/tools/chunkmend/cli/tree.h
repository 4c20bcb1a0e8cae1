// Folders named with --recursive: the PNG files below them.
#ifndef CHUNKMEND_CLI_TREE_H
#define CHUNKMEND_CLI_TREE_H

#include <dirent.h>

#include <cstdint>
#include <string>

namespace chunkmend {

// True when `name` ends in ".png", in any case.
[[nodiscard]] bool png_name(const std::string &name);

// Called with each file found, in order; the name may be moved from.
using png_file_found = void (*)(void *context, std::string &name);
// Called with a folder that cannot be read, after its message, and the
// error number of the failure.
using png_folder_failed = void (*)(void *context, const std::string &folder, int err);

// Hands `found` every regular file below `folder` whose name ends in ".png"
// in any case (a symbolic link counts when it leads to a regular file), each
// named `folder` joined by one '/' with its path below it, in byte order of
// those names, each as soon as the folders before it have been read, so that
// a caller can start on the first files while the walk goes on. Symbolic
// links to folders are not followed. A folder that cannot be opened is
// reported on standard error ("<folder>: <reason>") in its place and
// skipped; one whose reading fails part way is reported so too, and the
// entries read before the failure are kept. Returns FILE_ERROR when either
// happened, else 0. A folder that cannot be opened is also handed to
// `failed` when that is not null. `next_entry` is readdir(3); a test may
// fail it.
[[nodiscard]] std::int32_t find_png_files(const std::string &folder, png_file_found found, void *context,
                                          png_folder_failed failed = nullptr,
                                          struct dirent *(*next_entry)(DIR *) = readdir);

// Creates the folders on the way to `path` that do not exist yet, with mode
// 0777 less the umask. Returns 0, with *made the first folder it created
// (empty: none), or the system's error number with *failed the folder that
// could not be made; prints nothing.
[[nodiscard]] int make_parent_folders(const char *path, std::string *made, std::string *failed);
// Removes the folders on the way to `path`, from its own up to and including
// `made`, while they are empty.
void remove_made_folders(const char *path, const std::string &made);

} // namespace chunkmend

#endif
