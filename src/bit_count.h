// The walks that count the bits of a flags word (std::popcount) are built
// twice on x86-64: for any x86-64 processor, where a count is a call into
// the compiler's runtime library, and for those with the POPCNT
// instruction (nearly every one made since 2008), where it is one
// instruction; the loader picks one of the two when the program starts.
// Elsewhere they are built once. The attribute goes on the outermost
// function of a walk that counts bits, so that everything inlined into it
// is built for the processor too, and the pick costs one call per walk.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && \
    (defined(__GNUC__) || defined(__clang__))
#define SCRIVEL_COUNTS_BITS __attribute__((target_clones("popcnt", "default")))
#else
#define SCRIVEL_COUNTS_BITS
#endif
