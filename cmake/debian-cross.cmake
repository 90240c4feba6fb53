# Cross build with Debian's cross compiler for ZELVANO_TRIPLET and the :ARCH development
# packages (multiarch, under /usr/lib/TRIPLET). Included by the toolchain files beside
# it, which set ZELVANO_TRIPLET, CMAKE_SYSTEM_PROCESSOR and ZELVANO_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZELVANO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZELVANO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELVANO_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${ZELVANO_TRIPLET}-pkg-config)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Test programs run under qemu-user, without -L: they load the loader and C library of
# the :ARCH packages from their own paths. The cross compiler's copy in /usr/TRIPLET/lib
# is of another glibc update, and a program with that loader and the other libc spins
# for ever in its first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVANO_QEMU})
