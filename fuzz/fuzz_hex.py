"""Differential fuzzing of hex.decode and hex.valid against bytes.fromhex.

Every input goes to both and to a plain model of the layout rules; the
results, and every error's type and message, must agree. dill is replaced
by the identity, so decode answers the bytes it would unpickle.

    python fuzz/fuzz_hex.py [libFuzzer options] [corpus folders]
"""

import sys

import atheris

with atheris.instrument_imports():
    import dill

    from varnhold.text import hex

EVEN = "Hex string must have an even length"
INVALID = "String contains invalid hexadecimal characters"
DIGITS = frozenset(b"0123456789abcdefABCDEF")


@atheris.instrument_func
def make_input(data: bytes) -> object:
    provider = atheris.FuzzedDataProvider(data)
    kind = provider.ConsumeIntInRange(0, 4)
    if kind == 0:
        return provider.ConsumeBytes(provider.remaining_bytes())
    if kind == 1:
        return bytearray(provider.ConsumeBytes(provider.remaining_bytes()))
    if kind == 2:
        return provider.ConsumeUnicode(provider.remaining_bytes())
    # Mostly well-formed dumps, so the vector loops run to their tails, with
    # the case mixed and at most one character replaced.
    upper = provider.ConsumeBool()
    where = provider.ConsumeIntInRange(0, 1 << 16)
    replacement = provider.ConsumeBytes(1)
    text = bytearray(provider.ConsumeBytes(provider.remaining_bytes()).hex().encode())
    if upper:
        text = bytearray(text.upper())
    if text and replacement and kind == 3:
        text[where % len(text)] = replacement[0]
    return text.decode("latin-1") if kind == 4 else bytes(text)


@atheris.instrument_func
def expected_decode(value: object) -> tuple[str, object]:
    if isinstance(value, str):
        try:
            raw = value.encode()
        except UnicodeEncodeError:
            return "TypeError", None
    else:
        raw = bytes(value)
    if len(raw) % 2:
        return "ValueError", EVEN
    if not all(byte in DIGITS for byte in raw):
        return "ValueError", INVALID
    return "ok", bytes.fromhex(raw.decode("ascii"))


@atheris.instrument_func
def TestOneInput(data: bytes) -> None:
    value = make_input(data)
    want = expected_decode(value)
    try:
        got: tuple[str, object] = ("ok", hex.decode(value))
    except TypeError:
        got = ("TypeError", None)
    except ValueError as error:
        got = ("ValueError", str(error))
    assert got == want and (want[0] != "ok" or type(got[1]) is bytes), (value, got, want)

    try:
        answer = hex.valid(value)
    except TypeError:
        assert want[0] == "TypeError", value
    else:
        assert answer is (want[0] == "ok" and len(value) > 0), (value, answer)


def main() -> None:
    dill.loads = lambda raw: raw
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
