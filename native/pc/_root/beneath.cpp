#include "beneath.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

// The release wheels are built against glibc 2.17, whose headers know
// neither the call nor its arguments; the numbers are the same on every
// architecture (the unified table of Linux 5.1 and later).
#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace varnhold::root {

namespace {

struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};

// RESOLVE_NO_XDEV (0x01) is left out: a file system mounted beneath the
// folder is part of it.
constexpr std::uint64_t resolve_no_magiclinks = 0x02, resolve_no_symlinks = 0x04, resolve_beneath = 0x08;
constexpr long proc_super_magic = 0x9fa0;
// The kernel's own bound on the links one name may pass through.
constexpr int max_links = 40;
// How often openat2 is asked again when a rename elsewhere made it give up
// on a '..' (EAGAIN), before the walk answers instead.
constexpr int openat2_tries = 3;
// How often the walk opens an entry again that changed from a link to
// something else between its open and the read of the link.
constexpr int max_changes = 8;

// -1: not asked yet; 0: walk; 1: openat2.
std::atomic<int> one_step{-1};
std::atomic<bool> walk_forced{false};

bool openat2_works() noexcept {
    int known = one_step.load(std::memory_order_relaxed);
    if (known < 0) {
        // A kernel before 5.6 answers ENOSYS; a seccomp filter that does not
        // know the call often answers EPERM or ENOSYS. Either way, walk.
        OpenHow how{O_PATH | O_CLOEXEC, 0, resolve_beneath};
        const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
        known = fd >= 0 ? 1 : 0;
        if (fd >= 0) close(static_cast<int>(fd));
        one_step.store(known, std::memory_order_relaxed);
    }
    return known == 1 && !walk_forced.load(std::memory_order_relaxed);
}

int fail(int &error, int value) noexcept {
    error = value;
    return -1;
}

