# 32-bit host build: pointers, long and size_t are 4 bytes as on the board, and
# float arithmetic runs in SSE single precision like the board's FPU. The
# firmware is not position-independent on the board either; on 32-bit x86
# PIE code pays a register and a thunk call for every global it touches.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -no-pie")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
