#include "hex.hpp"

#include "../common/dispatch.hpp"
#include "../common/import.hpp"
#include "../common/module.hpp"
#include "../common/recursion.hpp"
#include "../common/version.hpp"
#include "hex_kernels.hpp"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnhold::hex {

namespace {

// Plain data: what the interpreter's C pickler writes byte for byte as
// dill's pure-Python pickler does, at protocol 4 and 5 (at 0 to 3 dill
// writes sets, frozensets and bytes through a type of its own; a bytearray
// differs below 5), as tests/test_hex.py checks over generated graphs. For
// a cache keyed by encode(arguments), the commonest use, dill's pickler is
// the whole cost: the C pickler is twenty to fifty times faster.
//
// Deeper graphs go to dill, whose pure-Python pickler ends them in a
// RecursionError well before the C pickler would: its answer stays.
constexpr std::size_t kPlainDepth = 100;

// The plain types a graph holds, as bits of kPlainTypes' positions: dill's
// savers of those are the ones that must be its own.
using TypeSet = unsigned;

PyTypeObject *const kPlainTypes[] = {Py_TYPE(Py_None), &PyBool_Type,  &PyLong_Type,      &PyFloat_Type,
                                     &PyUnicode_Type,  &PyBytes_Type, &PyByteArray_Type, &PyList_Type,
                                     &PyTuple_Type,    &PyDict_Type,  &PySet_Type,       &PyFrozenSet_Type};
constexpr std::size_t kFirstContainer = 7;

// The position of a plain type in kPlainTypes, or -1; bytearray only at
// protocol 5.
int plain_type(PyObject *item, bool bytearrays) noexcept {
    const PyTypeObject *type = Py_TYPE(item);
    for (std::size_t index = 0; index < std::size(kPlainTypes); ++index) {
        if (type == kPlainTypes[index]) return type == &PyByteArray_Type && !bytearrays ? -1 : static_cast<int>(index);
    }
    return -1;
}

// The C pickler and the pure-Python one that dill drives cut a list, dict
// or set into batches of 1000 alike but for the last: where it holds one
// item, the C pickler writes MARK k v SETITEMS (or MARK x APPENDS) and the
// Python one k v SETITEM (x APPEND); where it holds none after a full one,
// the C pickler writes an empty MARK SETITEMS (MARK ADDITEMS) and the
// Python one nothing. A container of such a size is dill's to write. The sizes are
// where the two differ on 3.12 and 3.13, compared at every size up to
// 6,000; on a later interpreter, not compared here, every container of a
// batch or more is dill's.
constexpr Py_ssize_t kBatch = 1000;

bool batched_alike(PyObject *container) noexcept {
    const bool list = PyList_CheckExact(container);
    const bool dict = PyDict_CheckExact(container);
    if (!list && !dict && !PySet_CheckExact(container)) return true;
    const Py_ssize_t size = list   ? PyList_GET_SIZE(container)
                            : dict ? PyDict_GET_SIZE(container)
                                   : PySet_GET_SIZE(container);
    if (size < kBatch) return true;
#if !VARNHOLD_BATCHES_COMPARED
    return false;
#else
    const Py_ssize_t last = size % kBatch;
    if (list) return last != 1;
    if (dict) return last != 0 && last != 1;
    return last != 0;
#endif
}

// The plain types that every object value reaches is of, or 0 where one is
// not plain. Nothing here runs Python code (exact types only: no __eq__,
// __hash__ or __iter__ of a subclass), so no container changes while it is
// read and borrowed references hold. A container with one reference has
// only one way to it, so only those with more are remembered, for shared
// and recursive parts.
TypeSet plain_graph(PyObject *value, bool bytearrays) {
    const int top = plain_type(value, bytearrays);
    if (top < 0) return 0;
    TypeSet found = TypeSet{1} << top;
    if (static_cast<std::size_t>(top) < kFirstContainer) return found;
    if (!batched_alike(value)) return 0;
    // A set is read through its iterator, the interpreter's one public way
    // through a set's entries (3.13 made _PySet_NextEntry internal); an
    // exact set's iterator runs no Python code, and the set holds each
    // entry it hands out. The iterators of the sets being read are a stack
    // beside the levels, so a graph without sets makes none.
    struct Level {
        PyObject *container;
        Py_ssize_t position;
        PyObject *entries;  // the set's iterator, held in `iterators`
    };
    Level levels[kPlainDepth];
    std::vector<ref> iterators;
    std::size_t depth = 0;
    levels[depth++] = {value, 0, nullptr};
    std::unordered_set<PyObject *> entered;
    while (depth > 0) {
        Level &level = levels[depth - 1];
        PyObject *container = level.container;
        PyObject *children[2] = {nullptr, nullptr};
        if (PyList_CheckExact(container)) {
            if (level.position < PyList_GET_SIZE(container)) children[0] = PyList_GET_ITEM(container, level.position++);
        } else if (PyTuple_CheckExact(container)) {
            if (level.position < PyTuple_GET_SIZE(container))
                children[0] = PyTuple_GET_ITEM(container, level.position++);
        } else if (PyDict_CheckExact(container)) {
            if (!PyDict_Next(container, &level.position, &children[0], &children[1])) children[0] = nullptr;
        } else {
            if (level.entries == nullptr) {
                iterators.push_back(ref::steal(PyObject_GetIter(container)));
                level.entries = iterators.back().get();
            }
            children[0] = PyIter_Next(level.entries);
            if (children[0] == nullptr && PyErr_Occurred()) throw py::error_already_set();
            // The set holds the entry: the iterator's reference goes back at once.
            Py_XDECREF(children[0]);
        }
        if (children[0] == nullptr) {
            if (level.entries != nullptr) iterators.pop_back();
            --depth;
            continue;
        }
        for (PyObject *child : children) {
            if (child == nullptr) continue;
            const int kind = plain_type(child, bytearrays);
            if (kind < 0) return 0;
            found |= TypeSet{1} << kind;
            if (static_cast<std::size_t>(kind) < kFirstContainer || child == value) continue;
            if (Py_REFCNT(child) > 1 && !entered.insert(child).second) continue;
            if (depth == kPlainDepth || !batched_alike(child)) return 0;
            levels[depth++] = {child, 0, nullptr};
        }
    }
    return found;
}

// A module that sys.modules holds (dill's own parts, which dill imports
// before it is complete; pickle and _pickle, which this module imports), or
// null. A plain look in the table: each is complete by then.
ref loaded_module(PyObject *name) {
    PyObject *modules = PyImport_GetModuleDict();
    PyObject *found = PyDict_CheckExact(modules) ? PyDict_GetItemWithError(modules, name) : nullptr;
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return found == nullptr || found == Py_None ? ref() : ref::borrow(found);
}

// The protocol that dill pickles at, where dill is as it comes: its dumps
// is dill's own (core's, dill._dill's) and its settings name protocol 4 or
// 5. 0 otherwise.
long dill_protocol(const ref &core, PyObject *dumps) {
    static PyObject *const settings_name = intern("dill.settings");
    static PyObject *const dumps_name = intern("dumps");
    static PyObject *const settings = intern("settings");
    static PyObject *const protocol = intern("protocol");
    const ref settings_module = loaded_module(settings_name);
    if (!core || !settings_module || module_attr(core, dumps_name).get() != dumps) return 0;
    const ref chosen = module_attr(settings_module, settings);
    if (!PyDict_CheckExact(chosen.get())) return 0;
    PyObject *number = PyDict_GetItemWithError(chosen.get(), protocol);
    if (number == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return 0;
    }
    if (!PyLong_CheckExact(number)) return 0;
    const long level = PyLong_AsLong(number);
    if (level == -1 && PyErr_Occurred()) PyErr_Clear();
    return level == 4 || level == 5 ? level : 0;
}

// The stock pure-Python pickler's savers of the plain types, as the
// pickle module that sys.modules holds gives them: read again only when
// that module is another, as each was read once per call before. They are
// only compared by identity; the references (and the module's) are kept
// for the life of the process, so no saver is freed and its address given
// to another object while it is remembered here.
const PyObject *const *stock_savers(const ref &stock_module) {
    static PyObject *module = nullptr;
    static PyObject *savers[std::size(kPlainTypes)] = {};
    if (module == stock_module.get()) return savers;
    static PyObject *const stock_pickler = intern("_Pickler");
    static PyObject *const dispatch_name = intern("dispatch");
    const ref stock = getattr(module_attr(stock_module, stock_pickler).get(), dispatch_name);
    if (!PyDict_Check(stock.get())) return nullptr;
    PyObject *read[std::size(kPlainTypes)] = {};
    for (std::size_t index = 0; index < std::size(kPlainTypes); ++index) {
        read[index] = PyDict_GetItemWithError(stock.get(), reinterpret_cast<PyObject *>(kPlainTypes[index]));
        if (read[index] == nullptr && PyErr_Occurred()) throw py::error_already_set();
    }
    // Nothing above can fail from here on: the old set goes in one step.
    for (std::size_t index = 0; index < std::size(kPlainTypes); ++index) {
        Py_XINCREF(read[index]);
        Py_XDECREF(savers[index]);
        savers[index] = read[index];
    }
    Py_INCREF(stock_module.get());
    Py_XDECREF(module);
    module = stock_module.get();
    return savers;
}

// Whether dill (core: dill._dill) saves the types of a plain graph as it
// comes: none of its savers of them replaced (dill.register), and its trace
// off (a traced pickle writes each step to the log).
bool dill_saves_plainly(const ref &core, TypeSet types) {
    static PyObject *const pickler_name = intern("Pickler");
    static PyObject *const dispatch_name = intern("dispatch");
    static PyObject *const saves_dict = intern("save_module_dict");
    static PyObject *const logger_name = intern("logger");
    static PyObject *const enabled = intern("isEnabledFor");
    static PyObject *const stock_name = intern("pickle");
    // logging.INFO, at which dill's trace writes; a small int is immortal.
    static PyObject *const info = PyLong_FromLong(20);
    const ref stock_module = loaded_module(stock_name);
    if (!stock_module) return false;
    const PyObject *const *stock = stock_savers(stock_module);
    const ref dispatch = getattr(module_attr(core, pickler_name).get(), dispatch_name);
    if (stock == nullptr || !PyDict_Check(dispatch.get())) return false;
    const ref dict_saver = module_attr(core, saves_dict);
    for (std::size_t index = 0; index < std::size(kPlainTypes); ++index) {
        if ((types & (TypeSet{1} << index)) == 0) continue;
        PyObject *key = reinterpret_cast<PyObject *>(kPlainTypes[index]);
        PyObject *theirs = PyDict_GetItemWithError(dispatch.get(), key);
        if (theirs == nullptr && PyErr_Occurred()) throw py::error_already_set();
        const PyObject *expected = kPlainTypes[index] == &PyDict_Type ? dict_saver.get() : stock[index];
        if (theirs != expected) return false;
    }
    const ref logger = module_attr(core, logger_name);
    PyObject *arguments[] = {logger.get(), info};
    const ref traced =
        ref::steal(PyObject_VectorcallMethod(enabled, arguments, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return traced.get() == Py_False;
}

// A little-endian unsigned number of so many bytes, as a pickle writes its
// lengths.
std::uint64_t little_endian(const unsigned char *from, std::size_t bytes) noexcept {
    std::uint64_t number = 0;
    while (bytes-- > 0) number = number << 8 | from[bytes];
    return number;
}

// Whether a pickle holds only what plain data's pickle holds (scalars,
// containers, marks and memo), each opcode's argument and each frame whole,
// as pickle's pure-Python unpickler, which dill's is, reads them: frames
// one after another, an opcode inside the frame it starts in or after the
// frame's end. Such a pickle needs nothing of dill's to load, and the C
// unpickler loads it as dill's does; anything else is dill's to read.
bool plain_pickle(const unsigned char *data, std::size_t size) noexcept {
    // The bytes of an argument's length field, by opcode; 0: none.
    auto length_bytes = [](unsigned char opcode) -> int {
        switch (opcode) {
            case 0x8a:
            case 0x8c:
            case 'C':
                return 1;  // LONG1, SHORT_BINUNICODE, SHORT_BINBYTES
            case 0x8b:
            case 'X':
            case 'B':
                return 4;  // LONG4, BINUNICODE, BINBYTES
            case 0x8d:
            case 0x8e:
            case 0x96:
                return 8;  // BINUNICODE8, BINBYTES8, BYTEARRAY8
            default:
                return 0;
        }
    };
    // The bytes of a fixed argument, by opcode; -1: not a plain opcode.
    auto fixed_bytes = [](unsigned char opcode) -> int {
        switch (opcode) {
            case 0x80:
            case 'K':
            case 'q':
            case 'h':
                return 1;  // PROTO, BININT1, BINPUT, BINGET
            case 'M':
                return 2;  // BININT2
            case 'J':
            case 'r':
            case 'j':
                return 4;  // BININT, LONG_BINPUT, LONG_BINGET
            case 'G':
            case 0x95:
                return 8;  // BINFLOAT, FRAME
            case '.':
            case 'N':
            case 0x88:
            case 0x89:
            case ']':
            case ')':
            case '}':
            case 0x8f:
            case 0x85:
            case 0x86:
            case 0x87:
            case 't':
            case 0x91:
            case 'a':
            case 'e':
            case 's':
            case 'u':
            case 0x90:
            case '(':
            case '1':
            case '0':
            case 0x94:
                return 0;
            default:
                return -1;
        }
    };
    std::size_t at = 0;
    std::size_t frame_end = 0;  // where the frame being read ends; 0: none
    while (at < size) {
        // An opcode and its argument lie wholly inside the frame, or start
        // where it ended.
        if (frame_end != 0 && at == frame_end) frame_end = 0;
        const std::size_t limit = frame_end != 0 ? frame_end : size;
        const unsigned char opcode = data[at];
        std::size_t length = 1;
        if (const int field = length_bytes(opcode)) {
            if (limit - at < 1 + static_cast<std::size_t>(field)) return false;
            const std::uint64_t count = little_endian(data + at + 1, static_cast<std::size_t>(field));
            // LONG4's count is signed: a negative one is refused by both.
            if (opcode == 0x8b && count > 0x7fffffffu) return false;
            if (count > limit - at - 1 - static_cast<std::size_t>(field)) return false;
            length += static_cast<std::size_t>(field) + static_cast<std::size_t>(count);
        } else {
            const int fixed = fixed_bytes(opcode);
            if (fixed < 0 || limit - at < 1 + static_cast<std::size_t>(fixed)) return false;
            length += static_cast<std::size_t>(fixed);
        }
        if (opcode == 0x95) {
            // A frame inside a frame's unread part is refused by dill's reader.
            if (frame_end != 0) return false;
            const std::uint64_t frame = little_endian(data + at + 1, 8);
            if (frame > size - at - length) return false;
            at += length;
            frame_end = frame != 0 ? at + static_cast<std::size_t>(frame) : 0;
            continue;
        }
        at += length;
        if (opcode == '.') return true;
    }
    return false;
}

// The length of the UTF-8 form of a str's code points, or false at a lone
// surrogate, which has none.
template <typename Unit>
bool count_utf8(const Unit *units, std::size_t size, std::size_t &length) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Py_UCS4 c = units[i];
        if (c < 0x80) {
            total += 1;
        } else if (c < 0x800) {
            total += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        } else {
            total += c < 0x10000 ? 3 : 4;
        }
    }
    length = total;
    return true;
}

// A large result is written once, right after it is allocated. Asking for
// huge pages first spares the kernel hundreds of page faults per 2 MiB,
// the larger part of the cost of a fresh buffer. Only the whole huge pages
// inside the buffer are advised; the advice is a hint and its failure harmless.
void prefer_huge_pages(void *data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 2 * kHugePage) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

py::str encode(py::handle value) {
    static PyObject *const dill_name = intern("dill");
    static PyObject *const dumps = intern("dumps");
    static PyObject *const c_pickle = intern("_pickle");
    static PyObject *const core_name = intern("dill._dill");
    // dill runs the object's own pickling hooks, which may encode another
    // object (a __reduce__ that encodes its parts): a level of recursion.
    const ref dumped = calling_python([&] {
        const CallbackLevel level(" while encoding an object");
        // dill is imported at every call, never at module import, so the
        // module loads without it and a reinstalled dill is picked up by
        // the next call.
        const ref dill = import_module(dill_name);
        const ref dill_dumps = module_attr(dill, dumps);
        const ref core = loaded_module(core_name);
        if (const long protocol = dill_protocol(core, dill_dumps.get())) {
            const TypeSet types = plain_graph(value.ptr(), protocol == 5);
            const ref pickler = types != 0 ? loaded_module(c_pickle) : ref();
            if (pickler && dill_saves_plainly(core, types)) {
                const ref number = ref::steal(PyLong_FromLong(protocol));
                return call(module_attr(pickler, dumps).get(), value.ptr(), number.get());
            }
        }
        return call(dill_dumps.get(), value.ptr());
    });
    if (!PyBytes_Check(dumped.get())) {
        throw py::type_error(std::string("Object of type '") + Py_TYPE(dumped.get())->tp_name +
                             "' is not an instance of 'bytes'");
    }
    // The serialised form is read in place and the text written once,
    // straight into its final compact ASCII str.
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(dumped.get()));
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2) throw std::bad_alloc();
    auto text = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(2 * size), 127));
    if (!text) throw py::error_already_set();
    auto *digits = static_cast<char *>(PyUnicode_DATA(text.ptr()));
    prefer_huge_pages(digits, 2 * size);
    best_kernels().encode(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(dumped.get())), size, digits);
    return text;
}

