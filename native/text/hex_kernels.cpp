#include "hex_kernels.hpp"

#include <array>

// SSE2 is part of every x86-64 processor; AVX2 is asked for at run time.
// MSVC (and clang-cl, which stands in for it) names x86-64 _M_X64 and asks
// the processor through its own intrinsics instead of <cpuid.h>.
#if ((defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))) || defined(_M_X64)) && \
    !defined(VARNHOLD_SCALAR_ONLY)
#define VARNHOLD_X86_VECTORS 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#include <immintrin.h>
#if defined(_MSC_VER) && defined(__clang__) && !defined(__AVX2__)
// clang-cl's immintrin.h leaves out the instruction sets that the compile
// flags do not enable; MSVC's has them all.
#include <avxintrin.h>
// (after avxintrin.h, whose types it uses)
#include <avx2intrin.h>
#endif
#endif

// NEON is part of every aarch64 processor, so its kernels need no run-time check.
#if (defined(__aarch64__) || defined(_M_ARM64)) && !defined(VARNHOLD_SCALAR_ONLY)
#define VARNHOLD_NEON 1
#include <arm_neon.h>
#endif

namespace varnhold::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> make_digit_values() {
    std::array<std::uint8_t, 256> table{};
    for (auto &entry : table) entry = kNotHex;
    for (std::size_t c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (std::size_t c = 0; c < 6; ++c) {
        table['a' + c] = static_cast<std::uint8_t>(10 + c);
        table['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
}

// Value of each byte as a hexadecimal digit, or kNotHex.
constexpr auto kDigitValues = make_digit_values();

// Both digits of every byte value: one table load per byte.
constexpr std::array<std::array<char, 2>, 256> make_pairs() {
    std::array<std::array<char, 2>, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) table[b] = {kDigits[b >> 4], kDigits[b & 0xF]};
    return table;
}

constexpr auto kPairs = make_pairs();

void encode_scalar(const std::uint8_t *in, std::size_t size, char *out) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kPairs[in[i]][0];
        out[2 * i + 1] = kPairs[in[i]][1];
    }
}

bool decode_scalar(const char *in, std::size_t size, std::uint8_t *out) noexcept {
    const auto *text = reinterpret_cast<const std::uint8_t *>(in);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t high = kDigitValues[text[i]];
        const std::uint8_t low = kDigitValues[text[i + 1]];
        if ((high | low) == kNotHex) return false;
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool all_hex_digits_scalar(const char *in, std::size_t size) noexcept {
    const auto *text = reinterpret_cast<const std::uint8_t *>(in);
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < size; ++i) seen |= kDigitValues[text[i]];
    return seen != kNotHex;
}

constexpr Kernels kScalar{"scalar", encode_scalar, decode_scalar, all_hex_digits_scalar};

#ifdef VARNHOLD_X86_VECTORS

inline __m128i load16(const void *from) { return _mm_loadu_si128(static_cast<const __m128i *>(from)); }
inline void store16(void *to, __m128i value) { _mm_storeu_si128(static_cast<__m128i *>(to), value); }

// Every vector kernel classifies a character c the same way: c - '0' below
// 10 is a digit, (c | 0x20) - 'a' below 6 a letter. Unsigned minimum tests
// "below" without a sign flip. The tails go to the scalar loops.

__m128i nibbles_to_ascii_sse2(__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

void encode_sse2(const std::uint8_t *in, std::size_t size, char *out) noexcept {
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = load16(in + i);
        const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
        const __m128i high = nibbles_to_ascii_sse2(high_nibbles);
        const __m128i low = nibbles_to_ascii_sse2(_mm_and_si128(bytes, low_nibble));
        store16(out + 2 * i, _mm_unpacklo_epi8(high, low));
        store16(out + 2 * i + 16, _mm_unpackhi_epi8(high, low));
    }
    encode_scalar(in + i, size - i, out + 2 * i);
}

