/*
 * Exercises PosixFiles directly and RealPlatform as a whole against real kernel objects: temporary
 * directories, pipes, a pseudo-terminal, socket pairs and a Unix socket served by a thread. File
 * tests build a small tree with "work" as the current directory below a root, act through DOS
 * names, and compare host bytes and the numbers carried by RunError. Console and stream tests swap
 * a standard descriptor first, build the RealPlatform inside that scope, and look at what came
 * through after the scope has put the descriptor back. Multiplex tests start a TestServer, point
 * the platform at its directory, make calls, and then compare the answers, the server's counts and
 * the ChannelFault. Environment variables, standard descriptors and resource limits belong to the
 * process, so a test that changes one restores it or works in a child.
 */
#include "platform/real_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix_files.h"
#include "platform/run_error.h"
#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "testing/temp_dir.h"

namespace zelvano {
namespace {

namespace fs = std::filesystem;

// A temporary directory with helpers that take names relative to it. dir must stay declared before
// path: members are initialised in declaration order, and path is read from dir.
struct ScopedTempDir {
  void put(const std::string& name, std::string_view bytes) const {
    // Makes the folders on the way, so a test can put "sam/MIX" without creating sam first;
    // folders that exist already are no error.
    fs::create_directories((path / name).parent_path());
    // Binary mode and an explicit length let NUL, CR and Ctrl-Z reach the disk unchanged. The
    // stream is a temporary, so it is closed at the end of the statement and the bytes are in the
    // file before a test opens it.
    std::ofstream(path / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened gives "", the same as an empty one, so a test that must tell them
  // apart asks fs::exists as well.
  std::string bytes(const std::string& name) const {
    std::ostringstream s;
    s << std::ifstream(path / name, std::ios::binary).rdbuf();
    return s.str();
  }
  testing::TempDir dir{"zelvano-real"};
  const fs::path path = dir.path();
};

// Turns the outcome of f into a number that tables can compare: 0 when nothing was thrown, else
// the number of the RunError. Another exception type passes through and fails the test.
int runErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

// --- DOS names and files, with the current directory "work" below the root ---

class FilesTest : public ::testing::Test {
 protected:
  // tmp is declared before files because files is built from its path. The body makes "work" after
  // that, so PosixFiles is constructed with the name of a directory that does not exist yet.
  FilesTest() : files(tmp.path / "work", tmp.path) { fs::create_directories(tmp.path / "work"); }
  ScopedTempDir tmp;
  PosixFiles files;
};

// Resolution is tried name by name on a case-sensitive tree, so the test plants spellings that
// differ in case alone and checks which one wins.
TEST_F(FilesTest, DosNamesResolveBySeparatorDriveAndCase) {
  tmp.put("work/zelvano.cfg", "");
  tmp.put("sam/zelvano.trl", "");
  // Three spellings without a lower-case "mix". Capitals sort before small letters, so asking for
  // "mix" must give MIX. For PAT both Pat and pat exist, and pat wins although Pat sorts first.
  tmp.put("sam/MIX", "");
  tmp.put("sam/Mix", "");
  tmp.put("sam/mIx", "");
  tmp.put("sam/Pat", "");
  tmp.put("sam/pat", "");
  // A drive letter is dropped whichever it is, and a name with one starts at the root even without
  // a backslash: C:SAM\X is sam/X, not work/sam/X. A name with neither drive nor leading separator
  // starts in work, and ".." at the root stays there.
  static const struct {
    const char* dos;
    const char* host;  // below the root
  } kCases[] = {
      {"ZELVANO.CFG", "work/zelvano.cfg"},
      {".\\ZELVANO.CFG", "work/zelvano.cfg"},
      {"C:\\SAM\\ZELVANO.TRL", "sam/zelvano.trl"},
      {"d:/Sam/Zelvano.Trl", "sam/zelvano.trl"},
      {"C:SAM\\ZELVANO.TRL", "sam/zelvano.trl"},
      {"\\SAM\\\\ZELVANO.TRL", "sam/zelvano.trl"},
      {"/sam/zelvano.trl", "sam/zelvano.trl"},
      {"..\\SAM\\ZELVANO.TRL", "sam/zelvano.trl"},
      {"C:\\..\\..\\SAM\\ZELVANO.TRL", "sam/zelvano.trl"},
      {"C:\\SAM\\", "sam"},
      {"C:\\SAM\\Mix", "sam/Mix"},      // exact name first
      {"C:\\SAM\\PAT", "sam/pat"},      // else the name in lower case
      {"C:\\SAM\\mix", "sam/MIX"},      // else the match that sorts first
      {"C:\\SAM\\ZI.12", "sam/ZI.12"},  // a new file keeps the name as given
      {"NEW\\Dir\\U1.OUT", "work/NEW/Dir/U1.OUT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(files.resolve(c.dos), tmp.path / c.host);
  }
}

// Guards against a remembered folder that went stale. After the rename neither DATA nor data
// exists, so the second resolve has to look at the directory again and settle on Data.
TEST_F(FilesTest, AFolderFoundOnceIsFoundAgainWhenItMoved) {
  tmp.put("data/zelvano.trl", "");
  EXPECT_EQ(files.resolve("C:\\DATA\\ZELVANO.TRL"), tmp.path / "data/zelvano.trl");
  fs::rename(tmp.path / "data", tmp.path / "old");
  tmp.put("Data/zelvano.trl", "");
  EXPECT_EQ(files.resolve("C:\\DATA\\ZELVANO.TRL"), tmp.path / "Data/zelvano.trl");
}

TEST_F(FilesTest, ReadsLinesEndedByCrLfLfOrLoneCrUpToACtrlZ) {
  // 16383 letters put the CR at byte 16384, so a read of 16384 bytes ends between CR and LF. The
  // pair must still count as one break, not as a break and an empty line.
  const std::string boundary(16383, 'x');  // CR last in the first read, LF first in the next
  static const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } kCases[] = {
      {"crlf", "A\r\nB\r\n", {"A", "B"}},
      {"lf, no final break", "A\nB", {"A", "B"}},
      {"lone cr", "A\rB\r", {"A", "B"}},
      {"empty lines", "\r\n\n\r", {"", "", ""}},
      {"cr cr lf", "A\r\r\nB", {"A", "", "B"}},
      {"lf cr", "A\n\rB", {"A", "", "B"}},
      {"empty file", "", {}},
      {"crlf across reads", boundary + "\r\nY", {boundary, "Y"}},
      {"line across reads", std::string(40000, 'z') + "\n", {std::string(40000, 'z')}},
      {"ctrl-z after the last break", "A\r\nS\r\n\x1a", {"A", "S"}},
      {"ctrl-z ends the last line", "A\r\nS\x1a", {"A", "S"}},
      {"nothing after a ctrl-z is read", "A\r\n\x1a\r\nB\r\n\x1a", {"A"}},
      {"ctrl-z inside a line",
       "AB\x1a"
       "CD\r\nE",
       {"AB"}},
      {"ctrl-z alone", "\x1a", {}},
      {"ctrl-z first in the next read", boundary + "x\x1aY", {boundary + "x"}},
      {"ctrl-z after a cr at the end of a read", boundary + "\r\x1a\nY", {boundary}},
  };
  // Each row overwrites the same file and reopens slot 1, which works because the row before
  // closed it. The file in.txt is opened as IN.TXT, so the lookup without regard to case is used
  // here too.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tmp.put("work/in.txt", c.bytes);
    files.openInput(1, "IN.TXT");
    // atEnd is asked before each readLine, since reading at the end is an error. A Ctrl-Z right
    // after a break counts as the end, so "A\r\n\x1a" gives one line and no empty second one.
    std::vector<std::string> lines;
    while (!files.atEnd(1)) lines.push_back(files.readLine(1));
    EXPECT_EQ(lines, c.lines);
    // Reading on fails with 62 whether the end was that of the file or a Ctrl-Z with more bytes
    // behind it.
    EXPECT_EQ(runErrorOf([&] { files.readLine(1); }), 62);
    files.close(1);
  }
}

TEST_F(FilesTest, WritesLinesWithCrLfAndAppends) {
  files.openOutput(2, "U1.OUT");
  files.writeLine(2, "first");
  files.writeLine(2, "");
  // The text brings its own CR LF and writeLine adds another, so the file gets two breaks in a
  // row. Line breaks and tabs in the text are not translated.
  files.writeLine(2, std::string("tab\there\r\n", 10));  // text as given
  files.close(2);
  EXPECT_EQ(tmp.bytes("work/U1.OUT"), "first\r\n\r\ntab\there\r\n\r\n");
  files.openAppend(2, "u1.out");  // finds U1.OUT
  files.writeLine(2, "more");
  files.close(2);
  EXPECT_EQ(tmp.bytes("work/U1.OUT"), "first\r\n\r\ntab\there\r\n\r\nmore\r\n");
  // Opening for output empties the file at once, even when nothing is written before the close.
  files.openOutput(2, "U1.OUT");
  files.close(2);
  EXPECT_EQ(tmp.bytes("work/U1.OUT"), "");
  // Append creates a file that does not exist yet, here at the root because of the drive and
  // backslash.
  files.openAppend(3, "C:\\NEW.LOG");
  files.close(3);
  EXPECT_TRUE(fs::exists(tmp.path / "NEW.LOG"));
}

TEST_F(FilesTest, BinaryReadsAreByteExactAcrossPieces) {
  std::string data;
  // Mixing in i >> 8 makes each 256-byte block differ from the next, so a piece taken from the
  // wrong block would not compare equal.
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>((i * 7) ^ (i >> 8)));
  tmp.put("sam/ZI.12", data);
  ASSERT_TRUE(files.openBinary(5, "C:\\SAM\\zi.12"));
  EXPECT_EQ(files.fileLength(5), 70000);
  // The pieces end just before, at and past multiples of 16384. Up to 20000 they add up to 59770,
  // so the request for 100000 gets the remaining 10230 bytes and the last one, for 5, gets none.
  static const std::size_t kPieces[] = {1, 16383, 2, 16384, 0, 7000, 20000, 100000, 5};
  std::string got;
  for (std::size_t n : kPieces) {
    SCOPED_TRACE(n);
    std::string piece = files.readBytes(5, n);
    // A short piece is how the end shows: readBytes returns what is left and raises no error, and
    // a count of 0 gives an empty piece.
    EXPECT_EQ(piece.size(), std::min(n, data.size() - got.size()));
    got += piece;
  }
  EXPECT_EQ(got, data);
  EXPECT_TRUE(files.atEnd(5));
  // openBinary reports an absent file by false, but an absent folder is still an error, 76.
  EXPECT_FALSE(files.openBinary(6, "C:\\SAM\\ZI.99"));
  EXPECT_EQ(runErrorOf([&] { files.openBinary(6, "C:\\NOSAM\\ZI.12"); }), 76);
}

// Slots 1, 2 and 3 are open as text input, text output and binary, so each wrong use meets a slot
// of the wrong kind, a closed slot or a number outside 1 to 15.
TEST_F(FilesTest, SlotMisuseHasItsNumber) {
  tmp.put("work/a.txt", "a\r\n");
  files.openInput(1, "A.TXT");
  files.openOutput(2, "B.TXT");
  ASSERT_TRUE(files.openBinary(3, "A.TXT"));
  static const struct {
    const char* name;
    std::function<void(PosixFiles&)> op;
    int number;
  } kCases[] = {
      {"open an open slot", [](PosixFiles& f) { f.openAppend(1, "C.TXT"); }, 55},
      {"read a closed slot", [](PosixFiles& f) { f.readLine(4); }, 52},
      {"end test of an output slot", [](PosixFiles& f) { f.atEnd(2); }, 52},
      {"write an input slot", [](PosixFiles& f) { f.writeLine(1, "x"); }, 52},
      {"read a line from a binary slot", [](PosixFiles& f) { f.readLine(3); }, 52},
      {"read bytes from a text slot", [](PosixFiles& f) { f.readBytes(1, 1); }, 52},
      {"length of a closed slot", [](PosixFiles& f) { f.fileLength(9); }, 52},
      {"slot 0", [](PosixFiles& f) { f.openInput(0, "A.TXT"); }, 52},
      {"slot 16", [](PosixFiles& f) { f.openInput(16, "A.TXT"); }, 52},
      {"empty name", [](PosixFiles& f) { f.openOutput(4, ""); }, 64},
      {"name with NUL", [](PosixFiles& f) { f.openOutput(4, std::string("A\0B", 3)); }, 64},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runErrorOf([&] { c.op(files); }), c.number);
  }
  // The refused operations must leave no trace: slot 1 still stands at its first line, and slot 4,
  // whose opens failed on the name, is still the lowest free one.
  EXPECT_EQ(files.readLine(1), "a");  // the open slots still work
  EXPECT_EQ(files.freeSlot(), 4);
  files.close(2);
  files.close(9);  // not open: nothing
  EXPECT_EQ(files.freeSlot(), 2);
  // Together with slots 1 and 3 this fills 4 to 15, and the next line takes 2. With all 15 in use
  // freeSlot has no number to give and fails with 67. One file may be open in many slots at once.
  for (int slot = 4; slot <= 15; ++slot) files.openInput(slot, "A.TXT");
  files.openInput(2, "A.TXT");
  EXPECT_EQ(runErrorOf([&] { files.freeSlot(); }), 67);
  files.closeAll();
  EXPECT_EQ(files.freeSlot(), 1);
}

TEST_F(FilesTest, OperatingSystemFailuresMapToRunErrors) {
  tmp.put("work/file", "x");
  fs::create_directories(tmp.path / "work" / "DIR");
  // An absent last part gives 53 and an absent folder on the way gives 76. A plain file used as a
  // folder counts as 76 as well, while a folder opened as a file gives 75.
  static const struct {
    const char* name;
    std::function<void(PosixFiles&)> op;
    int number;
  } kCases[] = {
      {"missing file", [](PosixFiles& f) { f.openInput(1, "MISSING.TXT"); }, 53},
      {"missing directory", [](PosixFiles& f) { f.openInput(1, "C:\\NODIR\\X.TXT"); }, 76},
      {"output in a missing directory", [](PosixFiles& f) { f.openOutput(1, "NODIR\\X"); }, 76},
      {"append in a missing directory", [](PosixFiles& f) { f.openAppend(1, "NODIR\\X"); }, 76},
      {"a file as a directory", [](PosixFiles& f) { f.openAppend(1, "FILE\\X"); }, 76},
      {"a directory as a file", [](PosixFiles& f) { f.openInput(1, "DIR"); }, 75},
      {"delete a missing file", [](PosixFiles& f) { f.deleteFile("MISSING.TXT"); }, 53},
      {"delete in a missing directory", [](PosixFiles& f) { f.deleteFile("NODIR\\X"); }, 76},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runErrorOf([&] { c.op(files); }), c.number);
    // Frees slot 1 even if an open went through against expectation, so that the next row does not
    // fail with 55 instead of its own number.
    files.closeAll();
  }
  EXPECT_TRUE(files.fileExists("FILE"));
  // A folder is not a file for fileExists, although its name resolves.
  EXPECT_FALSE(files.fileExists("DIR"));
  EXPECT_FALSE(files.fileExists("MISSING.TXT"));
  files.deleteFile("file");
  EXPECT_FALSE(files.fileExists("FILE"));
}

