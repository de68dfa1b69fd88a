// SPDX-License-Identifier: Apache-2.0
// The platform file tree on the simulated board: the board's root directory
// (boardsim serve --root) holds it, so a platform file's path is found under
// that root, and the file itself is an ordinary one that the caller opens
// and closes. Both simulated implementations of the boundary (the socket to
// boardsim and the board inside the calling process) serve plat_open_file
// and plat_make_dir this way (platform_files.cpp); each says where the root
// is.
#ifndef SIM_BACKEND_PLATFORM_FILES_H
#define SIM_BACKEND_PLATFORM_FILES_H

#include <optional>
#include <string>

namespace boardsim {

// path under the board's root directory, or nothing (errno set: ENOENT when
// the board has none) when there is none. Defined by each simulated
// implementation of the boundary.
std::optional<std::string> under_root(const char *path);

}  // namespace boardsim

#endif
