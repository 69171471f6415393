# Toolchain for Linux x86-64 with musl libc: zig's clang, with the musl and
# libc++ that zig builds for the target. Set ZIG to the zig executable (the
# default is `zig` on the PATH); zig keeps what it builds for the target in
# ZIG_GLOBAL_CACHE_DIR (make sets build/zig-cache).
#
# Executables are linked statically, so they run on any x86-64 Linux, and
# with a zero stack size in their program header: zig otherwise asks for a
# 16 MiB main stack, and musl gives the size asked there to every thread it
# starts as well (up to 8 MiB), hiding its own 128 KiB default. Shared
# objects need only musl's libc.so; libc++ is linked into them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT ZIG)
  find_program(ZIG zig REQUIRED)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG)

set(CMAKE_C_COMPILER "${ZIG}" cc -target x86_64-linux-musl)
set(CMAKE_CXX_COMPILER "${ZIG}" c++ -target x86_64-linux-musl)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,-z,stack-size=0")