py::object decode(const Text &text) {
    static PyObject *const loads = intern("loads");
    if (text.utf8_length % 2 != 0) {
        throw std::invalid_argument("Hex string must have an even length");
    }
    // A character outside ASCII is never a digit.
    if (text.has_non_ascii) throw std::invalid_argument("String contains invalid hexadecimal characters");
    const std::string_view value = text.ascii;
    const auto size = static_cast<Py_ssize_t>(value.size() / 2);
    PyObject *allocated = PyBytes_FromStringAndSize(nullptr, size);
    if (allocated == nullptr) {
        // A bad character is reported before a failed allocation; the
        // MemoryError stays pending so it becomes the RuntimeError's cause.
        if (!best_kernels().all_hex_digits(value.data(), value.size())) {
            PyErr_Clear();
            throw std::invalid_argument("String contains invalid hexadecimal characters");
        }
        throw std::runtime_error("Could not allocate bytes object!");
    }
    const ref bytes = ref::steal(allocated);
    prefer_huge_pages(PyBytes_AS_STRING(allocated), value.size() / 2);
    if (!best_kernels().decode(value.data(), value.size(),
                               reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(allocated)))) {
        throw std::invalid_argument("String contains invalid hexadecimal characters");
    }
    // ... and a __setstate__ may decode another text.
    ref loaded = calling_python([&] {
        static PyObject *const dill_name = intern("dill");
        static PyObject *const c_pickle = intern("_pickle");
        static PyObject *const core_name = intern("dill._dill");
        const CallbackLevel level(" while decoding an object");
        const ref dill = import_module(dill_name);
        const ref dill_loads = module_attr(dill, loads);
        const ref core = loaded_module(core_name);
        const ref pickler = core ? loaded_module(c_pickle) : ref();
        if (pickler && module_attr(core, loads).get() == dill_loads.get() &&
            plain_pickle(reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(allocated)),
                         static_cast<std::size_t>(size))) {
            PyObject *fast = PyObject_CallOneArg(module_attr(pickler, loads).get(), allocated);
            if (fast != nullptr) return ref::steal(fast);
            // What the C unpickler refuses, dill's reader refuses in its own
            // words: it says so.
            PyErr_Clear();
        }
        return call(dill_loads.get(), allocated);
    });
    return py::reinterpret_steal<py::object>(loaded.release());
}

