/*
 * Checks the status text in both directions and the report for a folder without a server. The
 * first tests need no server: they write a sample status into a reply buffer prepared with spaces,
 * as a caller would, and read it back or compare bytes. The last builds a small data folder and
 * compares the whole output of runStatus, so a changed word or space there fails it.
 */
#include "samdb/serve/server_status.h"

#include <gtest/gtest.h>

#include <sstream>

#include "samdb/build/build.h"
#include "samdb/folder/file_system.h"
#include "samdb/folder/store.h"
#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

// The numbers all differ, so two fields swapped in writing or reading show up in expectSame. The
// edition ends in a space, which has to survive the line format.
ServerStatus sample() {
  ServerStatus s;
  s.pid = 4321;
  s.socket = "/run/samapi/samapi-99.sock";
  s.dataDir = "/var/lib/samdb";
  s.build = "20260614-031205.812.1";
  s.edition = "JUN 2026 ";
  s.usRecords = 1500000;
  s.veRecords = 71000;
  s.uptimeSeconds = 90061;
  s.calls = 123456789;
  s.runs = 2345678;
  s.connections = 3;
  s.refused = 4;
  s.givenUp = 7;
  s.timedOut = 5;
  s.retired = 8;
  s.builds = 2;
  s.reloadWaiting = true;
  s.reloadWithin = 39;
  s.workers = 6;
  s.maxConnections = 1024;
  return s;
}

void expectSame(const ServerStatus& a, const ServerStatus& b) {
  EXPECT_EQ(a.pid, b.pid);
  EXPECT_EQ(a.socket, b.socket);
  EXPECT_EQ(a.dataDir, b.dataDir);
  EXPECT_EQ(a.build, b.build);
  EXPECT_EQ(a.edition, b.edition);
  EXPECT_EQ(a.usRecords, b.usRecords);
  EXPECT_EQ(a.veRecords, b.veRecords);
  EXPECT_EQ(a.uptimeSeconds, b.uptimeSeconds);
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(a.runs, b.runs);
  EXPECT_EQ(a.connections, b.connections);
  EXPECT_EQ(a.refused, b.refused);
  EXPECT_EQ(a.givenUp, b.givenUp);
  EXPECT_EQ(a.timedOut, b.timedOut);
  EXPECT_EQ(a.retired, b.retired);
  EXPECT_EQ(a.builds, b.builds);
  EXPECT_EQ(a.reloadWaiting, b.reloadWaiting);
  EXPECT_EQ(a.reloadWithin, b.reloadWithin);
  EXPECT_EQ(a.workers, b.workers);
  EXPECT_EQ(a.maxConnections, b.maxConnections);
}

TEST(ServerStatusTest, RoundTripThroughAReply) {
  std::string reply(kStatusReplySize, ' ');
  writeStatusReply(reply, sample());
  // Bytes 1 to 3 still hold the caller's spaces: the writer sets byte 0 and then starts at byte 4.
  EXPECT_EQ(reply.substr(0, 4), std::string("\0   ", 4));
  EXPECT_EQ(reply.substr(4, 9), "pid 4321\n");
  auto back = readStatusReply(reply);
  ASSERT_TRUE(back);
  expectSame(*back, sample());
}

TEST(ServerStatusTest, ASmallReplyKeepsWholeLines) {
  std::string reply(40, ' ');
  writeStatusReply(reply, sample());
  // 4 bytes of head and 9 of "pid 4321\n" make 13, the NUL is the 14th, and the 26 bytes left are
  // too few for the next line, so they stay spaces.
  EXPECT_EQ(reply, std::string("\0   pid 4321\n", 13) + std::string(1, '\0') + std::string(26, ' '));
  std::string tiny(4, ' ');
  writeStatusReply(tiny, sample());
  // With 4 bytes there is no room for even the closing NUL, so not even the status byte is
  // written.
  EXPECT_EQ(tiny, "    ");
}

TEST(ServerStatusTest, RepliesWithoutAStatusAreRefused) {
  std::string good(kStatusReplySize, ' ');
  writeStatusReply(good, sample());
  // Lengths are given because a literal with a NUL inside would otherwise end at it.
  const std::string cases[] = {
      std::string(100, ' '),                // untouched: a server that does not know the call
      std::string("\0   pid 1\n", 10),      // no NUL at the end
      std::string("\0   calls 1\n\0", 13),  // no pid
      "x" + good.substr(1),                 // status not 0
  };
  for (const std::string& reply : cases) {
    SCOPED_TRACE(reply.substr(0, 20));
    EXPECT_FALSE(readStatusReply(reply));
  }
}

TEST(ServerStatusTest, StatusOfAFolderNobodyServes) {
  testing::TempDir dir;
  BuildInput input;
  input.records = {testing::person("K1ABC", "DOE"), testing::person("VE3AB", "ROY", "", "", Database::kVE)};
  input.edition = "JUN 2026 ";
  PosixFileSystem files;
  buildDataFolder(input, dir.path(), files);
  std::ostringstream out;
  EXPECT_EQ(runStatus(dir.path(), out), 1);
  // The build's own time, as local time.
  char imported[32];
  // The expected time is read from the database and formatted in local time, so the test holds in
  // any time zone.
  std::time_t built = std::stoll(storedText(dir / "sam.db", kImportedAtKey));
  std::tm local{};
  ::localtime_r(&built, &local);
  std::strftime(imported, sizeof imported, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_EQ(out.str(), "samdb status of " + dir.path().string() + "\n" +
                           "  server:      none answers: " + (dir / "samdb-serve.pid").string() + " is missing\n" +
                           "  on disk:     edition \"JUN 2026 \", 1 US and 1 VE records\n" +
                           "  last import: " + imported + "\n" + "  last update: none since the import\n");
}

}  // namespace
}  // namespace samdb