// Writes to /dev/full fail as on a disk without room. The line is short, so the error shows that
// writeLine hands its bytes to the system itself and does not leave them for close.
TEST(PosixFilesDisk, FullDiskIsSeenAtTheWrite) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  PosixFiles files("/dev", "/");
  files.openAppend(6, "FULL");
  EXPECT_EQ(files.failedWriteFile(), "");
  EXPECT_EQ(runErrorOf([&] { files.writeLine(6, "entry"); }), 61);
  // The name is kept as the caller gave it to openAppend, not as the host path /dev/full.
  EXPECT_EQ(files.failedWriteFile(), "FULL");
  files.closeAll();
}

TEST_F(FilesTest, ReadOnlyDirectoryRefusesNewFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bite for root";
  fs::create_directories(tmp.path / "ro");
  // Read and search permission without write: the folder can be looked up, so the failure comes
  // from creating the file and gives 70, not 76.
  fs::permissions(tmp.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(runErrorOf([&] { files.openOutput(1, "C:\\RO\\U1.OUT"); }), 70);
}

TEST_F(FilesTest, AMemoryFileHidesTheDiskAndNeverReachesIt) {
  tmp.put("work/U1.OUT", "old answer\r\n");
  // With false only this one name is kept in memory. It starts out as a file that does not exist,
  // so the old answer on the disk cannot be seen, deleted or read.
  files.keepInMemory("U1.OUT", false);
  EXPECT_FALSE(files.fileExists("u1.out"));
  EXPECT_EQ(runErrorOf([&] { files.deleteFile("U1.OUT"); }), 53);
  EXPECT_EQ(runErrorOf([&] { files.openInput(1, "U1.OUT"); }), 53);
  files.openOutput(2, "U1.OUT");
  // A slot open on a memory file counts as open like any other: a second open on it gives 55, and
  // freeSlot passes over it.
  EXPECT_EQ(runErrorOf([&] { files.openAppend(2, "U1.OUT"); }), 55);
  EXPECT_EQ(files.freeSlot(), 1);
  files.writeLine(2, "first");
  files.close(2);
  files.openAppend(2, "U1.OUT");
  files.writeLine(2, "second\x1a");
  EXPECT_EQ(runErrorOf([&] { files.readLine(2); }), 52);
  files.closeAll();
  EXPECT_EQ(files.memoryFile("U1.OUT"), "first\r\nsecond\x1a\r\n");
  files.openInput(1, "U1.OUT");
  ASSERT_TRUE(files.openBinary(3, "U1.OUT"));
  // Binary access sees the Ctrl-Z and what follows: 5 + 2 for the first line and 6 + 1 + 2 for the
  // second make 16 bytes. Text reading of the same bytes stops at the Ctrl-Z.
  EXPECT_EQ(files.fileLength(3), 16);
  EXPECT_EQ(files.readBytes(3, 100), "first\r\nsecond\x1a\r\n");
  std::vector<std::string> lines;
  while (!files.atEnd(1)) lines.push_back(files.readLine(1));
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));  // up to the Ctrl-Z
  // Deleted while slots 1 and 3 are still open on it. The file on the disk does not come back into
  // view by this, as the openBinary two lines on shows; that takes dropMemoryFiles.
  files.deleteFile("U1.OUT");
  EXPECT_FALSE(files.memoryFile("U1.OUT"));
  EXPECT_FALSE(files.openBinary(4, "U1.OUT"));
  files.dropMemoryFiles();
  EXPECT_EQ(files.freeSlot(), 1);  // the slots open on it are closed
  EXPECT_TRUE(files.fileExists("U1.OUT"));
  EXPECT_EQ(tmp.bytes("work/U1.OUT"), "old answer\r\n");
}

