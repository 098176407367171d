// Opening a name beneath a held folder, so that no link, '..' or race can
// lead outside it: the system resolves the name in one step (Linux's
// openat2 with RESOLVE_BENEATH) or, where it cannot, the name is walked one
// entry at a time from the folder, never following a link by the system,
// and each link read and resolved against the folder as the kernel would.
// Nothing here touches the interpreter: these run without its lock.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace varnhold::root {

// The error of a name that leads out of the folder; every other failure
// is the errno the system gave.
inline constexpr int leads_out = -1;

// How the last entry of a name is taken when it is a link.
enum class Last {
    follow,    // followed, as open() and stat() do
    keep,      // opened itself (O_PATH | O_NOFOLLOW), as lstat() does
    no_links,  // a link anywhere in the name is ELOOP
};

// The descriptor of `name` beneath `folder`, opened with `flags` (and
// `mode` where they create), or -1 with `error` set. O_CLOEXEC is added.
int open_beneath(int folder, std::string_view name, int flags, mode_t mode, Last last, int &error) noexcept;

// The folder that holds the last entry of `name` and that entry as the
// system takes it for an act on the name itself (unlinkat, mkdirat ...):
// its final '/'s kept, so that the system refuses a link there as it would
// in the plain call, and "." where the name ends in "." or "..", whose
// folder is opened instead. The folder is `folder` itself, not to be
// closed, for a name without a '/'; -1 with `error` set on failure.
int open_parent(int folder, std::string_view name, std::string &last, int &error) noexcept;

// The descriptor of `folder` itself, or -1 with `error` set.
int open_folder(const char *path, int &error) noexcept;

// Whether names are resolved by openat2 (true) or walked (false); the walk
// can be forced, for testing it where the kernel has openat2.
bool resolves_in_one_step() noexcept;
void force_walk(bool walk) noexcept;

}  // namespace varnhold::root