bool valid(const Text &string) noexcept {
    const std::string_view text = string.ascii;
    return !string.has_non_ascii && !text.empty() && text.size() % 2 == 0 &&
           best_kernels().all_hex_digits(text.data(), text.size());
}

}  // namespace varnhold::hex

namespace pybind11::detail {

bool type_caster<varnhold::hex::Text>::load(handle source, bool) {
    PyObject *object = source.ptr();
    auto raw = [this](const char *data, Py_ssize_t size) {
        value.ascii = std::string_view(data, static_cast<std::size_t>(size));
        value.utf8_length = value.ascii.size();
        value.has_non_ascii = false;
        return true;
    };
    if (PyUnicode_Check(object)) {
        const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
        // The characters of an ASCII str are its UTF-8 form.
        if (PyUnicode_IS_ASCII(object))
            return raw(static_cast<const char *>(PyUnicode_DATA(object)), PyUnicode_GET_LENGTH(object));
        value.ascii = {};
        value.has_non_ascii = true;
        switch (PyUnicode_KIND(object)) {
            case PyUnicode_1BYTE_KIND:
                return varnhold::hex::count_utf8(PyUnicode_1BYTE_DATA(object), size, value.utf8_length);
            case PyUnicode_2BYTE_KIND:
                return varnhold::hex::count_utf8(PyUnicode_2BYTE_DATA(object), size, value.utf8_length);
            default:
                return varnhold::hex::count_utf8(PyUnicode_4BYTE_DATA(object), size, value.utf8_length);
        }
    }
    if (PyBytes_Check(object)) return raw(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
    if (PyByteArray_Check(object)) return raw(PyByteArray_AS_STRING(object), PyByteArray_GET_SIZE(object));
    return false;
}

}  // namespace pybind11::detail

VARNHOLD_MODULE(hex, m) {
    namespace py = pybind11;
    using namespace varnhold::hex;

    m.def("encode", &encode, py::arg("value"), "Convert any pickleable object into a string");
    m.def("decode", &decode, py::arg("value"), "Convert hexadecimal string back into original value");
    m.def("valid", &valid, py::arg("string"), "Check if string is a valid hexadecimal dump layout");

    py::object unpickling_error = py::module_::import("pickle").attr("UnpicklingError");
    m.attr("PickleErrors") = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_TypeError),
                                            py::handle(PyExc_AttributeError), py::handle(PyExc_EOFError),
                                            py::handle(PyExc_IndexError), py::handle(PyExc_KeyError), unpickling_error);
}
