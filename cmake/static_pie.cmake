# ZELVANO_STATIC_PIE: whether the toolchain links a static position-independent program
# (some C libraries ship no rcrt1.o, as Debian's armhf one). zelvano is linked so when it
# can be, else as a plain PIE.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("#include <string>
int main(int argc, char**) { return static_cast<int>(std::to_string(argc).size()); }" ZELVANO_STATIC_PIE)
cmake_pop_check_state()
