/*
 * OpenSSL's build configuration for the Windows syntax check
 * (scripts/windows/syntax_check.sh), which compiles against the build
 * machine's Debian headers instead of the Windows dependency build.
 *
 * Debian's configuration.h is generated for Linux on x86-64 (LP64): it says
 * SIXTY_FOUR_BIT_LONG, which makes BN_ULONG an `unsigned long`. On Windows
 * `long` has 32 bits, and OpenSSL's own Windows targets choose otherwise:
 * "mingw64" SIXTY_FOUR_BIT (BN_ULONG is `unsigned long long`), "mingw"
 * THIRTY_TWO_BIT with BN_LLONG (BN_ULONG is `unsigned int`). This file takes
 * Debian's header as it is and puts the word size of the Windows target in
 * place, so that code handing integers to the BN_ functions is checked with
 * the types the Windows build sees.
 *
 * What is left as Debian has it: the OPENSSL_NO_* feature macros (the Windows
 * build has a few more, such as OPENSSL_NO_AUTOLOAD_CONFIG and OPENSSL_NO_KTLS,
 * and a few less, such as OPENSSL_NO_IDEA), which decide only whether some
 * algorithms' declarations exist; the program uses none of those.
 */
#ifndef TESSELCTL_SYNTAX_OPENSSL_CONFIGURATION_H
#define TESSELCTL_SYNTAX_OPENSSL_CONFIGURATION_H

#include_next <openssl/configuration.h>

#if !defined(_WIN32)
#error "this configuration.h is for the Windows syntax check only"
#endif

#undef BN_LLONG
#undef SIXTY_FOUR_BIT_LONG
#undef SIXTY_FOUR_BIT
#undef THIRTY_TWO_BIT
#if defined(_WIN64)
#define SIXTY_FOUR_BIT
#else
#define BN_LLONG
#define THIRTY_TWO_BIT
#endif

#endif /* TESSELCTL_SYNTAX_OPENSSL_CONFIGURATION_H */