// Digit values of 16 characters; *bad gets 0xFF in every lane that holds
// no hexadecimal digit.
__m128i digit_values_sse2(__m128i text, __m128i *bad) {
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    *bad = _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1));
    return _mm_or_si128(_mm_and_si128(is_digit, digit),
                        _mm_andnot_si128(is_digit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// 16 digit values, high digit first in each pair, as 8 bytes in 16-bit lanes.
__m128i join_pairs_sse2(__m128i values) {
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(values, 8));
}

bool decode_sse2(const char *in, std::size_t size, std::uint8_t *out) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        __m128i bad0, bad1;
        const __m128i v0 = digit_values_sse2(load16(in + i), &bad0);
        const __m128i v1 = digit_values_sse2(load16(in + i + 16), &bad1);
        if (_mm_movemask_epi8(_mm_or_si128(bad0, bad1)) != 0) return false;
        store16(out + i / 2, _mm_packus_epi16(join_pairs_sse2(v0), join_pairs_sse2(v1)));
    }
    return decode_scalar(in + i, size - i, out + i / 2);
}

bool all_hex_digits_sse2(const char *in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        __m128i bad0, bad1;
        digit_values_sse2(load16(in + i), &bad0);
        digit_values_sse2(load16(in + i + 16), &bad1);
        if (_mm_movemask_epi8(_mm_or_si128(bad0, bad1)) != 0) return false;
    }
    return all_hex_digits_scalar(in + i, size - i);
}

constexpr Kernels kSse2{"sse2", encode_sse2, decode_sse2, all_hex_digits_sse2};

// GCC and clang compile AVX2 only in functions marked for it; MSVC takes
// the intrinsics anywhere.
#if defined(__GNUC__) || defined(__clang__)
#define VARNHOLD_AVX2 __attribute__((target("avx2")))
#else
#define VARNHOLD_AVX2
#endif

VARNHOLD_AVX2 inline __m256i load32(const void *from) { return _mm256_loadu_si256(static_cast<const __m256i *>(from)); }
VARNHOLD_AVX2 inline void store32(void *to, __m256i value) { _mm256_storeu_si256(static_cast<__m256i *>(to), value); }

VARNHOLD_AVX2 void encode_avx2(const std::uint8_t *in, std::size_t size, char *out) noexcept {
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i ascii =
        _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', '0', '1', '2',
                         '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i bytes = load32(in + i);
        const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
        const __m256i high = _mm256_shuffle_epi8(ascii, high_nibbles);
        const __m256i low = _mm256_shuffle_epi8(ascii, _mm256_and_si256(bytes, low_nibble));
        // Unpacking works within each 128-bit lane: a holds bytes 0-7 and
        // 16-23, b bytes 8-15 and 24-31; the permutes restore their order.
        const __m256i a = _mm256_unpacklo_epi8(high, low);
        const __m256i b = _mm256_unpackhi_epi8(high, low);
        store32(out + 2 * i, _mm256_permute2x128_si256(a, b, 0x20));
        store32(out + 2 * i + 32, _mm256_permute2x128_si256(a, b, 0x31));
    }
    encode_sse2(in + i, size - i, out + 2 * i);
}

VARNHOLD_AVX2 __m256i digit_values_avx2(__m256i text, __m256i *bad) {
    const __m256i digit = _mm256_sub_epi8(text, _mm256_set1_epi8('0'));
    const __m256i folded = _mm256_or_si256(text, _mm256_set1_epi8(0x20));
    const __m256i letter = _mm256_sub_epi8(folded, _mm256_set1_epi8('a'));
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    *bad = _mm256_andnot_si256(_mm256_or_si256(is_digit, is_letter), _mm256_set1_epi8(-1));
    return _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, is_digit);
}

// 32 bytes from 64 digits; false when any of them is no hexadecimal digit.
VARNHOLD_AVX2 inline bool decode_block_avx2(const char *in, __m256i *bytes) {
    // maddubs multiplies each high digit by 16 and adds its low digit.
    const __m256i weights = _mm256_set1_epi16(0x0110);
    __m256i bad0, bad1;
    const __m256i v0 = digit_values_avx2(load32(in), &bad0);
    const __m256i v1 = digit_values_avx2(load32(in + 32), &bad1);
    const __m256i bad = _mm256_or_si256(bad0, bad1);
    if (!_mm256_testz_si256(bad, bad)) return false;
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
    // packus interleaves the 128-bit lanes of its two inputs.
    *bytes = _mm256_permute4x64_epi64(packed, 0xD8);
    return true;
}

