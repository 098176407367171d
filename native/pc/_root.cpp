// The module _root: a held folder, and every act on a name beneath it
// resolved by the system against that folder (see _root/beneath.hpp).
// varnhold.pc.Root is the public class over it.
#include <pybind11/pybind11.h>

#include "../common/dispatch.hpp"
#include "../common/exceptions.hpp"
#include "../common/instances.hpp"
#include "../common/module.hpp"
#include "../common/recursion.hpp"
#include "../common/ref.hpp"

#if defined(__linux__)
#include "_root/beneath.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif
#endif

namespace py = pybind11;

#if defined(__linux__)
namespace varnhold::root {

namespace {

// ---------------------------------------------------------------------------
// Names and errors

// A name as the system gets it: os.fspath of what the caller gave, a str
// encoded as os.fsencode encodes it. `given` is what messages name.
struct Name {
    ref given;
    ref bytes;
    const char *text = nullptr;
    std::string_view view;
};

Name name_of(PyObject *object) {
    Name name;
    if (PyUnicode_Check(object) || PyBytes_Check(object)) {
        name.given = ref::borrow(object);
    } else {
        // An __fspath__ may act in the same folder again: a level of recursion.
        name.given = calling_python([&] {
            const CallbackLevel level(" while reading a name");
            return ref::steal(PyOS_FSPath(object));
        });
    }
    name.bytes = PyUnicode_Check(name.given.get()) ? ref::steal(PyUnicode_EncodeFSDefault(name.given.get()))
                                                   : ref::borrow(name.given.get());
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(name.bytes.get(), &data, &size) != 0) throw py::error_already_set();
    name.text = data;
    name.view = std::string_view(data, static_cast<std::size_t>(size));
    if (name.view.find('\0') != std::string_view::npos) throw py::value_error("embedded null byte");
    return name;
}

// The error of a failed act on `name` (and `other`): an escape is
// PermissionError, anything else the OSError that errno makes, both
// naming the names as the caller gave them.
[[noreturn]] void raise_error(int error, const Name &name, const Name *other = nullptr) {
    if (error == leads_out) {
        const ref value = ref::steal(
            PyObject_CallFunction(PyExc_PermissionError, "isO", EACCES, "Leads out of the folder", name.given.get()));
        PyErr_SetObject(PyExc_PermissionError, value.get());
    } else {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, name.given.get(),
                                              other != nullptr ? other->given.get() : nullptr);
    }
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// The system calls, without the interpreter lock

// Runs `act`, which makes no Python call and throws nothing, with the
// interpreter lock given up, as os's own calls do: a blocking open (a fifo)
// or a slow file system stops no other thread. A thread that the exiting
// interpreter ends as it takes the lock back unwinds from here; nothing on
// its way holds a Python reference it would release.
template <typename Act>
auto without_the_lock(Act &&act) {
    PyThreadState *state = PyEval_SaveThread();
    auto result = act();
    PyEval_RestoreThread(state);
    return result;
}

// A descriptor that is closed with its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// The folder that holds a name's last entry, closed with its scope unless
// it is the held folder itself.
struct Parent {
    int fd;
    int held;
    std::string last;
    ~Parent() {
        if (fd >= 0 && fd != held) close(fd);
    }
};

struct Opened {
    int fd;
    int error;
};

Opened open_in(int folder, const Name &name, int flags, mode_t mode, Last last) {
    return without_the_lock([&]() noexcept {
        Opened opened{-1, 0};
        opened.fd = open_beneath(folder, name.view, flags, mode, last, opened.error);
        return opened;
    });
}

// Opens the folder of the last entry and runs `act(fd, last)` on it, which
// answers 0 or -1 with errno, as the *at calls do; the error, if any.
template <typename Act>
int in_parent(int folder, const Name &name, Act &&act) {
    return without_the_lock([&]() noexcept {
        int error = 0;
        try {
            Parent parent{-1, folder, {}};
            parent.fd = open_parent(folder, name.view, parent.last, error);
            if (parent.fd < 0) return error;
            return act(parent.fd, parent.last.c_str()) == 0 ? 0 : errno;
        } catch (...) {
            return ENOMEM;
        }
    });
}

// chmod of what an O_PATH descriptor names: fchmodat2 where the kernel has
// it (6.6), else through the descriptor's /proc link, which names the very
// object it was opened on.
int chmod_opened(int fd, mode_t mode) noexcept {
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return chmod(proc.c_str(), mode) == 0 ? 0 : errno;
}

int touch_opened(int fd) noexcept {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return utimensat(AT_FDCWD, proc.c_str(), nullptr, 0) == 0 ? 0 : errno;
}

ref os_function(const char *name) {
    static PyObject *const os_name = intern("os");
    const ref os = ref::steal(PyImport_Import(os_name));
    return getattr(os.get(), intern(name));
}

// os.stat_result of a status, as os.stat makes it on Linux (CPython 3.12's
// posixmodule): the ten items, then the float times, the times in
// nanoseconds, st_blksize, st_blocks and st_rdev.
ref time_in_nanoseconds(const struct timespec &time) {
    long long total = 0;
    if (!__builtin_mul_overflow(static_cast<long long>(time.tv_sec), 1000000000LL, &total) &&
        !__builtin_add_overflow(total, static_cast<long long>(time.tv_nsec), &total)) {
        return ref::steal(PyLong_FromLongLong(total));
    }
    const ref seconds = ref::steal(PyLong_FromLongLong(static_cast<long long>(time.tv_sec)));
    const ref billion = ref::steal(PyLong_FromLong(1000000000L));
    const ref whole = ref::steal(PyNumber_Multiply(seconds.get(), billion.get()));
    const ref part = ref::steal(PyLong_FromLong(time.tv_nsec));
    return ref::steal(PyNumber_Add(whole.get(), part.get()));
}

ref stat_result_of(const struct stat &status) {
    static PyObject *const type = os_function("stat_result").release();
    const ref items = ref::steal(PyTuple_New(19));
    PyObject *tuple = items.get();
    const auto put = [tuple](Py_ssize_t at, ref item) { PyTuple_SET_ITEM(tuple, at, item.release()); };
    put(0, ref::steal(PyLong_FromLong(static_cast<long>(status.st_mode))));
    put(1, ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(status.st_ino))));
    put(2, ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(status.st_dev))));
    put(3, ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(status.st_nlink))));
    // os keeps (uid_t)-1 as -1.
    put(4, ref::steal(status.st_uid == static_cast<uid_t>(-1) ? PyLong_FromLong(-1)
                                                              : PyLong_FromUnsignedLong(status.st_uid)));
    put(5, ref::steal(status.st_gid == static_cast<gid_t>(-1) ? PyLong_FromLong(-1)
                                                              : PyLong_FromUnsignedLong(status.st_gid)));
    put(6, ref::steal(PyLong_FromLongLong(static_cast<long long>(status.st_size))));
    const struct timespec *times[] = {&status.st_atim, &status.st_mtim, &status.st_ctim};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        put(7 + i, ref::steal(PyLong_FromLongLong(static_cast<long long>(times[i]->tv_sec))));
        put(10 + i, ref::steal(PyFloat_FromDouble(static_cast<double>(times[i]->tv_sec) +
                                                  static_cast<double>(times[i]->tv_nsec) * 1e-9)));
        put(13 + i, time_in_nanoseconds(*times[i]));
    }
    put(16, ref::steal(PyLong_FromLong(static_cast<long>(status.st_blksize))));
    put(17, ref::steal(PyLong_FromLong(static_cast<long>(status.st_blocks))));
    put(18, ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(status.st_rdev))));
    return calling_python([&] { return call(type, tuple); });
}

