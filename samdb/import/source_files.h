#pragma once
// Reading the files of a licence dump: a zip archive (through libarchive) or a folder
// holding them, streamed in chunks so that no file is held whole in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace samdb {

struct SourceEntry {
  std::string label;  // what messages call it: "l_amat.zip:EN.dat" or the file's path
  uint64_t size = 0;  // uncompressed size in bytes, 0 when not known
};

using EntryStart = std::function<void(const SourceEntry&)>;
using ChunkSink = std::function<void(std::string_view chunk)>;

// True when the file begins like a zip archive.
bool isZipFile(const std::filesystem::path& file);

// Streams the file `name` (letter case ignored; in an archive, in any folder of it) of
// `source`, a folder or a zip archive: `start` once, then `sink` with each chunk. Returns
// false when the source holds no such file. Throws std::runtime_error when the source is
// missing, is neither a folder nor a zip archive, or cannot be read.
bool readSourceFile(const std::filesystem::path& source, std::string_view name, const EntryStart& start,
                    const ChunkSink& sink);

// Streams a text file given as itself, or inside a zip archive as the entry `name`
// (letter case ignored) or else its only entry ending in ".txt". Throws
// std::runtime_error when it cannot be read or the archive holds no such entry.
void readTextSource(const std::filesystem::path& file, std::string_view name, const EntryStart& start,
                    const ChunkSink& sink);

}  // namespace samdb
