#pragma once
// One multiplex call answered from a Store: the install check and functions 2, 3, 4, 5,
// 6, 7, 21, 22, 23 and 24.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/mux_frame.h"
#include "samdb/folder/store.h"

namespace samdb {

// AX = mux00h: AX becomes mux01h. AX = mux01h: the function in request byte 0 writes
// its answer into `reply`; every byte it does not name stays as the caller prepared it,
// and an answer longer than the reply is cut to what fits. An unknown function, a
// request too short to hold its key, a key that finds nothing, or any other AX: regs
// and reply untouched.
void answerCall(Store& store, uint8_t mux, zelvano::MuxRegisters& regs, std::string_view request,
                std::string& reply);

}  // namespace samdb