TEST_F(FilesTest, WithAllWritesInMemoryTheDiskStaysAsItWas) {
  tmp.put("sam/zelvano.trl", "trailer\r\n");
  tmp.put("work/ERROR.LOG", "entry\r\n");
  // With true the writes and deletes of every name stay in memory, not just those of U1.OUT. Reads
  // of a file not yet touched still come from the disk.
  files.keepInMemory("U1.OUT", true);
  files.openAppend(4, "C:\\SAM\\ZELVANO.TRL");  // starts with its bytes from the disk
  files.writeLine(4, "more");
  files.close(4);
  files.openAppend(4, "C:\\SAM\\NEW.TXT");  // created in memory only
  files.close(4);
  EXPECT_TRUE(files.fileExists("C:\\SAM\\NEW.TXT"));
  // A delete is remembered as well: the name is gone for this PosixFiles while ERROR.LOG keeps its
  // bytes on the disk, as the check after the drop shows.
  files.deleteFile("ERROR.LOG");
  EXPECT_FALSE(files.fileExists("ERROR.LOG"));
  // What the disk refuses fails as it would, and changes nothing.
  EXPECT_EQ(runErrorOf([&] { files.openOutput(5, "C:\\NODIR\\X"); }), 76);
  EXPECT_EQ(runErrorOf([&] { files.deleteFile("MISSING.TXT"); }), 53);
  EXPECT_EQ(files.memoryFile("C:\\SAM\\ZELVANO.TRL"), "trailer\r\nmore\r\n");
  files.openInput(1, "C:\\SAM\\ZELVANO.TRL");
  EXPECT_EQ(files.readLine(1), "trailer");
  files.closeAll();
  // Forgets the appended trailer, the new file and the delete in one step. From here on names mean
  // the disk again, for reading and for writing.
  files.dropMemoryFiles();
  EXPECT_EQ(tmp.bytes("sam/zelvano.trl"), "trailer\r\n");
  EXPECT_EQ(tmp.bytes("work/ERROR.LOG"), "entry\r\n");
  EXPECT_FALSE(fs::exists(tmp.path / "sam" / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(tmp.path / "NODIR"));
  files.openAppend(4, "C:\\SAM\\NEW.TXT");  // on the disk again
  files.closeAll();
  EXPECT_TRUE(fs::exists(tmp.path / "sam" / "NEW.TXT"));
}

// Keeping writes in memory must not let a run succeed where the disk would refuse it. The refused
// append also leaves no memory copy that later reads would find.
TEST_F(FilesTest, WithAllWritesInMemoryAFileNotToBeWrittenFailsAsOnTheDisk) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bite for root";
  tmp.put("work/ro.txt", "kept");
  fs::permissions(tmp.path / "work" / "ro.txt", fs::perms::owner_read);
  files.keepInMemory("U1.OUT", true);
  EXPECT_EQ(runErrorOf([&] { files.openAppend(1, "RO.TXT"); }), 70);
  EXPECT_FALSE(files.memoryFile("RO.TXT"));
}

