"""A short tour: objects through the hex codec and back."""

from varnhold.text import hex


def main() -> None:
    offset = 10
    samples = [
        42,
        "varnhold",
        {"answer": 42, "tags": ("a", "b"), "ratio": 0.5},
        lambda x: x + offset,
    ]
    for value in samples:
        text = hex.encode(value)
        back = hex.decode(text)
        shown = back(1) if callable(back) else back
        print(f"{type(value).__name__:>8}: {len(text):4} hex digits, valid={hex.valid(text)}, back: {shown!r}")


if __name__ == "__main__":
    main()
