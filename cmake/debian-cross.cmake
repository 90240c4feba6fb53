# Cross build with Debian's cross compiler for ZELVANO_TRIPLET and the :ARCH development
# packages (multiarch, under /usr/lib/TRIPLET). Test programs run under qemu-user.
# Included by the toolchain files beside it, which set ZELVANO_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and ZELVANO_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZELVANO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZELVANO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELVANO_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${ZELVANO_TRIPLET}-pkg-config)
# The target's libraries are found in its multiarch folders; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVANO_QEMU})