// --- links planted by a user who may write a folder: writes never follow a link, reads
// in a folder others may write take only links that stay inside it ---

// The working folder work/ and, beside it, outside/ with the files a planted link aims at.
class PlantedLinksTest : public ::testing::Test {
 protected:
  // outside/ lies beside work/, so a link that climbs one level out of work reaches it. The bytes
  // of secret are compared after each attempt, which would show a write that went through a link.
  PlantedLinksTest() : files(tmp.path / "work", tmp.path) {
    fs::create_directories(work());
    tmp.put("outside/secret", "root:$y$hash:19000:0:99999:7:::\n");
  }
  fs::path work() const { return tmp.path / "work"; }
  fs::path outside() const { return tmp.path / "outside"; }
  // fs::relative resolves links, so for a name that is a link this gives the bytes of its target.
  // Tests that care check is_symlink first.
  std::string bytes(const fs::path& p) const { return tmp.bytes(fs::relative(p, tmp.path).string()); }
  // create_symlink fails when the name is taken, so whatever is there goes first; a name that is
  // not there is no error. The target is stored as given, and a relative one counts from work/.
  void plant(const std::string& name, const fs::path& target) {
    std::error_code ec;
    fs::remove(work() / name, ec);
    fs::create_symlink(target, work() / name);
  }
  void setMode(fs::perms mode) { fs::permissions(work(), mode); }
  // Ends each line with "\n" whatever ended it in the file, so "index" without a break comes back
  // as "index\n".
  std::string readAll(const std::string& name) {
    files.openInput(1, name);
    std::string text;
    while (!files.atEnd(1)) text += files.readLine(1) + "\n";
    files.close(1);
    return text;
  }

  ScopedTempDir tmp;
  PosixFiles files;
};

