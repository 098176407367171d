// Hex conversion kernels over raw memory. They never touch the interpreter,
// so they can be built and tested without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnhold::hex {

struct Kernels {
    const char *name;
    // Writes two lower-case digits per input byte: out holds 2 * size chars.
    void (*encode)(const std::uint8_t *in, std::size_t size, char *out) noexcept;
    // Decodes size / 2 pairs (size even) into out. False when any character is
    // not a hexadecimal digit; out is then partly written.
    bool (*decode)(const char *in, std::size_t size, std::uint8_t *out) noexcept;
    // True when every one of the size characters is a hexadecimal digit.
    bool (*all_hex_digits)(const char *in, std::size_t size) noexcept;
};

// The plain table-driven loops: the reference for every other kernel.
const Kernels &scalar_kernels() noexcept;

// Vector kernels, or nullptr where this build or processor lacks them.
const Kernels *sse2_kernels() noexcept;
const Kernels *avx2_kernels() noexcept;
const Kernels *neon_kernels() noexcept;

// What decides which kernels may run: the vector kernels this build has,
// and what cpuid and xgetbv say of an x86-64 processor and its system
// (cpuid leaf 1's ecx, XCR0, cpuid leaf 7's ebx; 0 where not read).
struct Processor {
    bool x86_vectors = false;  // the build has the SSE2 and AVX2 kernels
    bool neon = false;         // the build has the NEON kernels
    unsigned leaf1_ecx = 0;
    unsigned long long xcr0 = 0;
    unsigned leaf7_ebx = 0;
};

enum class Choice { scalar, sse2, avx2, neon };

// The fastest kernels that such a processor runs.
Choice kernels_for(const Processor &processor) noexcept;

// The fastest kernels this processor runs, chosen once.
const Kernels &best_kernels() noexcept;

}  // namespace varnhold::hex
