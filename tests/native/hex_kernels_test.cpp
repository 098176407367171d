// Checks every kernel of this build, the scalar one included, against an
// oracle made of the C library's own formatting and parsing: all short
// lengths, at every misalignment, with a bad character at every position.
// Built and run by tests/test_hex_kernels.py, natively and for aarch64.
#include "hex_kernels.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using varnhold::hex::Kernels;

namespace {

// Shared tally: check and check_choices add to it, and main turns any nonzero value into a failing
// exit status.
int failures = 0;

// Counts every mismatch but prints only the first 20, so a broken kernel cannot flood the output.
// Checks of a whole buffer leave where at 0.
void check(bool ok, const char *kernel, const char *what, std::size_t size, std::size_t offset, std::size_t where = 0) {
    if (ok) return;
    if (++failures <= 20) {
        std::printf("%s: %s differs at size %zu offset %zu position %zu\n", kernel, what, size, offset, where);
    }
}

// Two lower-case digits a byte, as printf writes them.
std::string oracle_encode(const std::uint8_t *in, std::size_t size) {
    std::string text;
    // Two digits and the terminator that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", in[i]);
        text += pair;
    }
    return text;
}

// Each pair read by strtol, once isxdigit has accepted both of its characters.
bool oracle_decode(const char *in, std::size_t size, std::vector<std::uint8_t> &out) {
    out.clear();
    // Testing i + 1 < size keeps size 0 from wrapping around: an empty input is accepted and
    // leaves out empty.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char pair[3] = {in[i], in[i + 1], '\0'};
        // strtol alone would be too lenient, since it skips leading blanks and takes signs: " 1"
        // would read as 1. The casts matter because isxdigit is undefined for negative char
        // values.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(std::strtol(pair, nullptr, 16)));
    }
    return true;
}

void compare(const Kernels &kernel) {
    constexpr std::size_t kMaxBytes = 200;
    // The largest offset, 32, plus 200 bytes reaches index 231, inside the 264 allocated.
    std::vector<std::uint8_t> bytes(kMaxBytes + 64);
    // 151 is odd, so the values 7, 158, 53 and so on run through all 256 bytes before repeating.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + 7);
    const char *name = kernel.name;
    std::vector<std::uint8_t> oracle;
    for (std::size_t size = 0; size <= kMaxBytes; ++size) {
        // 33 consecutive offsets cover every position relative to a 32-byte boundary, wherever the
        // allocation starts.
        for (std::size_t offset = 0; offset < 33; ++offset) {
            const std::uint8_t *in = bytes.data() + offset;
            // The 0x7f filler acts as a guard. At most 32 of the 64 spare characters lie before
            // the digits and at least 32 after, and want == got compares them all, so a write
            // outside the 2 * size digits shows up as a difference.
            std::string want(2 * size + 64, '\x7f'), got(2 * size + 64, '\x7f');
            want.replace(offset, 2 * size, oracle_encode(in, size));
            kernel.encode(in, size, got.data() + offset);
            check(want == got, name, "encode", size, offset);

            // Decode both cases of the text back, at the same misalignment.
            for (bool upper : {false, true}) {
                std::string text = want;
                if (upper) {
                    // Only a to f change; decimal digits and the 0x7f filler stay as they are.
                    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                const char *digits = text.data() + offset;
                std::vector<std::uint8_t> out(size + 32, 0);
                check(kernel.decode(digits, 2 * size, out.data()), name, "decode accepts", size, offset);
                check(std::memcmp(out.data(), in, size) == 0, name, "decode", size, offset);
                check(kernel.all_hex_digits(digits, 2 * size), name, "all_hex_digits accepts", size, offset);
            }
            // The sweep below decodes 11 characters at 2 * size places, 4400 texts at size 200, so
            // it runs for offsets 0 to 3 only.
            if (offset > 3) continue;
            // One bad character at every position, from bytes next to the
            // digit ranges and far from them.
            for (std::size_t where = 0; where < 2 * size; ++where) {
                // The first six are the immediate neighbours of 0-9, A-F and a-f, which catch
                // range tests that are off by one. The last two are negative where char is signed,
                // which catches signed comparisons.
                for (char bad : {'/', ':', '@', 'G', '`', 'g', ' ', 'x', '\0', '\x80', '\xff'}) {
                    std::string text = want;
                    text[offset + where] = bad;
                    std::vector<std::uint8_t> out(size + 32);
                    const char *digits = text.data() + offset;
                    // Tests the oracle itself, confirming that the character put in really makes
                    // the text invalid.
                    check(!oracle_decode(digits, 2 * size, oracle), "oracle", "rejects", size, offset, where);
                    check(!kernel.decode(digits, 2 * size, out.data()), name, "decode rejects", size, offset, where);
                    check(!kernel.all_hex_digits(digits, 2 * size), name, "all_hex_digits rejects", size, offset,
                          where);
                }
            }
        }
    }
    // Every byte value as a character, at every place in a 64-character block.
    for (int c = 0; c < 256; ++c) {
        // 130 characters are two 64-character blocks and one pair left over, so the byte also
        // lands in a remainder.
        for (std::size_t where = 0; where < 130; ++where) {
            std::string text(130, '0');
            text[where] = static_cast<char>(c);
            std::vector<std::uint8_t> got(65);
            const bool accepted = oracle_decode(text.data(), text.size(), oracle);
            // Passed in the size slot of check, so a failure prints the character's value as its
            // size.
            const auto value = static_cast<std::size_t>(c);
            check(kernel.decode(text.data(), text.size(), got.data()) == accepted, name, "decode byte value", value, 0,
                  where);
            // Output is compared only for accepted text, because a rejecting decode may leave it
            // partly written.
            check(!accepted || oracle == got, name, "decoded byte value", value, 0, where);
            check(kernel.all_hex_digits(text.data(), text.size()) == accepted, name, "all_hex_digits byte value", value,
                  0, where);
        }
    }
}

// Large outputs take the streaming path, whose aligned head and tail need
// their own checks.
void compare_large(const Kernels &kernel) {
    // 4 MiB plus 37 bytes, so the length is no multiple of 16 or 32 and a tail remains.
    constexpr std::size_t kBytes = (std::size_t{4} << 20) + 37;
    std::vector<std::uint8_t> bytes(kBytes + 64);
    // Bits 13 to 20 of the product repeat only after 2^21 bytes. The pattern in compare repeats
    // after 256, which would hide a block misplaced by that distance.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string oracle = oracle_encode(bytes.data(), kBytes);
    std::string text(2 * kBytes + 64, '0'), got_text(2 * kBytes + 64, '0');
    std::vector<std::uint8_t> want(kBytes + 64), got(kBytes + 64);
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{31}}) {
        text.replace(offset, 2 * kBytes, oracle);
        kernel.encode(bytes.data(), kBytes, got_text.data() + offset);
        check(got_text.compare(offset, 2 * kBytes, oracle) == 0, kernel.name, "large encode", kBytes, offset);
        const char *digits = text.data() + offset;
        check(kernel.decode(digits, 2 * kBytes, got.data() + offset), kernel.name, "large decode accepts", kBytes,
              offset);
        check(std::memcmp(got.data() + offset, bytes.data(), kBytes) == 0, kernel.name, "large decode", kBytes, offset);
        // The first character, two more in the first 64, the middle, the one just before the last
        // 64, and the very last.
        for (std::size_t where :
             {std::size_t{0}, std::size_t{9}, std::size_t{63}, kBytes, 2 * kBytes - 65, 2 * kBytes - 1}) {
            const char saved = text[offset + where];
            text[offset + where] = 'g';
            // The rejected output goes to want as scratch space, leaving got alone.
            check(!kernel.decode(digits, 2 * kBytes, want.data() + offset), kernel.name, "large decode rejects", kBytes,
                  offset, where);
            // Restored so that each decode sees exactly one bad character and the next round
            // starts from valid text.
            text[offset + where] = saved;
        }
    }
}