// The status of what `name` names beneath `folder`: 0, or the error. A
// name without a '/' that is no "." or ".." names an entry of the folder
// itself and nothing else, and is asked in one call; only a link found
// there that is to be followed needs the resolution.
int status_beneath(int folder, const Name &name, bool follow, struct stat &status) noexcept {
    if (!name.view.empty() && name.view.find('/') == std::string_view::npos && name.view != "." && name.view != "..") {
        if (fstatat(folder, name.text, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!follow || !S_ISLNK(status.st_mode)) return 0;
    }
    int error = 0;
    const int fd = open_beneath(folder, name.view, O_PATH, 0, follow ? Last::follow : Last::keep, error);
    if (fd < 0) return error;
    const int result = fstat(fd, &status) == 0 ? 0 : errno;
    close(fd);
    return result;
}

bool is_missing(int error) noexcept { return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EBADF; }

// ---------------------------------------------------------------------------
// The held folder

// Held by descriptor, not by text: a folder renamed or replaced while it is
// held is still the one acted in. Shared by threads: a close while another
// thread is inside an act (without the interpreter lock) only marks the
// folder closed, and the last act out closes the descriptor, so that no
// act ever reaches a descriptor number the process has since reused.
class _Folder {
public:
    // The folder `path`, or the folder `path` beneath `within`, another
    // held folder. (Made from Python either way: an instance that C++ code
    // hands to pybind11 is allocated without a check.)
    _Folder(py::handle path, py::handle within) {
        if (within.is_none()) {
            const Name name = name_of(path.ptr());
            int error = 0;
            fd_ = without_the_lock([&]() noexcept { return varnhold::root::open_folder(name.text, error); });
            if (fd_ < 0) raise_error(error, name);
            return;
        }
        _Folder &outer = py::cast<_Folder &>(within);
        const Use use(outer);
        const Name name = name_of(path.ptr());
        const Opened opened = open_in(use.fd(), name, O_PATH | O_DIRECTORY, 0, Last::follow);
        if (opened.fd < 0) raise_error(opened.error, name);
        fd_ = opened.fd;
    }
    ~_Folder() {
        if ((state_.load() & closed_bit) == 0) ::close(fd_);
    }
    _Folder(const _Folder &) = delete;
    _Folder &operator=(const _Folder &) = delete;

    void close() {
        const std::uint64_t before = state_.fetch_or(closed_bit);
        if ((before & closed_bit) == 0 && before == 0) ::close(fd_);
    }
    bool closed() const noexcept { return (state_.load() & closed_bit) != 0; }

    // One act in the folder: the descriptor stays open until it ends.
    class Use {
    public:
        explicit Use(_Folder &folder) : folder_(folder) {
            std::uint64_t state = folder.state_.load();
            do {
                if ((state & closed_bit) != 0) throw py::value_error("I/O operation on closed Root");
            } while (!folder.state_.compare_exchange_weak(state, state + one_use));
        }
        ~Use() {
            if (folder_.state_.fetch_sub(one_use) == (closed_bit | one_use)) ::close(folder_.fd_);
        }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        int fd() const noexcept { return folder_.fd_; }

    private:
        _Folder &folder_;
    };

    int open(py::handle name_object, int flags, int mode) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const Opened opened = open_in(use.fd(), name, flags, static_cast<mode_t>(mode), Last::follow);
        if (opened.fd < 0) raise_error(opened.error, name);
        return opened.fd;
    }

    // The flags' O_NOFOLLOW keeps a last link unfollowed; O_DIRECTORY with
    // it never enters a link anywhere in the name (for walks over a tree).
    int open_entry(py::handle name_object, int flags, bool no_links) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const Opened opened = open_in(use.fd(), name, flags & ~O_NOFOLLOW, 0,
                                      no_links                    ? Last::no_links
                                      : (flags & O_NOFOLLOW) != 0 ? Last::keep
                                                                  : Last::follow);
        if (opened.fd < 0) raise_error(opened.error, name);
        return opened.fd;
    }

    py::object stat(py::handle name_object, bool follow) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        struct Answer {
            int error;
            struct stat status;
        };
        const Answer answer = without_the_lock([&]() noexcept {
            Answer found{0, {}};
            found.error = status_beneath(use.fd(), name, follow, found.status);
            return found;
        });
        if (answer.error != 0) raise_error(answer.error, name);
        ref result = stat_result_of(answer.status);
        return py::reinterpret_steal<py::object>(result.release());
    }

    // The file type and permission bits, or 0 where nothing is found (as
    // pathlib's answers take ENOENT, ENOTDIR, ELOOP and EBADF).
    unsigned mode(py::handle name_object, bool follow) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        struct Answer {
            int error;
            mode_t mode;
        };
        const Answer answer = without_the_lock([&]() noexcept {
            struct stat status{};
            Answer found{status_beneath(use.fd(), name, follow, status), 0};
            found.mode = status.st_mode;
            return found;
        });
        if (answer.error != 0 && !is_missing(answer.error)) raise_error(answer.error, name);
        return answer.error != 0 ? 0 : answer.mode;
    }

    py::bytes read_bytes(py::handle name_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        struct Answer {
            int fd;
            int error;
            off_t size;
        };
        const Answer answer = without_the_lock([&]() noexcept {
            Answer opened{-1, 0, 0};
            opened.fd = open_beneath(use.fd(), name.view, O_RDONLY, 0, Last::follow, opened.error);
            struct stat status{};
            if (opened.fd >= 0 && fstat(opened.fd, &status) == 0 && S_ISREG(status.st_mode)) {
                opened.size = status.st_size;
            }
            return opened;
        });
        if (answer.fd < 0) raise_error(answer.error, name);
        const Descriptor descriptor(answer.fd);
        // One more byte than the size, so that the end is seen in one read;
        // a file that grows meanwhile is read on to its end.
        auto capacity = static_cast<Py_ssize_t>(answer.size) + 1;
        if (capacity < 8192 && answer.size == 0) capacity = 8192;
        PyObject *bytes = PyBytes_FromStringAndSize(nullptr, capacity);
        if (bytes == nullptr) throw py::error_already_set();
        Py_ssize_t have = 0;
        for (;;) {
            char *data = PyBytes_AS_STRING(bytes);
            struct Read {
                ssize_t count;
                int error;
            };
            const Read read_now = without_the_lock([&]() noexcept {
                const ssize_t count = ::read(descriptor.get(), data + have, static_cast<std::size_t>(capacity - have));
                return Read{count, count < 0 ? errno : 0};
            });
            if (read_now.count < 0) {
                if (read_now.error == EINTR && PyErr_CheckSignals() == 0) continue;
                Py_DECREF(bytes);
                if (read_now.error == EINTR) throw py::error_already_set();
                raise_error(read_now.error, name);
            }
            if (read_now.count == 0) break;
            have += read_now.count;
            if (have == capacity) {
                capacity *= 2;
                if (_PyBytes_Resize(&bytes, capacity) != 0) throw py::error_already_set();
            }
        }
        if (_PyBytes_Resize(&bytes, have) != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(bytes);
    }

    void write_bytes(py::handle name_object, py::handle data) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        // The data is taken before the file is opened: data of the wrong
        // type leaves the file as it was.
        Py_buffer view{};
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        struct Release {
            Py_buffer &view;
            ~Release() {
                if (interpreter::holds_the_lock()) PyBuffer_Release(&view);
            }
        } release{view};
        const int error = without_the_lock([&]() noexcept {
            int failed = 0;
            const int fd = open_beneath(use.fd(), name.view, O_WRONLY | O_CREAT | O_TRUNC, 0666, Last::follow, failed);
            if (fd < 0) return failed;
            const auto *bytes = static_cast<const char *>(view.buf);
            std::size_t left = static_cast<std::size_t>(view.len);
            while (left > 0) {
                const ssize_t written = ::write(fd, bytes, left);
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) {
                    failed = errno;
                    break;
                }
                bytes += written;
                left -= static_cast<std::size_t>(written);
            }
            if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = errno;
            return failed;
        });
        if (error != 0) raise_error(error, name);
    }

    py::list listdir(py::handle name_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        struct Answer {
            int error = 0;
            std::vector<std::string> names;
        };
        Answer answer = without_the_lock([&]() noexcept {
            Answer found;
            try {
                const int fd = open_beneath(use.fd(), name.view, O_RDONLY | O_DIRECTORY, 0, Last::follow, found.error);
                if (fd < 0) return found;
                DIR *folder = fdopendir(fd);
                if (folder == nullptr) {
                    found.error = errno;
                    ::close(fd);
                    return found;
                }
                errno = 0;
                while (const dirent *entry = readdir(folder)) {
                    const std::string_view entry_name = entry->d_name;
                    if (entry_name != "." && entry_name != "..") found.names.emplace_back(entry_name);
                    errno = 0;
                }
                found.error = errno;
                closedir(folder);
            } catch (...) {
                found.error = ENOMEM;
            }
            return found;
        });
        if (answer.error != 0) raise_error(answer.error, name);
        py::list names(answer.names.size());
        for (std::size_t i = 0; i < answer.names.size(); ++i) {
            PyObject *text = PyUnicode_DecodeFSDefaultAndSize(answer.names[i].data(),
                                                              static_cast<Py_ssize_t>(answer.names[i].size()));
            if (text == nullptr) throw py::error_already_set();
            PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), text);
        }
        return names;
    }

    void chmod(py::handle name_object, int mode, bool follow) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const int error = without_the_lock([&]() noexcept {
            int failed = 0;
            const int fd = open_beneath(use.fd(), name.view, O_PATH, 0, follow ? Last::follow : Last::keep, failed);
            if (fd < 0) return failed;
            struct stat status{};
            if (fstat(fd, &status) != 0) {
                failed = errno;
            } else if (S_ISLNK(status.st_mode)) {
                // Linux keeps no mode of a link's own.
                failed = EOPNOTSUPP;
            } else {
                failed = chmod_opened(fd, static_cast<mode_t>(mode));
            }
            ::close(fd);
            return failed;
        });
        if (error != 0) raise_error(error, name);
    }

    void touch(py::handle name_object, int mode, bool exist_ok) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const int error = without_the_lock([&]() noexcept {
            int failed = 0;
            const int create = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | (exist_ok ? 0 : O_EXCL);
            int fd = open_beneath(use.fd(), name.view, create, static_cast<mode_t>(mode), Last::follow, failed);
            if (fd >= 0) {
                if (exist_ok && futimens(fd, nullptr) != 0) failed = errno;
                ::close(fd);
                return failed;
            }
            // A folder, a file it may not write or a fifo nobody reads
            // still gets its times, as utime() gives them.
            if (!exist_ok || failed == leads_out || failed == ENOENT || failed == ENOTDIR || failed == ELOOP) {
                return failed;
            }
            fd = open_beneath(use.fd(), name.view, O_PATH, 0, Last::follow, failed);
            if (fd < 0) return failed;
            failed = touch_opened(fd);
            ::close(fd);
            return failed;
        });
        if (error != 0) raise_error(error, name);
    }

    void mkdir(py::handle name_object, int mode) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const int error = in_parent(use.fd(), name, [&](int parent, const char *last) noexcept {
            return ::mkdirat(parent, last, static_cast<mode_t>(mode));
        });
        if (error != 0) raise_error(error, name);
    }

    void unlink(py::handle name_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const int error = in_parent(use.fd(), name,
                                    [](int parent, const char *last) noexcept { return ::unlinkat(parent, last, 0); });
        if (error != 0) raise_error(error, name);
    }

    void rmdir(py::handle name_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const int error = in_parent(use.fd(), name, [](int parent, const char *last) noexcept {
            return ::unlinkat(parent, last, AT_REMOVEDIR);
        });
        if (error != 0) raise_error(error, name);
    }

    // Both names beneath the folder; an escape of either is named alone.
    void rename(py::handle source_object, py::handle target_object) {
        const Use use(*this);
        const Name source = name_of(source_object.ptr());
        const Name target = name_of(target_object.ptr());
        struct Answer {
            int error;
            int escaped;  // 0: none, 1: the source, 2: the target
        };
        const Answer answer = without_the_lock([&]() noexcept {
            Answer found{0, 0};
            try {
                Parent from{-1, use.fd(), {}}, to{-1, use.fd(), {}};
                from.fd = open_parent(use.fd(), source.view, from.last, found.error);
                if (from.fd < 0) {
                    found.escaped = found.error == leads_out ? 1 : 0;
                    return found;
                }
                to.fd = open_parent(use.fd(), target.view, to.last, found.error);
                if (to.fd < 0) {
                    found.escaped = found.error == leads_out ? 2 : 0;
                    return found;
                }
                if (::renameat(from.fd, from.last.c_str(), to.fd, to.last.c_str()) != 0) found.error = errno;
            } catch (...) {
                found.error = ENOMEM;
            }
            return found;
        });
        if (answer.escaped == 1) raise_error(leads_out, source);
        if (answer.escaped == 2) raise_error(leads_out, target);
        if (answer.error != 0) raise_error(answer.error, source, &target);
    }

    // The link `name`, holding `target` as it is given: where it leads is
    // judged when it is followed.
    void symlink(py::handle name_object, py::handle target_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        const Name target = name_of(target_object.ptr());
        const int error = in_parent(use.fd(), name, [&](int parent, const char *last) noexcept {
            return ::symlinkat(target.text, parent, last);
        });
        if (error == leads_out) raise_error(error, name);
        if (error != 0) raise_error(error, target, &name);
    }

    py::str readlink(py::handle name_object) {
        const Use use(*this);
        const Name name = name_of(name_object.ptr());
        struct Answer {
            int error = 0;
            std::string text;
        };
        const Answer answer = without_the_lock([&]() noexcept {
            Answer found;
            try {
                const int fd = open_beneath(use.fd(), name.view, O_PATH, 0, Last::keep, found.error);
                if (fd < 0) return found;
                const Descriptor descriptor(fd);
                struct stat status{};
                if (fstat(fd, &status) != 0) {
                    found.error = errno;
                    return found;
                }
                if (!S_ISLNK(status.st_mode)) {
                    found.error = EINVAL;
                    return found;
                }
                std::vector<char> buffer(256);
                for (;;) {
                    const ssize_t size = readlinkat(fd, "", buffer.data(), buffer.size());
                    if (size < 0) {
                        found.error = errno;
                        return found;
                    }
                    if (static_cast<std::size_t>(size) < buffer.size()) {
                        found.text.assign(buffer.data(), static_cast<std::size_t>(size));
                        return found;
                    }
                    buffer.resize(buffer.size() * 2);
                }
            } catch (...) {
                found.error = ENOMEM;
            }
            return found;
        });
        if (answer.error != 0) raise_error(answer.error, name);
        PyObject *text =
            PyUnicode_DecodeFSDefaultAndSize(answer.text.data(), static_cast<Py_ssize_t>(answer.text.size()));
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
    }

