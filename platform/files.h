// Files the program and the simulator write or read by name: the checks and
// the temporary file they share.
#pragma once
#include <cstddef>

namespace plat {

// True for a named pipe (mkfifo): opening one waits for its other end, so it
// is refused up front. The pipe of a shell (`/dev/stdin` fed by `|`) is not
// a named one.
bool is_named_pipe(const char* path);

// Follows symbolic links from path, also to a name that does not exist yet
// (a dangling link), and puts the final name in out. A name that is no link
// comes back as it is. False with errno set (ELOOP, ENAMETOOLONG, ...).
bool follow_links(const char* path, char* out, size_t size);

// Creates a new, empty temporary file in the folder of target, under a short
// name (".zot" and six random characters), exclusively: nothing that exists
// at that name, a planted symbolic link included, is opened or followed.
// Mode 0600, close-on-exec. Returns the descriptor and puts the name in
// name_out, or -1 with errno set.
int create_temp_beside(const char* target, char* name_out, size_t size);

}  // namespace plat
