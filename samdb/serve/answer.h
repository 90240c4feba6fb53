#pragma once
// One multiplex call answered from a build: the install check and functions 2, 3, 4, 5,
// 6, 7, 21, 22, 23 and 24 from its Store, function F6h from its zip index files.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/mux_frame.h"
#include "samdb/folder/store.h"
#include "samdb/serve/zip_index_files.h"

namespace samdb {

// AX = mux00h: AX becomes mux01h. AX = mux01h: the function in request byte 0 writes
// its answer into `reply`; every byte it does not name stays as the caller prepared it,
// and an answer longer than the reply is cut to what fits. An unknown function, a
// request too short to hold its key, a key that finds nothing, or any other AX: regs
// and reply untouched.
void answerCall(Store& store, uint8_t mux, zelvano::MuxRegisters& regs, std::string_view request,
                std::string& reply);

// Function F6h (protocol/sam_layout.h): the bytes of the zip index file asked for, or
// "no such file" for one the build lacks; a request too short, or a file that cannot be
// read: reply untouched.
void answerZipIndexBytes(const ZipIndexFiles& files, std::string_view request, std::string& reply);

}  // namespace samdb
