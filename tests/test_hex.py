import array
import contextlib
import pickletools
import sys

import dill
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import address_cap, capped, run_python
from varnhold import hexdump
from varnhold.text import hex

EVEN = "Hex string must have an even length"
INVALID = "String contains invalid hexadecimal characters"


def _closure():
    base = 40
    return lambda x: x + base


SAMPLES = [
    None,
    0,
    -7,
    2**100,
    1.5,
    "",
    "naïve ✓",
    b"\x00\n\xff",
    bytearray(b"ab"),
    [1, (2, 3), {"k": {4}}],
    frozenset({"a"}),
    range(3),
    complex(1, -2),
]


@pytest.mark.parametrize("value", SAMPLES, ids=repr)
def test_round_trip_matches_dill(value):
    text = hex.encode(value)
    assert text == dill.dumps(value).hex()
    assert hex.valid(text)
    assert hex.decode(text) == value


def test_functions_and_closures_travel():
    add = hex.decode(hex.encode(_closure()))
    square = hex.decode(hex.encode(lambda x: x * x))
    assert add(2) == 42 and square(7) == 49


def test_every_byte_value_is_two_lower_case_digits(monkeypatch):
    every_byte = bytes(range(256))
    monkeypatch.setattr(dill, "dumps", lambda value: every_byte)
    assert hex.encode(object()) == every_byte.hex()
    assert hex.encode(object())[20:22] == "0a"


class Text(str):
    pass


class Raw(bytes):
    pass


@pytest.mark.parametrize(
    "convert",
    [str.upper, str.encode, lambda s: bytearray(s.encode()), Text, lambda s: Raw(s.encode())],
    ids=["upper", "bytes", "bytearray", "str-subclass", "bytes-subclass"],
)
def test_decode_accepts_every_text_form(convert, monkeypatch):
    seen = []
    monkeypatch.setattr(dill, "loads", lambda data: seen.append(data) or "ok")
    assert hex.decode(convert("00ff0aBc")) == "ok"
    assert seen == [b"\x00\xff\x0a\xbc"] and type(seen[0]) is bytes


@pytest.mark.parametrize(
    "text, message",
    [
        ("abc", EVEN),
        ("zzz", EVEN),
        ("€", EVEN),
        # The UTF-8 length at its boundaries: U+007F takes 1 byte, U+0080
        # and U+07FF 2, U+0800 and U+E000 (past the surrogates) 3, an
        # astral character 4.
        ("\x7f", EVEN),
        ("\x80", INVALID),
        ("\u07ff", INVALID),
        ("\u0800", EVEN),
        ("\ue000", EVEN),
        ("😀0", EVEN),
        ("😀", INVALID),
        ("\uffff", EVEN),  # the last character of three bytes
        ("\U00010000", INVALID),  # the first of four
        ("0", EVEN),
        ("é", INVALID),
        ("zz", INVALID),
        ("0x00", INVALID),
        ("+1", INVALID),
        (" 1", INVALID),
        ("1 ", INVALID),
        ("00g0", INVALID),
        ("000g", INVALID),
        ("éé", INVALID),
        (b"0\x00", INVALID),
    ],
)
def test_decode_rejects_malformed_text(text, message, monkeypatch):
    monkeypatch.setitem(sys.modules, "dill", None)  # malformed text never reaches dill
    with pytest.raises(ValueError) as caught:
        hex.decode(text)
    assert type(caught.value) is ValueError and str(caught.value) == message


@pytest.mark.parametrize(
    "text, error", [("", EOFError), ("00", dill.UnpicklingError), (dill.dumps([1, 2]).hex()[:-4], dill.UnpicklingError)]
)
def test_decode_passes_dill_errors_through(text, error):
    with pytest.raises(error) as caught:
        hex.decode(text)
    assert isinstance(caught.value, hex.PickleErrors)


def test_encode_rejects_a_dump_that_is_not_bytes(monkeypatch):
    monkeypatch.setattr(dill, "dumps", lambda value: bytearray(b"\x80"))
    with pytest.raises(TypeError, match=r"^Object of type 'bytearray' is not an instance of 'bytes'$"):
        hex.encode(1)
    monkeypatch.setattr(dill, "dumps", lambda value: type("Blob", (bytes,), {})(b"\x01"))
    assert hex.encode(1) == "01"


