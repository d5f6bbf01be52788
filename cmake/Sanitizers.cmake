if(ZUR_ASAN AND ZUR_TSAN)
  message(FATAL_ERROR "ZUR_ASAN and ZUR_TSAN cannot be combined")
endif()
if(ZUR_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZUR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The sanitizer builds look for faults, not for speed: -O1, which the
# sanitizers' own guides advise, and line tables only (-g1), which keep every
# report's stack with files and lines, compile in about half the time of the
# default -O2 -g. Empty keeps the build type's flags.
#
# At -O1 gcc takes the class-own operator new and delete of ACE's service
# handlers (new char[] and delete[], a matching pair) for a mismatch wherever
# a handler is created, so that warning is left to the main build, which gives
# it for every source at -O2; AddressSanitizer checks every release against
# its allocation while the tests run.
set(ZUR_SANITIZER_BUILD_FLAGS "-O1;-g1;-Wno-mismatched-new-delete" CACHE STRING
    "Extra flags of the AddressSanitizer and ThreadSanitizer builds in RelWithDebInfo")
if((ZUR_ASAN OR ZUR_TSAN) AND ZUR_SANITIZER_BUILD_FLAGS)
  add_compile_options("$<$<CONFIG:RelWithDebInfo>:${ZUR_SANITIZER_BUILD_FLAGS}>")
endif()
if(ZUR_FUZZ)
  # Instrument every object for coverage; only the fuzz programs link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