// The names of a text, last first, so that the next one is at the back;
// a final '/' is a final ".", which makes the entry before it a folder
// that is entered, link or not.
void push_names(std::vector<std::string> &pending, std::string_view text) {
    if (!text.empty() && text.back() == '/') pending.emplace_back(".");
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

int read_link(int folder, const char *name, std::string &target) noexcept {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t size = readlinkat(folder, name, buffer.data(), buffer.size());
        if (size < 0) return errno;
        if (static_cast<std::size_t>(size) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(size));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A link of /proc that names an open file, a process's root or working
// folder, a namespace ...: the kernel jumps to what it names, whatever its
// text says. Their texts are absolute or hold a ':' ("pipe:[12]").
bool is_magic(int folder, const std::string &target) noexcept {
    struct statfs system{};
    return target.find(':') != std::string::npos && fstatfs(folder, &system) == 0 &&
           static_cast<long>(system.f_type) == proc_super_magic;
}

// The folders entered from the held one down; the held one is not closed.
class Folders {
public:
    explicit Folders(int held) noexcept : held_(held) {}
    ~Folders() {
        for (const int fd : entered_) close(fd);
    }
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;

    int top() const noexcept { return entered_.empty() ? held_ : entered_.back(); }
    bool at_the_top() const noexcept { return entered_.empty(); }
    void enter(int fd) { entered_.push_back(fd); }
    void leave() noexcept {
        close(entered_.back());
        entered_.pop_back();
    }

private:
    int held_;
    std::vector<int> entered_;
};

// The walk: each entry opened with O_NOFOLLOW from the folder above it,
// each link read and its names put in its place, each '..' taken back to
// the folder entered before, and the held folder never left.
int walk(int held, std::string_view name, int flags, mode_t mode, Last last, int &error) noexcept {
    try {
        if (name.empty()) return fail(error, ENOENT);
        if (name.front() == '/') return fail(error, leads_out);
        std::vector<std::string> pending;
        push_names(pending, name);
        Folders folders(held);
        int links = 0, changed = 0;
        // A name of only '/'s and "."s names the folder itself.
        if (pending.empty()) pending.emplace_back(".");
        while (!pending.empty()) {
            const std::string entry = std::move(pending.back());
            pending.pop_back();
            const bool final = pending.empty();
            const bool dots = entry == "." || entry == "..";
            if (entry == "..") {
                if (folders.at_the_top()) return fail(error, leads_out);
                folders.leave();
            }
            if (dots) {
                if (!final) continue;
                const int fd = openat(folders.top(), ".", flags | O_CLOEXEC, mode);
                return fd >= 0 ? fd : fail(error, errno);
            }
            if (!final) {
                const int fd = openat(folders.top(), entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    folders.enter(fd);
                    continue;
                }
                if (errno != ENOTDIR && errno != ELOOP) return fail(error, errno);
            } else {
                const int fd = openat(folders.top(), entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
                if (fd >= 0) {
                    // O_PATH | O_NOFOLLOW opens a link itself.
                    struct stat found{};
                    if ((flags & O_PATH) == 0 || last == Last::keep) return fd;
                    if (fstat(fd, &found) != 0) {
                        const int failed = errno;
                        close(fd);
                        return fail(error, failed);
                    }
                    if (!S_ISLNK(found.st_mode)) return fd;
                    close(fd);
                    errno = ELOOP;
                } else if (errno != ELOOP && errno != ENOTDIR) {
                    return fail(error, errno);
                }
            }
            // Not opened: a link, or not a folder where one is needed.
            const int refused = errno;
            std::string target;
            const int read = read_link(folders.top(), entry.c_str(), target);
            if (read == EINVAL) {
                // Not a link now: either never one, or one swapped back for
                // what it replaced since it was opened; that entry is tried
                // again, a few times.
                if (++changed <= max_changes) {
                    pending.push_back(entry);
                    continue;
                }
                return fail(error, final ? refused : ENOTDIR);
            }
            if (read != 0) return fail(error, read);
            if (last == Last::no_links) return fail(error, ELOOP);
            // O_NOFOLLOW's own answer for a last link that is not opened itself.
            if (final && last == Last::keep) return fail(error, refused);
            if (++links > max_links) return fail(error, ELOOP);
            if (target.empty()) return fail(error, ENOENT);
            if (target.front() == '/' || is_magic(folders.top(), target)) return fail(error, leads_out);
            push_names(pending, target);
            if (pending.empty()) pending.emplace_back(".");
        }
        return fail(error, ENOENT);
    } catch (...) {
        return fail(error, ENOMEM);
    }
}

int one_step_open(int held, std::string_view name, int flags, mode_t mode, Last last, int &error) noexcept {
    try {
        const std::string text(name);
        OpenHow how{static_cast<std::uint64_t>(flags | O_CLOEXEC | (last == Last::keep ? O_NOFOLLOW : 0)),
                    (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<std::uint64_t>(mode) : 0,
                    resolve_beneath | resolve_no_magiclinks | (last == Last::no_links ? resolve_no_symlinks : 0)};
        for (int tries = 0; tries < openat2_tries; ++tries) {
            const long fd = syscall(SYS_openat2, held, text.c_str(), &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            switch (errno) {
                case EAGAIN:
                case EINTR:
                    continue;
                case EXDEV:
                    return fail(error, leads_out);
                case ELOOP:
                    // A loop, a magic link, a link where none may be: the
                    // walk tells which, and answers as the kernel would.
                    return walk(held, name, flags, mode, last, error);
                default:
                    return fail(error, errno);
            }
        }
        return walk(held, name, flags, mode, last, error);
    } catch (...) {
        return fail(error, ENOMEM);
    }
}

}  // namespace

bool resolves_in_one_step() noexcept { return openat2_works(); }

void force_walk(bool walk) noexcept { walk_forced.store(walk, std::memory_order_relaxed); }

int open_beneath(int folder, std::string_view name, int flags, mode_t mode, Last last, int &error) noexcept {
    if (name.empty()) return fail(error, ENOENT);
    if (name.front() == '/') return fail(error, leads_out);
    // The kernel creates nothing named with a final '/', and says so before
    // it looks anything up.
    if ((flags & O_CREAT) != 0 && name.back() == '/') return fail(error, EISDIR);
    if (openat2_works()) return one_step_open(folder, name, flags, mode, last, error);
    return walk(folder, name, flags, mode, last, error);
}

int open_parent(int folder, std::string_view name, std::string &last, int &error) noexcept {
    try {
        if (name.empty()) return fail(error, ENOENT);
        if (name.front() == '/') return fail(error, leads_out);
        std::size_t end = name.size();
        while (end > 0 && name[end - 1] == '/') --end;
        const std::size_t slash = name.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view entry = name.substr(start, end - start);
        if (entry == "." || entry == "..") {
            last = ".";
            return open_beneath(folder, name, O_PATH | O_DIRECTORY, 0, Last::follow, error);
        }
        last.assign(name.substr(start));
        if (slash == std::string_view::npos) return folder;
        return open_beneath(folder, name.substr(0, start), O_PATH | O_DIRECTORY, 0, Last::follow, error);
    } catch (...) {
        return fail(error, ENOMEM);
    }
}

int open_folder(const char *path, int &error) noexcept {
    const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : fail(error, errno);
}

}  // namespace varnhold::root