def test_encode_passes_pickling_errors_through():
    class Refuses:
        def __reduce__(self):
            raise LookupError("no pickling here")

    with pytest.raises(LookupError, match="no pickling here"):
        hex.encode(Refuses())


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", False),
        ("0", False),
        ("abc", False),
        ("0A", True),
        ("ff00", True),
        (b"80", True),
        (bytearray(b"8g"), False),
        ("g0", False),
        ("0g", False),
        ("é", False),
        ("éé", False),
        ("00 ", False),
        ("0" * 1001 + "x", False),
        ("aB" * 500, True),
    ],
)
def test_valid(text, expected):
    assert hex.valid(text) is expected


@pytest.mark.parametrize("function", [hexdump.decode, hexdump.valid])
@pytest.mark.parametrize("value, name", [(123, "int"), (None, "NoneType"), (["00"], "list")])
def test_the_package_functions_name_what_they_take(function, value, name):
    message = f"{function.__name__}() takes str, bytes or a bytes-like object, not {name}"
    with pytest.raises(TypeError) as refused:
        function(value)
    assert str(refused.value) == message
    # The refusal is the whole story: no memoryview error shown as its context.
    assert refused.value.__cause__ is None and refused.value.__suppress_context__


def test_the_package_functions_take_any_bytes_like_object():
    text = hexdump.encode([1, 2]).encode()
    for form in (memoryview(text), array.array("B", text), memoryview(bytearray(text))[::1], Raw(text)):
        assert hexdump.decode(form) == [1, 2] and hexdump.valid(form) is True
    assert hexdump.valid(memoryview(b"0g")) is False


def test_keywords_and_none():
    assert hex.decode(value=hex.encode(value=None)) is None
    assert hex.valid(string="00") is True


def test_module_surface():
    assert hex.__doc__ is None
    assert hex.PickleErrors == (
        ValueError,
        TypeError,
        AttributeError,
        EOFError,
        IndexError,
        KeyError,
        __import__("pickle").UnpicklingError,
    )
    assert hex.PickleErrors[6] is __import__("pickle").UnpicklingError
    assert hex.encode.__doc__ == "encode(value: object) -> str\n\nConvert any pickleable object into a string\n"
    assert hex.decode.__doc__ == (
        "decode(value: str) -> object\n\nConvert hexadecimal string back into original value\n"
    )
    assert hex.valid.__doc__ == "valid(string: str) -> bool\n\nCheck if string is a valid hexadecimal dump layout\n"