// Outputs larger than the caches are written with streaming stores: the
// fresh pages of a new bytes object need not be read into the cache first.
constexpr std::size_t kStreamingOutput = std::size_t{4} << 20;

VARNHOLD_AVX2 bool decode_avx2(const char *in, std::size_t size, std::uint8_t *out) noexcept {
    std::size_t i = 0;
    if (size / 2 >= kStreamingOutput) {
        const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(out) % 32;
        const std::size_t head = misaligned == 0 ? 0 : 2 * (32 - misaligned);
        if (!decode_sse2(in, head, out)) return false;
        for (i = head; i + 64 <= size; i += 64) {
            __m256i bytes;
            if (!decode_block_avx2(in + i, &bytes)) {
                _mm_sfence();
                return false;
            }
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i / 2), bytes);
        }
        _mm_sfence();
    } else {
        for (; i + 64 <= size; i += 64) {
            __m256i bytes;
            if (!decode_block_avx2(in + i, &bytes)) return false;
            store32(out + i / 2, bytes);
        }
    }
    return decode_sse2(in + i, size - i, out + i / 2);
}

VARNHOLD_AVX2 bool all_hex_digits_avx2(const char *in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        __m256i bad0, bad1;
        digit_values_avx2(load32(in + i), &bad0);
        digit_values_avx2(load32(in + i + 32), &bad1);
        const __m256i bad = _mm256_or_si256(bad0, bad1);
        if (!_mm256_testz_si256(bad, bad)) return false;
    }
    return all_hex_digits_sse2(in + i, size - i);
}

constexpr Kernels kAvx2{"avx2", encode_avx2, decode_avx2, all_hex_digits_avx2};

#endif  // VARNHOLD_X86_VECTORS

#ifdef VARNHOLD_NEON

void encode_neon(const std::uint8_t *in, std::size_t size, char *out) noexcept {
    const uint8x16_t digits = vld1q_u8(reinterpret_cast<const std::uint8_t *>(kDigits));
    const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const uint8x16_t bytes = vld1q_u8(in + i);
        uint8x16x2_t pairs;
        pairs.val[0] = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
        pairs.val[1] = vqtbl1q_u8(digits, vandq_u8(bytes, low_nibble));
        // vst2 interleaves the two: high digit, low digit, byte by byte.
        vst2q_u8(reinterpret_cast<std::uint8_t *>(out + 2 * i), pairs);
    }
    encode_scalar(in + i, size - i, out + 2 * i);
}

uint8x16_t digit_values_neon(uint8x16_t text, uint8x16_t *bad) {
    const uint8x16_t digit = vsubq_u8(text, vdupq_n_u8('0'));
    const uint8x16_t letter = vsubq_u8(vorrq_u8(text, vdupq_n_u8(0x20)), vdupq_n_u8('a'));
    const uint8x16_t is_digit = vcleq_u8(digit, vdupq_n_u8(9));
    const uint8x16_t is_letter = vcleq_u8(letter, vdupq_n_u8(5));
    *bad = vmvnq_u8(vorrq_u8(is_digit, is_letter));
    return vbslq_u8(is_digit, digit, vaddq_u8(letter, vdupq_n_u8(10)));
}

bool decode_neon(const char *in, std::size_t size, std::uint8_t *out) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        // vld2 splits the pairs: high digits in val[0], low digits in val[1].
        const uint8x16x2_t text = vld2q_u8(reinterpret_cast<const std::uint8_t *>(in + i));
        uint8x16_t bad_high, bad_low;
        const uint8x16_t high = digit_values_neon(text.val[0], &bad_high);
        const uint8x16_t low = digit_values_neon(text.val[1], &bad_low);
        if (vmaxvq_u8(vorrq_u8(bad_high, bad_low)) != 0) return false;
        vst1q_u8(out + i / 2, vorrq_u8(vshlq_n_u8(high, 4), low));
    }
    return decode_scalar(in + i, size - i, out + i / 2);
}

bool all_hex_digits_neon(const char *in, std::size_t size) noexcept {
    const auto *text = reinterpret_cast<const std::uint8_t *>(in);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint8x16_t bad0, bad1;
        digit_values_neon(vld1q_u8(text + i), &bad0);
        digit_values_neon(vld1q_u8(text + i + 16), &bad1);
        if (vmaxvq_u8(vorrq_u8(bad0, bad1)) != 0) return false;
    }
    return all_hex_digits_scalar(in + i, size - i);
}

