// Folders named with --recursive: the PNG files below them.
#ifndef CHUNKMEND_CLI_TREE_H
#define CHUNKMEND_CLI_TREE_H

#include <cstdint>
#include <string>
#include <vector>

namespace chunkmend {

// True when `name` ends in ".png", in any case.
[[nodiscard]] bool png_name(const std::string &name);

// Appends to `files` every regular file below `folder` whose name ends in
// ".png" in any case (a symbolic link counts when it leads to a regular
// file), each named `folder` joined by one '/' with its path below it, in
// byte order of those names. Symbolic links to folders are not followed.
// A folder below that cannot be read is reported on standard error and
// skipped; returns FILE_ERROR when that happened, else 0.
[[nodiscard]] std::int32_t find_png_files(const std::string &folder, std::vector<std::string> *files);

// Creates the folders on the way to `path` that do not exist yet, with mode
// 0777 less the umask. Failures are left to the open of `path` to report.
void make_parent_folders(const char *path);

} // namespace chunkmend

#endif
