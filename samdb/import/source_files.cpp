/*
 * Streams one file out of a folder, a zip archive or a plain path to two callbacks: `start` with
 * its label and size, then `sink` with the bytes in pieces. readSourceFile and readTextSource
 * choose the place and leave the reading to readPlainFile or readZipEntry. A piece is a view into
 * a buffer that is used again, so a sink must copy what it wants to keep. A fault found midway is
 * thrown after earlier pieces have gone to `sink`, and the caller must then drop what it has built
 * from them.
 */
#include "samdb/import/source_files.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "protocol/ascii.h"

namespace samdb {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Splits at both kinds of slash, as archive paths may hold either: "dump\EN.dat" gives "EN.dat".
std::string_view baseName(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void readPlainFile(const fs::path& file, const std::string& label, const EntryStart& start,
                   const ChunkSink& sink) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f) throw std::runtime_error(file.string() + ": cannot open");
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // A size that can't be had is passed as 0 and isn't an error. `start` runs for an empty file
  // too, `sink` then doesn't.
  start(SourceEntry{label, ec ? 0 : static_cast<uint64_t>(size)});
  std::vector<char> buf(kChunk);
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) sink(std::string_view(buf.data(), n));
    // fread returns less than asked at the end of the file or on an error; ferror tells the two
    // apart.
    if (n < buf.size()) {
      if (std::ferror(f.get())) throw std::runtime_error(file.string() + ": read error");
      return;
    }
  }
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

Archive openZip(const fs::path& file) {
  Archive a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), kChunk) != ARCHIVE_OK)
    throw std::runtime_error(file.string() + ": " + archive_error_string(a.get()));
  return a;
}

[[noreturn]] void archiveFailed(const fs::path& file, archive* a) {
  // libarchive may have no text for the error, and adding a null pointer to a std::string is
  // undefined.
  const char* why = archive_error_string(a);
  throw std::runtime_error(file.string() + ": " + (why ? why : "cannot read the archive"));
}

// Streams the first entry that `pick` accepts; false when there is none.
bool readZipEntry(const fs::path& file, const std::function<bool(std::string_view)>& pick, const EntryStart& start,
                  const ChunkSink& sink) {
  Archive a = openZip(file);
  archive_entry* entry;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return false;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) archiveFailed(file, a.get());
    const char* path = archive_entry_pathname(entry);
    std::string_view name = baseName(path ? path : "");
    // `pick` runs for regular files only, on which the counting in readTextSource depends. Reading
    // the next header skips the data of an entry passed over.
    if (archive_entry_filetype(entry) != AE_IFREG || !pick(name)) continue;
    uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    start(SourceEntry{file.filename().string() + ":" + std::string(name), size});
    const void* block;
    size_t len;
    la_int64_t offset;
    for (;;) {
      r = archive_read_data_block(a.get(), &block, &len, &offset);
      if (r == ARCHIVE_EOF) return true;
      // A warning here is a damaged entry (a bad CRC): its bytes cannot be trusted.
      if (r != ARCHIVE_OK) archiveFailed(file, a.get());
      if (len > 0) sink(std::string_view(static_cast<const char*>(block), len));
    }
  }
}

}  // namespace

bool isZipFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // Either a first entry (3, 4) or the end record with which an empty archive starts (5, 6). A
  // file under four bytes fails the gcount test.
  return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' &&
         ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

bool readSourceFile(const fs::path& source, std::string_view name, const EntryStart& start,
                    const ChunkSink& sink) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    for (const auto& e : fs::directory_iterator(source)) {
      if (!e.is_regular_file(ec) || !zelvano::ascii::equalsIgnoringCase(e.path().filename().string(), name))
        continue;
      readPlainFile(e.path(), e.path().string(), start, sink);
      return true;
    }
    return false;
  }
  if (!fs::exists(source, ec)) throw std::runtime_error(source.string() + ": no such file or folder");
  if (!isZipFile(source)) throw std::runtime_error(source.string() + ": neither a folder nor a zip archive");
  return readZipEntry(
      source, [&](std::string_view n) { return zelvano::ascii::equalsIgnoringCase(n, name); }, start, sink);
}

void readTextSource(const fs::path& file, std::string_view name, const EntryStart& start, const ChunkSink& sink) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error(file.string() + ": no such file");
  // A plain file is taken whatever it is called; `name` matters for an archive.
  if (!isZipFile(file)) return readPlainFile(file, file.string(), start, sink);
  // The named entry, else the archive's only text file.
  if (readZipEntry(
          file, [&](std::string_view n) { return zelvano::ascii::equalsIgnoringCase(n, name); }, start, sink))
    return;
  // The archive is read forward, so counting takes a pass of its own: `pick` refuses every entry,
  // and `start` and `sink` stay uncalled.
  int texts = 0;
  readZipEntry(
      file,
      [&](std::string_view n) {
        if (n.size() > 4 && zelvano::ascii::equalsIgnoringCase(n.substr(n.size() - 4), ".txt")) ++texts;
        return false;
      },
      start, sink);
  // Several text files fail like none, as nothing would tell which to take.
  if (texts != 1) throw std::runtime_error(file.string() + ": the archive holds no " + std::string(name));
  readZipEntry(
      file,
      [](std::string_view n) {
        return n.size() > 4 && zelvano::ascii::equalsIgnoringCase(n.substr(n.size() - 4), ".txt");
      },
      start, sink);
}

}  // namespace samdb
