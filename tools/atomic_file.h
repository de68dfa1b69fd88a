// SPDX-License-Identifier: Apache-2.0
// A file that readers take whole, such as the node exporter's textfile: the
// new contents go to a temporary file in the same directory, which is then
// renamed over the file, so that a reader sees the previous contents or the
// new ones, never part of them.
#ifndef TOOLS_ATOMIC_FILE_H
#define TOOLS_ATOMIC_FILE_H

#include <sys/types.h>

#include <string>
#include <string_view>

namespace atomic_file {

// Replaces path with text, the new file having exactly mode (the umask does not apply). The
// temporary file is named ".NAME.XXXXXX" beside it, so that a collector that
// reads "*.prom" never takes it. Returns "" when done, otherwise why not
// ("not a regular file" when path is something else, such as a device or a
// directory; or the system's reason); path is then as it was and no
// temporary file is left. Interrupting signals are held until it is done.
std::string replace(const std::string &path, std::string_view text, mode_t mode);

}  // namespace atomic_file

#endif
