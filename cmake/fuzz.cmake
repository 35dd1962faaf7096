# The libFuzzer targets under tests/fuzz, built only with TAMIX_FUZZ (the
# fuzz preset: clang, every library instrumented for coverage and built with
# AddressSanitizer and UndefinedBehaviorSanitizer). Warnings are not errors
# there: clang warns about conversions GCC accepts, and the GCC presets are
# the ones that keep the tree warning-free.
option(TAMIX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TAMIX_FUZZ)
  add_subdirectory(tests/fuzz)
endif()