constexpr Kernels kNeon{"neon", encode_neon, decode_neon, all_hex_digits_neon};

#endif  // VARNHOLD_NEON

}  // namespace

const Kernels &scalar_kernels() noexcept { return kScalar; }

const Kernels *sse2_kernels() noexcept {
#ifdef VARNHOLD_X86_VECTORS
    return &kSse2;
#else
    return nullptr;
#endif
}

namespace {

// The bits that decide on AVX2: cpuid leaf 1's ecx has OSXSAVE (the system
// enabled xgetbv) and AVX, leaf 7's ebx has AVX2.
constexpr unsigned kOsSavesState = 1u << 27, kAvxBit = 1u << 28, kAvx2Bit = 1u << 5;

#ifdef VARNHOLD_X86_VECTORS
// The processor's cpuid leaf (and subleaf) as eax, ebx, ecx, edx; false
// where the processor has no such leaf.
bool cpuid(unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) noexcept {
#if defined(_MSC_VER)
    int found[4];
    __cpuid(found, static_cast<int>(leaf & 0x80000000u));
    if (static_cast<unsigned>(found[0]) < leaf) return false;
    __cpuidex(found, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(found[i]);
    return true;
#else
    return __get_cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
#endif
}

// XCR0: which register states the system saves on a context switch. Only
// read once cpuid has said that the system enabled xgetbv (OSXSAVE).
#if defined(_MSC_VER) && defined(__clang__)
__attribute__((target("xsave")))
#endif
unsigned long long saved_register_states() noexcept {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<unsigned long long>(high) << 32 | low;
#endif
}

// Asked of the processor itself: __builtin_cpu_supports needs the compiler
// runtime to have filled in its table, which not every runtime does (zig's,
// which builds the release wheels, leaves it empty). XCR0 is read only once
// cpuid has said that the system enabled xgetbv (OSXSAVE).
Processor this_processor() noexcept {
    Processor processor;
    unsigned regs[4] = {};
    processor.x86_vectors = true;
    if (!cpuid(1, 0, regs)) return processor;
    processor.leaf1_ecx = regs[2];
    if ((regs[2] & kOsSavesState) != 0) processor.xcr0 = saved_register_states();
    if (cpuid(7, 0, regs)) processor.leaf7_ebx = regs[1];
    return processor;
}
#else
Processor this_processor() noexcept {
    Processor processor;
#ifdef VARNHOLD_NEON
    processor.neon = true;
#endif
    return processor;
}
#endif

}  // namespace

Choice kernels_for(const Processor &processor) noexcept {
    if (processor.x86_vectors) {
        // AVX2 needs the processor's AVX and AVX2 and a system that saves
        // the vector registers' upper halves too: XCR0 bits 1 (SSE state)
        // and 2 (AVX state). Every x86-64 processor has SSE2.
        const bool avx = (processor.leaf1_ecx & kOsSavesState) != 0 && (processor.leaf1_ecx & kAvxBit) != 0 &&
                         (processor.xcr0 & 6u) == 6u;
        return avx && (processor.leaf7_ebx & kAvx2Bit) != 0 ? Choice::avx2 : Choice::sse2;
    }
    return processor.neon ? Choice::neon : Choice::scalar;
}

const Kernels *avx2_kernels() noexcept {
#ifdef VARNHOLD_X86_VECTORS
    static const bool has_avx2 = kernels_for(this_processor()) == Choice::avx2;
    return has_avx2 ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const Kernels *neon_kernels() noexcept {
#ifdef VARNHOLD_NEON
    return &kNeon;
#else
    return nullptr;
#endif
}

const Kernels &best_kernels() noexcept {
    static const Kernels &best = []() -> const Kernels & {
        // A choice is only ever made of kernels this build has.
        switch (kernels_for(this_processor())) {
            case Choice::avx2:
                return *avx2_kernels();
            case Choice::sse2:
                return *sse2_kernels();
            case Choice::neon:
                return *neon_kernels();
            case Choice::scalar:
                break;
        }
        return kScalar;
    }();
    return best;
}

}  // namespace varnhold::hex