TEST_F(PlantedLinksTest, WritesNeverFollowALinkInAnyFolder) {
  // Both a folder closed to others and one open to them: for writes the rule does not depend on
  // who may change the folder.
  for (fs::perms mode : {fs::perms(0755), fs::perms(0777)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    setMode(mode);
    // The reply over a dangling link or a link to a file: the link goes, a file comes.
    for (const char* target : {"new", "secret"}) {
      // "new" does not exist, so that link dangles, and "secret" does. In both cases openOutput
      // puts a fresh file in place of the link, which the next checks confirm.
      plant("U1.OUT", outside() / target);
      files.openOutput(2, "U1.OUT");
      files.writeLine(2, "reply");
      files.close(2);
      EXPECT_FALSE(fs::is_symlink(work() / "U1.OUT"));
      EXPECT_EQ(bytes(work() / "U1.OUT"), "reply\r\n");
    }
    // ERROR.LOG or a missing trailer as a link: refused, the target stays as it was.
    plant("ERROR.LOG", outside() / "secret");
    // Append has to keep earlier content, so it cannot replace the name as openOutput does. It
    // refuses the link with 75, and for the dangling one below it must not create the target
    // either.
    EXPECT_EQ(runErrorOf([&] { files.openAppend(6, "ERROR.LOG"); }), 75);
    plant("ZELVANO.TRL", outside() / "new");
    EXPECT_EQ(runErrorOf([&] { files.openAppend(4, "ZELVANO.TRL"); }), 75);
    files.closeAll();
    EXPECT_FALSE(fs::exists(outside() / "new"));
    EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
  }
}

TEST_F(PlantedLinksTest, InAFolderOthersMayWriteReadsTakeOnlyLinksThatStayInside) {
  // The data folder's own links: ZI.00 -> samdb-current/ZI.00, samdb-current -> a build.
  tmp.put("work/samdb-builds/1/ZI.00", "index");
  // ZI.00 leads through a second link, samdb-current, before it reaches the file, so each step of
  // the chain has to be judged and found to stay inside work/.
  fs::create_symlink("samdb-builds/1", work() / "samdb-current");
  plant("ZI.00", "samdb-current/ZI.00");
  // Three ways out of the folder: by "..", by an absolute path, and by a path that starts in a
  // folder inside and then climbs two levels.
  plant("REL.CFG", "../outside/secret");
  plant("ABS.CFG", outside() / "secret");
  plant("UP.CFG", "samdb-builds/../../outside/secret");
  // Links out are followed where nobody else can have planted them: in a folder closed to others,
  // or in a sticky one when the link belongs to the user. In a sticky folder others may add names
  // but not replace those of another user.
  static const struct {
    const char* what;
    fs::perms mode;
    bool followsOut;
  } kFolders[] = {
      {"own folder", fs::perms(0755), true},
      {"group may write", fs::perms(0775), false},
      {"others may write", fs::perms(0777), false},
      {"sticky, others may write, own links", fs::perms(01777), true},
  };
  for (const auto& c : kFolders) {
    SCOPED_TRACE(c.what);
    setMode(c.mode);
    EXPECT_EQ(readAll("ZI.00"), "index\n");
    ASSERT_TRUE(files.openBinary(3, "ZI.00"));
    EXPECT_EQ(files.readBytes(3, 10), "index");
    files.close(3);
    for (const char* name : {"REL.CFG", "ABS.CFG", "UP.CFG"}) {
      SCOPED_TRACE(name);
      if (c.followsOut) {
        EXPECT_EQ(readAll(name), "root:$y$hash:19000:0:99999:7:::\n");
      } else {
        // Text and binary opens must apply the same rule, so each refused name is tried both ways.
        EXPECT_EQ(runErrorOf([&] { files.openInput(1, name); }), 75);
        EXPECT_EQ(runErrorOf([&] { files.openBinary(1, name); }), 75);
      }
      files.closeAll();
    }
  }
}

TEST_F(PlantedLinksTest, InAFolderOfAnotherUserItsLinksOutAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // The mode set next is closed to everybody but the owner, so in the first check the foreign
  // owner of the folder is the one reason for the refusal.
  ASSERT_EQ(::chown(work().c_str(), 12345, 12345), 0);
  setMode(fs::perms(0755));
  plant("ZELVANO.CFG", outside() / "secret");
  EXPECT_EQ(runErrorOf([&] { files.openInput(1, "ZELVANO.CFG"); }), 75);
  // A link of that user in a sticky folder of theirs is theirs to change: not followed.
  setMode(fs::perms(01777));
  EXPECT_EQ(runErrorOf([&] { files.openInput(1, "ZELVANO.CFG"); }), 75);
}

// Inside the folder too, a planted link leads only to what its owner could read itself.
TEST_F(PlantedLinksTest, ALinkOfAnotherUserLeadsOnlyToWhatThatUserMayRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
  setMode(fs::perms(0777));
  tmp.put("work/private", "root's own\n");
  fs::permissions(work() / "private", fs::perms(0600));
  tmp.put("work/public", "anyone's\n");
  fs::permissions(work() / "public", fs::perms(0644));
  tmp.put("work/theirs", "theirs\n");
  ASSERT_EQ(::chown((work() / "theirs").c_str(), 12345, 12345), 0);
  fs::permissions(work() / "theirs", fs::perms(0600));
  // The process is root and could read all three. What counts is user 12345, who owns the link: no
  // access to root's file of mode 0600, access by the bits for others to public, and access as
  // owner to theirs.
  static const struct {
    const char* target;
    const char* read;  // nothing: refused
  } kCases[] = {{"private", nullptr}, {"public", "anyone's\n"}, {"theirs", "theirs\n"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    plant("ZELVANO.CFG", c.target);
    // lchown changes the owner of the link itself; chown would follow it and change the target. It
    // is repeated per row because plant makes a new link, owned by root.
    ASSERT_EQ(::lchown((work() / "ZELVANO.CFG").c_str(), 12345, 12345), 0);
    if (c.read) EXPECT_EQ(readAll("ZELVANO.CFG"), c.read);
    else EXPECT_EQ(runErrorOf([&] { files.openInput(1, "ZELVANO.CFG"); }), 75);
    files.closeAll();
  }
}

TEST_F(PlantedLinksTest, InAFolderOthersMayWriteAHardLinkIsNotWritten) {
  setMode(fs::perms(0777));
  // A hard link is an ordinary directory entry for the same file, so a check for symbolic links
  // does not see it. Appending would change secret under its other name, hence the 75.
  fs::create_hard_link(outside() / "secret", work() / "ERROR.LOG");
  EXPECT_EQ(runErrorOf([&] { files.openAppend(6, "ERROR.LOG"); }), 75);
  files.closeAll();
  EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
  files.openOutput(2, "ERROR.LOG");  // a new file in place of the name
  files.closeAll();
  EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
}

// A user of the folder re-plants U1.OUT as a link as fast as it can while the reply is
// written again and again: the target never gets a byte.
TEST_F(PlantedLinksTest, ALinkReplantedInARaceIsNeverWrittenThrough) {
  setMode(fs::perms(0777));
  const fs::path target = outside() / "target";
  std::atomic<bool> done{false};
  std::atomic<int> plants{0};
  // Unlinks and links again without pause. The symlink fails when the writer took the name in
  // between, so plants counts the links that really stood there.
  std::thread planter([&] {
    const std::string link = (work() / "U1.OUT").string();
    while (!done) {
      ::unlink(link.c_str());
      if (::symlink(target.c_str(), link.c_str()) == 0) ++plants;
    }
  });
  int written = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    int number = runErrorOf([&] {
      files.openOutput(2, "U1.OUT");
      files.writeLine(2, "reply");
      files.close(2);
      files.openAppend(2, "U1.OUT");
      files.writeLine(2, "more");
      files.close(2);
    });
    // A round that failed after an open leaves slot 2 in use, and the next openOutput would then
    // fail with 55, which is not among the accepted numbers.
    files.closeAll();
    if (number == 0) ++written;
    else ++refused;
    // Losing the race may refuse a write with 58 or 75. Another number would mean that the failure
    // took a path this test does not expect.
    EXPECT_TRUE(number == 0 || number == 58 || number == 75) << number;
  }
  // The planter stops only when it sees done, so this comes before the join. The target is
  // examined after the join, when no thread changes the folder any more.
  done = true;
  planter.join();
  // Without a single link planted the last check would prove nothing. The target was never created
  // by the test, so its mere existence would mean a write through the link.
  EXPECT_GT(plants.load(), 0);
  EXPECT_FALSE(fs::exists(target)) << written << " written, " << refused << " refused";
}

// --- process, console, memory ---

TEST(RealPlatformProcess, CommandTailJoinsArgumentsWithOneBlank) {
  // The program name is left out and blanks inside an argument stay. An empty argument still gets
  // its separator, so "" and "*X" give " *X".
  static const struct {
    std::vector<std::string> args;
    const char* tail;
  } kCases[] = {
      {{"zelvano"}, ""},
      {{"zelvano", "@U123", "*N0CALL"}, "@U123 *N0CALL"},
      {{"zelvano", "@U123  *N0CALL "}, "@U123  *N0CALL "},
      {{"zelvano", "", "*X"}, " *X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tail);
    std::vector<char*> argv;
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    RealPlatform p(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(p.commandTail(), c.tail);
  }
}

TEST(RealPlatformProcess, EnvironmentAndClock) {
  RealPlatform p(0, nullptr);
  ::setenv("ZELVANO_TEST_VAR", "153", 1);
  EXPECT_EQ(p.environment("ZELVANO_TEST_VAR"), "153");
  ::unsetenv("ZELVANO_TEST_VAR");
  EXPECT_EQ(p.environment("ZELVANO_TEST_VAR"), std::nullopt);
  Date d = p.today();
  EXPECT_GE(d.year, 2000);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
  std::string t = p.timeOfDay();
  // An ASSERT, because the next line indexes positions 2 and 5 and needs all eight characters to
  // be there.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_TRUE(t[2] == ':' && t[5] == ':');
}

TEST(RealPlatformProcess, FreeMemoryHonoursTheAddressSpaceLimit) {
  RealPlatform p(0, nullptr);
  ASSERT_GT(p.freeMemory(), 10000u);
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  std::ifstream statm("/proc/self/statm");
  // The first field of statm is the size of the address space in pages. That size plus 64 MiB
  // becomes the soft limit, so about 64 MiB are left to report. The hard limit stays, and the soft
  // one can be raised again.
  uint64_t pages = 0;
  statm >> pages;
  const uint64_t room = 64u << 20;
  rlimit lowered = saved;
  lowered.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + room;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
  uint64_t free = p.freeMemory();
  ::setrlimit(RLIMIT_AS, &saved);
  // The limit is already restored here, so a failing check has memory to print with. Half the room
  // is enough, since the process may have grown a little between measuring and asking.
  EXPECT_LE(free, room);
  EXPECT_GT(free, room / 2);
}

TEST(RealPlatformProcess, AWritePastTheFileSizeLimitFailsAsADiskFull) {
  ScopedTempDir tmp;
  // A child takes the limit, since a limit on file size would also hit whatever else the test
  // process writes. It leaves by _exit, so the destructor of tmp does not run there and remove the
  // folder the parent still reads.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Under a limit of 100 bytes; the exit status is the number of the failed write.
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
    limit.rlim_cur = 100;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::chdir(tmp.path.c_str()) != 0) ::_exit(1);
    RealPlatform p(0, nullptr);
    if (runErrorOf([&] {
          p.openOutput(2, "U1.OUT");
          p.writeLine(2, "first");
        }) != 0)
      ::_exit(1);
    ::_exit(runErrorOf([&] { p.writeLine(2, std::string(200, 'x')); }));
  }
  // WIFEXITED tells the two outcomes apart: with SIGXFSZ ignored the write returns an error and
  // the child exits with its number, otherwise the signal would end the child.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 61);
  // The first line takes 7 of the 100 bytes. Of the 202 bytes of the second, 93 fit, and they stay
  // in the file although writeLine reports the failure.
  EXPECT_EQ(tmp.bytes("U1.OUT"), "first\r\n" + std::string(93, 'x'));  // up to the limit
}

// Points standard error at `fd` while it lives.
struct StderrTo {
  // Keeps a duplicate of the old standard error before fd takes its place, so the destructor can
  // put it back and close the spare.
  explicit StderrTo(int fd) : saved(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StderrTo() {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  int saved;
};

// Takes what is waiting and returns: the poll has a time-out of 0, so it does not block although
// the test still holds the write end open.
std::string drain(int fd) {
  std::string out;
  char buf[256];
  pollfd pf{fd, POLLIN, 0};
  while (::poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(RealPlatformConsole, WithoutTerminalOnlyLinesAndBellAreWritten) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    // The redirect comes before the RealPlatform, so what the platform finds out about standard
    // error concerns the pipe. The few bytes written fit into the pipe, and nobody needs to read
    // meanwhile.
    StderrTo redirect(pipeFds[1]);
    RealPlatform p(0, nullptr);
    p.consoleLine("Execution Error # 53  File NOT found");
    p.bell();
    p.clearScreen();
    p.setCursor(12, 12);
    EXPECT_EQ(p.cursor().row, 1);
    EXPECT_EQ(p.cursor().column, 1);
  }
  EXPECT_EQ(drain(pipeFds[0]), "Execution Error # 53  File NOT found\n\a");
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(RealPlatformConsole, OnATerminalTheCursorIsAskedAndMoved) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  // Plays the terminal: collects output until the query ESC[6n is complete, which may take several
  // reads, and then reports row 24, column 7. The poll ends the wait after 2 seconds without
  // output, so a query that fails to come cannot hang the join.
  std::thread terminal([master] {  // answers the first cursor query
    std::string seen;
    char buf[64];
    pollfd pf{master, POLLIN, 0};
    while (seen.find("\x1b[6n") == std::string::npos && ::poll(&pf, 1, 2000) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    ::write(master, "\x1b[24;7R", 7);
  });
  Cursor asked;
  {
    StderrTo redirect(slave);
    RealPlatform p(0, nullptr);
    asked = p.cursor();
    // Joined before more is written, or the thread could still be reading and swallow the
    // sequences that drain looks for below.
    terminal.join();
    p.clearScreen();
    p.setCursor(25, 7);
  }
  EXPECT_EQ(asked.row, 24);
  EXPECT_EQ(asked.column, 7);
  // The query is gone, since the thread read it. An exact match also shows that the terminal did
  // not echo the report back.
  EXPECT_EQ(drain(master), "\x1b[2J\x1b[25;7H");
  ::close(master);
  ::close(slave);
}

// Points standard descriptor `fd` at `to` while it lives.
struct Redirect {
  // Two redirects of one descriptor may nest, as in the next test. They are undone in reverse
  // order, each restoring what it found.
  Redirect(int fd, int to) : fd(fd), saved(::dup(fd)) { ::dup2(to, fd); }
  ~Redirect() {
    ::dup2(saved, fd);
    ::close(saved);
  }
  int fd, saved;
};

TEST(RealPlatformConsole, LinesOnlyGoToStandardErrorOrToTheSystemLog) {
  int errPipe[2], outPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  ASSERT_EQ(::pipe(outPipe), 0);
  {
    Redirect err(STDERR_FILENO, errPipe[1]);
    Redirect out(STDOUT_FILENO, outPipe[1]);
    RealPlatform p(0, nullptr);
    p.setConsole(ConsoleUse::kLines);
    p.bell();
    p.clearScreen();
    p.setCursor(12, 12);
    p.consoleLine("lines");
    p.setConsole(ConsoleUse::kSessionLog);  // standard error is not standard output
    p.consoleLine("session");
    // Now both descriptors lead to the same pipe, and a console line would land in the middle of
    // the data sent to the peer. setConsole is called again so that the comparison meets the new
    // standard output.
    Redirect same(STDOUT_FILENO, errPipe[1]);  // as inetd hands a connection on
    p.setConsole(ConsoleUse::kSessionLog);
    p.consoleLine("to the system log");
  }
  EXPECT_EQ(drain(errPipe[0]), "lines\nsession\n");
  EXPECT_EQ(drain(outPipe[0]), "");
  for (int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
}

TEST(RealPlatformStreams, InputComesInPiecesUntilItsEndOrTheWait) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::write(in[1], "abc", 3), 3);
  std::vector<InputRead> reads;
  {
    Redirect stdinFrom(STDIN_FILENO, in[0]);
    RealPlatform p(0, nullptr);
    // Two of the three waiting bytes are asked for and come back. The next call asks for 10 and
    // gets the one that is left: readInput does not wait to fill its maximum.
    reads.push_back(p.readInput(2, std::chrono::seconds(5)));
    reads.push_back(p.readInput(10, std::chrono::seconds(5)));
    // The write end is still open, so an empty pipe means a time-out here. Once the test has
    // closed that end, the same emptiness is the end of input.
    reads.push_back(p.readInput(10, std::chrono::milliseconds(20)));  // nothing more yet
    ::close(in[1]);
    reads.push_back(p.readInput(10, std::chrono::seconds(5)));
  }
  ::close(in[0]);
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0].status, InputRead::kData);
  EXPECT_EQ(reads[0].bytes, "ab");
  EXPECT_EQ(reads[1].bytes, "c");
  EXPECT_EQ(reads[2].status, InputRead::kTimeout);
  EXPECT_EQ(reads[3].status, InputRead::kEnd);
}

TEST(RealPlatformStreams, OutputToASocketGivesUpWhenNothingIsTaken) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Each flag starts as the opposite of what is expected, so a result that was not stored fails
  // its check.
  bool first = false, stalled = true, afterClose = true, terminal = true;
  std::string taken;
  {
    Redirect out(STDOUT_FILENO, pair[0]);
    RealPlatform p(0, nullptr);
    terminal = p.outputIsTerminal();
    first = p.writeOutput("QTH>\r", std::chrono::seconds(5));
    char buf[16];
    ssize_t n = ::read(pair[1], buf, sizeof buf);
    if (n > 0) taken.assign(buf, static_cast<std::size_t>(n));
    // 8 MiB are more than the socket buffers take, and the peer reads nothing, so the write stalls
    // and gives up after 20 ms instead of blocking.
    stalled = p.writeOutput(std::string(8 << 20, 'x'), std::chrono::milliseconds(20));
    ::close(pair[1]);
    afterClose = p.writeOutput("x", std::chrono::seconds(5));
  }
  ::close(pair[0]);
  EXPECT_TRUE(first);
  EXPECT_EQ(taken, "QTH>\r");
  EXPECT_FALSE(stalled);
  EXPECT_FALSE(afterClose);
  EXPECT_FALSE(terminal);
}

