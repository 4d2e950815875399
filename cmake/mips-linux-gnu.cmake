# Cross build for the target's byte order and word size: 32-bit big-endian
# MIPS, run under qemu-user. LMDB comes from Debian's source package, built
# with the same compiler by scripts/cross-deps into build/cross-deps.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu ${CROSS_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;/usr/mips-linux-gnu)
# Executables only, so non-PIC code that still links with the C library's
# abicalls objects (-mno-shared), calls to shared libraries through a PLT
# (-mplt), and no position-independent executables (-no-pie; the test
# programs link dynamically): smaller and faster than the compiler's
# shared-object default.
set(CMAKE_C_FLAGS_INIT "-mno-shared -mplt")
set(CMAKE_CXX_FLAGS_INIT "-mno-shared -mplt")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")
