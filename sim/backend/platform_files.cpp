// SPDX-License-Identifier: Apache-2.0
#include "platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform.h"

extern "C" {

// The path is taken under the board's root; when under_root finds none, -1 returns with the errno
// it set and nothing is opened.
int plat_open_file(const char *path, int flags, mode_t mode) {
    std::optional<std::string> file = boardsim::under_root(path);
    return file ? open(file->c_str(), flags, mode) : -1;
}

// Likewise for directories: made under the root, or -1.
int plat_make_dir(const char *path, mode_t mode) {
    std::optional<std::string> dir = boardsim::under_root(path);
    return dir ? mkdir(dir->c_str(), mode) : -1;
}
}