// The kernel choice for processors this machine is not, from the register
// values cpuid and xgetbv would give.
void check_choices() {
    using varnhold::hex::Choice;
    using varnhold::hex::Processor;
    // Leaf 1 ecx bits 27 (OSXSAVE) and 28 (AVX), and leaf 7 ebx bit 5 (AVX2). XCR0 must also have
    // bits 1 and 2 set for the SSE and AVX state: 7 has both, 3 lacks bit 2. Each x86 row that
    // expects sse2 misses at least one of these conditions, and the last row has them all but no
    // vector kernels in the build.
    constexpr unsigned kOsxsaveAvx = 1u << 27 | 1u << 28, kAvx2 = 1u << 5;
    const struct {
        const char *processor;
        Processor registers;
        Choice choice;
    } cases[] = {
        {"AVX2, system saves AVX state", {true, false, kOsxsaveAvx, 7, kAvx2}, Choice::avx2},
        {"AVX2, system without XSAVE", {true, false, 1u << 28, 0, kAvx2}, Choice::sse2},
        {"AVX2, system saving SSE state only", {true, false, kOsxsaveAvx, 3, kAvx2}, Choice::sse2},
        {"AVX without AVX2 (2011-2012)", {true, false, kOsxsaveAvx, 7, 0}, Choice::sse2},
        {"AVX2 bit alone, no AVX", {true, false, 1u << 27, 7, kAvx2}, Choice::sse2},
        {"SSE2 only", {true, false, 0, 0, 0}, Choice::sse2},
        {"aarch64", {false, true, 0, 0, 0}, Choice::neon},
        {"no vector kernels", {false, false, kOsxsaveAvx, 7, kAvx2}, Choice::scalar},
    };
    for (const auto &test : cases) {
        // kernels_for decides from its argument, so these rows can describe processors other than
        // the host.
        if (varnhold::hex::kernels_for(test.registers) != test.choice) {
            ++failures;
            std::printf("kernel choice differs for %s\n", test.processor);
        }
    }
}

}  // namespace

int main() {
    check_choices();
    int compared = 0;
    for (const Kernels *kernel : {&varnhold::hex::scalar_kernels(), varnhold::hex::sse2_kernels(),
                                  varnhold::hex::avx2_kernels(), varnhold::hex::neon_kernels()}) {
        // Null means that this build or processor lacks the kernels, so they are skipped and not
        // counted as failures.
        if (kernel == nullptr) continue;
        compare(*kernel);
        compare_large(*kernel);
        std::printf("%s checked\n", kernel->name);
        ++compared;
    }
    // Printed for information only, as the answer depends on the machine; check_choices tests the
    // selection.
    std::printf("best: %s\n", varnhold::hex::best_kernels().name);
    return failures == 0 && compared > 0 ? 0 : 1;
}