def test_module_works_without_dill():
    result = run_python("""
        import sys
        sys.modules["dill"] = None
        from varnhold.text import hex
        assert hex.valid("ff00")
        for call in (lambda: hex.encode(1), lambda: hex.decode("8004")):
            try:
                call()
            except ImportError as error:
                print(type(error).__name__)
        try:
            hex.decode("zz")
        except ValueError as error:
            print(error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == ["ModuleNotFoundError", "ModuleNotFoundError", INVALID]


@pytest.mark.address_limit
def test_failed_allocation_is_reported_after_bad_characters():
    # Under an address-space cap the output bytes object cannot be made:
    # clean text gives the interpreter's MemoryError (not pybind11's
    # RuntimeError about it), text with a bad character still gives the
    # ValueError.
    half = 256 << 20
    result = run_python(
        capped(
            f"""
        from varnhold.text import hex
        texts = [b"0" * {2 * half}, b"0" * {2 * half - 1} + b"x"]
    """,
            half // 2,
            """
        for text in texts:
            try:
                hex.decode(text)
            except Exception as error:
                print(type(error).__name__, error, type(error.__cause__).__name__)
    """,
        )
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "MemoryError  NoneType",
        f"ValueError {INVALID} NoneType",
    ]


@pytest.mark.address_limit
def test_non_ascii_text_is_judged_without_encoding_it():
    # 2**26 two-byte characters: their UTF-8 form would need 128 MiB more than
    # the cap leaves. valid and decode answer from the characters and the
    # UTF-8 length alone, and leave no encoded copy attached to the str.
    result = run_python(
        capped(
            """
        import sys
        from varnhold.text import hex
        texts = ["é" * 2**26, "é" * (2**26 - 1) + "0", "\U0001f600" * 2**24 + "a\\udc80"]
    """,
            32 << 20,
            """
        for text in texts:
            size = sys.getsizeof(text)
            for call in (hex.valid, hex.decode):
                try:
                    print(call.__name__, call(text))
                except Exception as error:
                    print(call.__name__, type(error).__name__, str(error).splitlines()[0])
            print(sys.getsizeof(text) == size)
    """,
        )
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "valid False",
        f"decode ValueError {INVALID}",
        "True",
        "valid False",
        f"decode ValueError {EVEN}",
        "True",
        "valid TypeError valid(): incompatible function arguments. The following argument types are supported:",
        "decode TypeError decode(): incompatible function arguments. The following argument types are supported:",
        "True",
    ]


def test_a_module_that_another_thread_is_importing_is_waited_for(tmp_path):
    # A stand-in dill whose body takes a while before it defines dumps: a
    # second thread's encode must wait for it, not use it half made.
    (tmp_path / "dill.py").write_text("import time\ntime.sleep(0.5)\ndef dumps(value):\n    return b'\\x01\\x02'\n")
    result = run_python(
        """
        import sys, threading, time
        sys.path.insert(0, sys.argv[1])
        from varnhold.text import hex
        importing = threading.Thread(target=lambda: __import__("dill"))
        importing.start()
        time.sleep(0.1)
        print(hex.encode(1))
        importing.join()
    """,
        str(tmp_path),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0102"


# Plain data, with what makes a pickle's memo matter: a part shared by two
# containers, and a list or a dict that holds itself.
SCALARS = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.integers(min_value=-(2**300), max_value=2**300)
    | st.floats(allow_nan=True)
    | st.text()
    | st.text(alphabet="\ud800\udfff\x00é😀", max_size=4)
    | st.binary()
    | st.sampled_from(["x" * 70_000, b"y" * 70_000])  # beyond a pickle frame
)
HASHABLE = st.recursive(
    SCALARS.filter(lambda value: value == value), lambda inner: st.tuples(inner, inner), max_leaves=3
)


def _containers(inner):
    return (
        st.lists(inner, max_size=5)
        | st.lists(inner, max_size=5).map(tuple)
        | st.dictionaries(HASHABLE, inner, max_size=5)
        | st.sets(HASHABLE, max_size=5)
        | st.frozensets(HASHABLE, max_size=5)
    )


@st.composite
def plain_graphs(draw):
    value = draw(st.recursive(SCALARS, _containers, max_leaves=30))
    shared = draw(st.lists(st.integers(), max_size=3))
    recursive: list = [shared]
    recursive.append(recursive)
    holder = {"self": None}
    holder["self"] = holder
    return draw(
        st.sampled_from([value, [value, shared, (shared, value)], [value, recursive], {"v": value, "h": holder}])
    )


@contextlib.contextmanager
def dill_protocol(protocol):
    """dill's settings naming protocol, as a user may set them."""
    before = dill.settings["protocol"]
    dill.settings["protocol"] = protocol
    try:
        yield
    finally:
        dill.settings["protocol"] = before


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(graph=plain_graphs(), protocol=st.sampled_from([0, 1, 2, 3, 4, 5]))
def test_plain_data_gives_dills_very_bytes_at_every_protocol(graph, protocol):
    with dill_protocol(protocol):
        assert hex.encode(graph) == dill.dumps(graph).hex()


def _batched(kind, size):
    if kind == "nested":
        return {"rows": [[n] for n in range(size)], "keys": set(range(size)), "pairs": dict.fromkeys(range(size))}
    return {"list": list, "tuple": tuple, "set": set, "frozenset": frozenset}.get(kind, dict.fromkeys)(range(size))


# The picklers write their batches of 1000 alike but for the last one.
@pytest.mark.parametrize("size", [999, 1000, 1001, 1999, 2000, 2001, 3000, 3001])
@pytest.mark.parametrize("kind", ["list", "dict", "set", "frozenset", "tuple", "nested"])
@pytest.mark.parametrize("protocol", [4, 5])
def test_plain_data_at_the_picklers_batch_edges_is_dills_very_bytes(kind, size, protocol, monkeypatch):
    monkeypatch.setitem(dill.settings, "protocol", protocol)
    value = _batched(kind, size)
    assert hex.encode(value) == dill.dumps(value).hex()


class Listed(list):
    pass


def _saves_list_as_tuple(pickler, value):
    pickler.save_reduce(tuple, (tuple(value),), obj=value)


@pytest.mark.parametrize(
    "value",
    [
        bytearray(b"ab"),  # written otherwise than the C pickler does below protocol 5
        [1, bytearray(b"x")],
        Listed([1]),
        {"k": Text("v")},
        [1, _closure()],
        (complex(1, 2), range(3)),
        [[[[[[[[[[[[1]]]]]]]]]]]] * 2,
        sys,
    ],
    ids=["bytearray", "bytearray inside", "list subclass", "str subclass", "function", "complex", "shared", "module"],
)
@pytest.mark.parametrize("protocol", [4, 5])
def test_what_dill_writes_its_own_way_is_dills(value, protocol, monkeypatch):
    monkeypatch.setitem(dill.settings, "protocol", protocol)
    assert hex.encode(value) == dill.dumps(value).hex()


def deep(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


def test_dills_own_rules_for_plain_data_are_kept(monkeypatch, capsys):
    """A saver of dill's replaced for a plain type, dill's trace, and a
    nesting deeper than dill's pickler reaches: each as dill has it."""
    monkeypatch.setitem(dill.Pickler.dispatch, list, _saves_list_as_tuple)
    assert hex.encode([1, 2]) == dill.dumps([1, 2]).hex() and hex.decode(hex.encode([1, 2])) == (1, 2)
    monkeypatch.undo()
    dill.detect.trace(True)
    try:
        hex.encode({"a": 1})
    finally:
        dill.detect.trace(False)
    assert "D2: <dict" in capsys.readouterr().err
    with pytest.raises(RecursionError):
        dill.dumps(deep(2000))
    with pytest.raises(RecursionError):
        hex.encode(deep(2000))


def outcome(call):
    """What a decode gives, as its pickle, or what it raises, with its words."""
    try:
        return ("ok", dill.dumps(call()))
    except Exception as error:  # every kind a damaged pickle raises
        return (type(error).__name__, str(error))


# Opcodes a damaged plain pickle may hold in the place of another: no
# argument, so no length or memo index of the pickle changes.
SAFE_OPCODES = b".N])}(01aestu\x85\x86\x87\x88\x89\x8f\x90\x91\x94"


@pytest.mark.address_limit
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    graph=plain_graphs(),
    protocol=st.sampled_from([4, 5]),
    cut=st.integers(0, 40),
    where=st.integers(0, 10**6),
    opcode=st.sampled_from(SAFE_OPCODES),
)
def test_decode_of_plain_data_is_dills_whole_or_damaged(graph, protocol, cut, where, opcode):
    data = dill.dumps(graph, protocol)
    assert outcome(lambda: hex.decode(data.hex())) == outcome(lambda: dill.loads(data))
    starts = [position for _, _, position in pickletools.genops(data)]
    damaged = bytearray(data)
    damaged[starts[where % len(starts)]] = opcode
    for text in (bytes(damaged), data[: max(0, len(data) - cut)], data + b"N."):
        with address_cap(1 << 30):
            decoded = outcome(lambda text=text: hex.decode(text.hex()))
            loaded = outcome(lambda text=text: dill.loads(text))
        assert decoded == loaded


@pytest.mark.address_limit
def test_a_pickle_that_asks_for_gigabytes_is_read_as_dill_reads_it():
    # Nine bytes whose memo index makes the unpickler ask for 16 GiB: under
    # the cap, the MemoryError that dill's reader gives.
    data = b"\x80\x04Nr\xff\xff\xff\x7f."
    with address_cap(1 << 30):
        assert outcome(lambda: hex.decode(data.hex())) == outcome(lambda: dill.loads(data)) == ("MemoryError", "")