TEST(RealPlatformHost, PathsUsersAndAccess) {
  ScopedTempDir tmp;
  tmp.put("work/zelvano.cfg", "");
  fs::create_symlink(tmp.path / "work", tmp.path / "link");
  ::chmod((tmp.path / "work").c_str(), 0750);
  RealPlatform p(0, nullptr);
  mux::PathFacts dir = p.examinePath((tmp.path / "work").string(), false);
  EXPECT_TRUE(dir.exists && dir.isDirectory && !dir.isSocket);
  EXPECT_EQ(dir.owner, ::geteuid());
  EXPECT_EQ(dir.mode, 0750u);
  // Not following the link describes the link itself, which is no directory. The next line follows
  // it to work/.
  EXPECT_FALSE(p.examinePath((tmp.path / "link").string(), false).isDirectory);
  EXPECT_TRUE(p.examinePath((tmp.path / "link").string(), true).isDirectory);
  EXPECT_FALSE(p.examinePath((tmp.path / "none").string(), true).exists);
  EXPECT_TRUE(p.mayAccess((tmp.path / "work").string(), Access::kWrite));
  EXPECT_FALSE(p.mayAccess((tmp.path / "none").string(), Access::kRead));
  EXPECT_EQ(p.userId(), ::geteuid());
  EXPECT_EQ(p.userName(0), "root");
  EXPECT_FALSE(p.userName(4000000000u));
  EXPECT_EQ(p.hostPath("ZELVANO.CFG"), (fs::current_path() / "ZELVANO.CFG").string());
}

