// SPDX-License-Identifier: Apache-2.0
// A file that readers take whole, such as the node exporter's textfile or a
// picture: the new contents go to a temporary file in the same directory,
// which is then renamed over the file, so that a reader sees the previous
// contents or the new ones, never part of them, and a failed write (a full
// disk) leaves the previous file as it was.
#ifndef COMMON_ATOMIC_FILE_H
#define COMMON_ATOMIC_FILE_H

#include <sys/types.h>

#include <string>
#include <string_view>

namespace atomic_file {

// As open(2) makes a file: 0666 less the umask for a new file; a file
// replaced keeps its permissions.
inline constexpr mode_t MODE_AS_OPEN = static_cast<mode_t>(-1);

// The most symbolic links followed from the name given, as the kernel's
// limit for a path.
inline constexpr int MAX_LINKS = 40;

// Replaces the file path names with text, the new file having exactly mode
// (the umask does not apply), or MODE_AS_OPEN.
//
// A symbolic link is followed to the file it names, which is replaced, the
// link kept, when the link belongs to the caller or to root (as the kernel's
// protected_symlinks has it: a link another user planted in a shared
// directory never redirects the write) and leads to a regular file or to a
// new one.
//
// The temporary file is ".NAME.XXXXXX" beside that file, so that a collector
// that reads "*.prom" never takes it; a NAME too long for that is cut, the
// temporary name staying within NAME_MAX.
//
// Returns "" when done, otherwise why not: "not a file name" (empty or
// ending in '/'), "not a regular file" (a directory, a device, a FIFO),
// "it links to TARGET, which is not a regular file", "it is a symbolic link
// of user UID, not followed", or the system's reason ("No such file or
// directory", "No space left on device", "File too large"); path and what it
// names are then as they were and no temporary file is left.
//
// Every signal that could end the program (Ctrl-C, a termination request,
// SIGPIPE, SIGUSR1, SIGALRM, SIGXFSZ...) is held until the temporary file
// has been renamed or removed, then takes effect. SIGXFSZ raised by the
// write itself (the file size limit) is not: the write's failure is the
// answer ("File too large").
std::string replace(const std::string &path, std::string_view text, mode_t mode);

// The temporary file's name beside the file named name (no directory), for
// random the six characters that make it unique.
std::string temporary_name(std::string_view name, std::string_view random);

}  // namespace atomic_file

#endif
