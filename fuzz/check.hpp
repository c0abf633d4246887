/*
 * Assertion macros for fuzz targets: each prints the property with its source file and line to
 * stderr, then aborts.
 */
#pragma once
// A property that must hold for every input; a failure aborts, so libFuzzer
// keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

// The condition is stringified with #cond for the message, and do/while(0) makes the macro a
// single statement, safe after an unbraced if.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Fails unconditionally with what, a C string, as the message, for places where the broken
// property is a caught exception rather than an expression.
#define FUZZ_FAIL(what)                                                         \
    do {                                                                        \
        std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
        std::abort();                                                           \
    } while (0)
