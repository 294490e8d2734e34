# The hardening Debian builds its packages with (dpkg-buildflags, hardening=+all): position-
# independent executables, fortified libc calls, stack protection, a read-only relocation
# table bound at start. On for normal builds, which the package is made from; sanitizer and
# fuzzing builds instrument the same calls in their own way and go without.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

if(BRIKAL_HARDEN AND BRIKAL_SANITIZE STREQUAL "" AND NOT BRIKAL_FUZZ)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE needs an optimising build; a Debug build would only get a warning for it.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "BRIKAL_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