private:
    static constexpr std::uint64_t closed_bit = 1, one_use = 2;
    int fd_ = -1;
    // Acts in progress (in steps of one_use) and the closed bit.
    std::atomic<std::uint64_t> state_{0};
};

}  // namespace

}  // namespace varnhold::root
#endif

VARNHOLD_MODULE(_root, m) {
#if defined(__linux__)
    using varnhold::root::_Folder;
    m.attr("supported") = true;
    py::class_<_Folder> folder(m, "_Folder");
    folder.def(py::init<py::handle, py::handle>(), py::arg("path"), py::arg("within") = py::none())
        .def("close", &_Folder::close)
        .def_property_readonly("closed", py::cpp_function(&_Folder::closed, py::is_method(folder)))
        .def("open", &_Folder::open)
        .def("open_entry", &_Folder::open_entry)
        .def("stat", &_Folder::stat)
        .def("mode", &_Folder::mode)
        .def("read_bytes", &_Folder::read_bytes)
        .def("write_bytes", &_Folder::write_bytes)
        .def("listdir", &_Folder::listdir)
        .def("chmod", &_Folder::chmod)
        .def("touch", &_Folder::touch)
        .def("mkdir", &_Folder::mkdir)
        .def("unlink", &_Folder::unlink)
        .def("rmdir", &_Folder::rmdir)
        .def("rename", &_Folder::rename)
        .def("symlink", &_Folder::symlink)
        .def("readlink", &_Folder::readlink);
    m.def("_one_step", &varnhold::root::resolves_in_one_step);
    m.def("_force_walk", &varnhold::root::force_walk);
#else
    // No call here resolves a name beneath a folder as this module must:
    // Root says so rather than give a weaker guarantee.
    m.attr("supported") = false;
#endif
}