// --- the multiplex channel against an in-test server ---

enum class Serve { kAnswer, kClose, kSilent, kBroken, kSlow };

// Longer than the 100 ms a MuxTest call waits by default, so a test with Serve::kSlow has to raise
// muxTimeout first.
constexpr std::chrono::milliseconds kSlowAnswer{200};

// Listens on samapi-99.sock in `dir` and treats every call as told; counts
// connections and records calls.
class TestServer {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns; the system queues it until accept. The thread starts in the body, when every member
  // it uses has been initialised.
  TestServer(const fs::path& dir, Serve how) : how_(how) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / mux::socketName(0x99)).string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~TestServer() {
    ::shutdown(listen_, SHUT_RDWR);  // wakes accept
    // serve returns only when the client closes or the behaviour ends the connection, so this
    // waits for the client. The tests therefore destroy or reset their RealPlatform before the
    // server goes.
    thread_.join();
    ::close(listen_);
  }
  int connections() const { return connections_; }
  std::vector<mux::CallFrame> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void run() {
    while (true) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {  // until the client closes or the behaviour ends the connection
    std::string in;
    char buf[4096];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      // A frame may arrive in parts and several may arrive together, so bytes are gathered, and
      // each complete frame is taken off the front. An incomplete rest waits for the next recv.
      in.append(buf, static_cast<std::size_t>(n));
      mux::CallFrame call;
      std::size_t used = 0;
      while (mux::decodeCall(in, call, used) == mux::Decode::kComplete) {
        in.erase(0, used);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Recorded before the answer is sent, so a test finds the call in calls() as soon as
          // multiplex has returned.
          calls_.push_back(call);
        }
        // The answer is the call with bit 0 of AX set and the first byte of a non-empty block
        // turned into 'A': 0x9900 comes back as 0x9901. Other registers and the length of the
        // block stay the same.
        MuxRegisters out = call.regs;
        out.ax = static_cast<uint16_t>(out.ax | 1);
        std::string reply = call.reply;
        if (!reply.empty()) reply[0] = 'A';
        std::string answer;
        switch (how_) {
          case Serve::kAnswer: answer = mux::encodeAnswer(out, reply); break;
          // Five bytes more than the caller prepared, which the client has to reject rather than
          // store.
          case Serve::kBroken: answer = mux::encodeAnswer(out, reply + "extra"); break;
          case Serve::kClose: return;
          // Applies to the loop around the switch: the send is skipped and the connection stays
          // open, so the client runs into its time limit.
          case Serve::kSilent: continue;
          case Serve::kSlow:
            std::this_thread::sleep_for(kSlowAnswer);
            answer = mux::encodeAnswer(out, reply);
            break;
        }
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  Serve how_;
  int listen_ = -1;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<mux::CallFrame> calls_;
};

class MuxTest : public ::testing::Test {
 protected:
  // Each test gets its own interface directory through SAMAPI_DIR, and a limit of 100 ms keeps the
  // case of the silent server short.
  MuxTest() {
    ::setenv("SAMAPI_DIR", tmp.path.c_str(), 1);
    options.muxTimeout = std::chrono::milliseconds(100);
  }
  ~MuxTest() override { ::unsetenv("SAMAPI_DIR"); }

  // Makes one call; true when it was answered.
  static bool call(RealPlatform& p, uint16_t ax, std::string_view request, std::string& reply) {
    MuxRegisters regs{ax, 0, 0, 0, 0, 0x10, 0x20, 0, 0x30, 0x40};
    const MuxRegisters sent = regs;
    const std::string prepared = reply;
    p.multiplex(regs, request, reply);
    // An unanswered call must leave registers and block as they were, and that is how it is
    // recognised. An answer shows when ax is even, so that bit 0 changes, or when reply is not
    // empty; a call with odd ax needs a block.
    if (regs == sent && reply == prepared) return false;
    EXPECT_EQ(regs.ax, ax | 1);
    EXPECT_EQ(regs.si, 0x10);
    return true;
  }

  ScopedTempDir tmp;
  RealPlatformOptions options;
};

TEST_F(MuxTest, CallsShareOneConnectionAndCarryTheirBlocks) {
  TestServer server(tmp.path, Serve::kAnswer);
  RealPlatform p(0, nullptr, options);
  std::string none;
  EXPECT_TRUE(call(p, 0x9900, "", none));
  EXPECT_TRUE(none.empty());
  std::string reply(600, ' ');
  // The length is given because the block ends in a NUL: one byte 04, six letters, a blank and the
  // NUL make 9.
  const std::string request("\x04N0CALL \0", 9);
  EXPECT_TRUE(call(p, 0x9904, request, reply));
  EXPECT_EQ(reply, std::string("A").append(599, ' '));
  // The largest block that is carried. One byte more is refused without connecting, as
  // NoServerOrOversizeBlockIsNotAnswered shows.
  std::string big(65535, ' ');
  EXPECT_TRUE(call(p, 0x9904, request, big));
  EXPECT_FALSE(call(p, 0x9A00, "", none));  // another multiplex number
  EXPECT_FALSE(call(p, 0x9900, "", none));  // and no further attempt
  EXPECT_EQ(server.connections(), 1);
  auto calls = server.calls();
  // The two refused calls did not reach the server, so it saw the three that were answered.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].request.empty());
  EXPECT_EQ(calls[1].request, request);
  EXPECT_EQ(calls[1].reply, std::string(600, ' '));
  EXPECT_EQ(calls[1].regs.es, 0x40);
}

TEST_F(MuxTest, AFailedCallLeavesEverythingAndEndsTheChannelForTheRun) {
  static const struct {
    const char* name;
    Serve how;
    ChannelFault fault;  // waited: at least
  } kCases[] = {
      {"server closes", Serve::kClose, {ChannelFault::kClosed, {}, "it closed the connection"}},
      {"server never answers", Serve::kSilent, {ChannelFault::kNoAnswer, {}, {}, std::chrono::milliseconds(100)}},
      {"broken answer", Serve::kBroken, {ChannelFault::kClosed, {}, "its answer was broken"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(tmp.path, c.how);
    {
      RealPlatform p(0, nullptr, options);
      std::string reply(100, ' ');
      EXPECT_FALSE(p.channelFault());
      EXPECT_FALSE(call(p, 0x9902, "\x02", reply));
      // Returns unanswered without contacting the server, which is why the counts below stay at
      // one connection and one call.
      EXPECT_FALSE(call(p, 0x9903, "\x03", reply));  // no further attempt
      std::optional<ChannelFault> fault = p.channelFault();
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->kind, c.fault.kind);
      EXPECT_EQ(fault->detail, c.fault.detail);
      EXPECT_GE(fault->waited, c.fault.waited);
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.calls().size(), 1u);
    // Closing a Unix socket leaves its name in the directory, and the next row's bind would fail
    // on it.
    fs::remove(tmp.path / mux::socketName(0x99));
  }
}

TEST_F(MuxTest, ARunWaitsOnTheInterfaceAtMostItsBudgetInAll) {
  // Every answer comes after 200 ms, well within the time-out of a call.
  options.muxTimeout = std::chrono::milliseconds(2000);
  // With answers every 200 ms and 500 ms in all, two calls take 400 ms. The third would be
  // answered at 600 ms, is cut off at 500, and the fourth is not sent.
  static const struct {
    const char* name;
    std::chrono::milliseconds budget;
    int answered;
  } kCases[] = {
      {"budget for all calls", std::chrono::milliseconds(10000), 4},
      {"budget for two calls and part of a third", std::chrono::milliseconds(500), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(tmp.path, Serve::kSlow);
    options.runBudget = c.budget;
    {
      RealPlatform p(0, nullptr, options);
      int answered = 0;
      for (int i = 0; i < 4; ++i) {
        std::string reply(100, ' ');
        answered += call(p, 0x9902, "\x02", reply);
      }
      EXPECT_EQ(answered, c.answered);
      if (answered < 4) {
        std::optional<ChannelFault> fault = p.channelFault();
        ASSERT_TRUE(fault);
        EXPECT_EQ(*fault, (ChannelFault{ChannelFault::kBudgetSpent, {}, {}, c.budget}));
      }
      // The server may still be busy with the cut-off call for about 100 ms before it takes the
      // new connection and needs 200 ms more. That fits into the fresh 500 ms.
      p.resetChannel();  // a new budget
      std::string reply(100, ' ');
      EXPECT_TRUE(call(p, 0x9902, "\x02", reply));
    }
    // The cut-off call reached the server too. For the budget of 500 ms that makes 2 answered, 1
    // cut off and 1 after the reset, so 4; for the large budget 4 and 1, so 5.
    EXPECT_EQ(server.calls().size(), static_cast<std::size_t>(std::min(c.answered + 1, 4) + 1));
    fs::remove(tmp.path / mux::socketName(0x99));
  }
}

TEST_F(MuxTest, NoServerOrOversizeBlockIsNotAnswered) {
  const std::string socket = (tmp.path / mux::socketName(0x99)).string();
  RealPlatform none(0, nullptr, options);
  std::string reply(100, ' ');
  EXPECT_FALSE(call(none, 0x9900, "", reply));  // no socket
  EXPECT_EQ(none.channelFault(), (ChannelFault{ChannelFault::kNoSocket, socket, {}}));

  {
    TestServer server(tmp.path, Serve::kAnswer);
    RealPlatform p(0, nullptr, options);
    // One byte over the limit. The refusal comes before a connection is made, and it ends the
    // channel like another failure: the next call, of a normal size, is not tried.
    std::string over(65536, ' ');
    EXPECT_FALSE(call(p, 0x9904, "\x04", over));
    EXPECT_FALSE(call(p, 0x9904, "\x04", reply));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(p.channelFault(), (ChannelFault{ChannelFault::kNotCarried, {}, {}}));
  }

  // A socket that a server left when it stopped.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  ::unlink(socket.c_str());
  // Bound but not listening, and closed right after: the name stays in the directory with nobody
  // behind it, which must be told apart from having no socket at all.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  RealPlatform left(0, nullptr, options);
  EXPECT_FALSE(call(left, 0x9900, "", reply));
  EXPECT_EQ(left.channelFault(), (ChannelFault{ChannelFault::kNoServer, socket, {}}));
}

TEST_F(MuxTest, DefaultDirectoryMustBeOwnedAndClosedToOthers) {
  ::unsetenv("SAMAPI_DIR");
  fs::path dir = tmp.path / "samapi";
  fs::create_directory(dir);
  TestServer server(dir, Serve::kAnswer);
  options.defaultInterfaceDir = dir.string();
  static const struct {
    const char* name;
    fs::perms perms;
    bool answered;
  } kCases[] = {
      {"private", fs::perms::owner_all, true},
      {"writable by others", fs::perms::owner_all | fs::perms::others_all, false},
      {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::permissions(dir, c.perms);
    // A new platform for each row, because a refusal lasts for the run. It is gone at the end of
    // the row, which frees the server for the next client.
    RealPlatform p(0, nullptr, options);
    std::string none;
    EXPECT_EQ(call(p, 0x9900, "", none), c.answered);
    if (!c.answered) {
      EXPECT_EQ(p.channelFault(),
                (ChannelFault{ChannelFault::kFolderRefused, dir.string(), "others may write to it"}));
    }
  }
  // Only the private row connected. The refused rows were turned away on the folder's mode before
  // the socket was touched.
  EXPECT_EQ(server.connections(), 1);
  fs::permissions(dir, fs::perms::owner_all);
  if (::geteuid() == 0) {  // a socket of another user is refused
    ASSERT_EQ(::chown((dir / mux::socketName(0x99)).c_str(), 4242, 4242), 0);
    RealPlatform p(0, nullptr, options);
    std::string none;
    EXPECT_FALSE(call(p, 0x9900, "", none));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(p.channelFault(), (ChannelFault{ChannelFault::kSocketRefused, (dir / mux::socketName(0x99)).string(),
                                              "owned by user 4242, not by user 0"}));
    ::setenv("SAMAPI_DIR", dir.c_str(), 1);  // the administrator's choice is trusted
    RealPlatform chosen(0, nullptr, options);
    // The same socket of user 4242 is accepted once the folder comes from SAMAPI_DIR: the check of
    // the owner belongs to the default directory.
    EXPECT_TRUE(call(chosen, 0x9900, "", none));
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST_F(MuxTest, AResetChannelTriesAgainAfterAFailedCall) {
  // Declared before the server and so destroyed after it. The server's destructor would wait for
  // this client, hence the last resetChannel of the test.
  RealPlatform p(0, nullptr, options);
  std::string none;
  EXPECT_FALSE(call(p, 0x9900, "", none));  // no server yet
  TestServer server(tmp.path, Serve::kAnswer);
  // The server is listening by now, but the earlier failure still holds, so no connection is tried
  // until the reset.
  EXPECT_FALSE(call(p, 0x9900, "", none));  // the channel gave up
  p.resetChannel();
  EXPECT_TRUE(call(p, 0x9900, "", none));
  // Resetting a channel that works drops its connection as well: the next call opens a second one,
  // which makes the count 2.
  p.resetChannel();
  EXPECT_TRUE(call(p, 0x9900, "", none));
  EXPECT_EQ(server.connections(), 2);
  p.resetChannel();  // the server serves one client at a time, and waits for this one to go
}

}  // namespace
}  // namespace zelvano
