# Cross build for Linux on 64-bit ARM with clang, as Apple's clang builds for
# Apple silicon: the target's C and C++ libraries come from Debian's GCC cross
# toolchain (g++-aarch64-linux-gnu), LLVM's OpenMP runtime from
# MESHLOOKUP_LLVM_OPENMP_DIR. Run under qemu-user with the cross libraries' root.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
