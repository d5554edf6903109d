// The walks that count the bits of a flags word (std::popcount) are built
// twice on x86-64: for any x86-64 processor, where a count is a call into
// the compiler's runtime library, and for those with the POPCNT
// instruction (nearly every one made since 2008), where it is one
// instruction; the loader picks one of the two when the program starts.
// Elsewhere they are built once, and so they are in the sanitizer builds:
// the pick runs while the loader relocates the program, before a
// sanitizer's runtime is ready for the code it instruments. The attribute
// goes on the outermost function of a message or a layout that counts
// bits, so that everything inlined into it is built for the processor too,
// and the pick costs one call per message.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SCRIVEL_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVEL_SANITIZED_BUILD 1
#endif

#if defined(__x86_64__) && defined(__ELF__) &&   \
    (defined(__GNUC__) || defined(__clang__)) && \
    !defined(SCRIVEL_SANITIZED_BUILD)
#define SCRIVEL_COUNTS_BITS __attribute__((target_clones("popcnt", "default")))
#else
#define SCRIVEL_COUNTS_BITS
#endif
