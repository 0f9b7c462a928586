// The places a bare library name is looked for before the system's search.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/library_places.h"

namespace {

// One expected result of LibraryPlace: the program's path, its separator, the place's index, and
// the path wanted there (nullptr when LibraryPlace should report no place).
struct Case {
  const char *executable;
  char separator;
  unsigned place;
  const char *want; // nullptr: no such place
};

// Place 0 swaps the program's name for the library's. Place 1 goes up one folder and into
// lib/zoruda2, so /opt/zr/build/zoruda2 gives /opt/zr/lib/zoruda2/qzsim.so.
TEST(LibraryPlaces, BesideTheProgramThenTheInstallsLibraryFolder) {
  const Case cases[] = {
      {"/usr/bin/zoruda2", '/', 0, "/usr/bin/qzsim.so"},
      {"/usr/bin/zoruda2", '/', 1, "/usr/lib/zoruda2/qzsim.so"},
      {"/opt/zr/build/zoruda2", '/', 1, "/opt/zr/lib/zoruda2/qzsim.so"},
      {"/bin/zoruda2", '/', 1, "/lib/zoruda2/qzsim.so"},
      // At the root there is no parent folder.
      {"/zoruda2", '/', 0, "/qzsim.so"},
      {"/zoruda2", '/', 1, nullptr},
      {"zoruda2", '/', 0, nullptr},
      {"/usr/bin/zoruda2", '/', 2, nullptr},
      {"C:\\Tools\\ZoRuda2\\bin\\zoruda2.exe", '\\', 0, "C:\\Tools\\ZoRuda2\\bin\\qzsim.so"},
      {"C:\\Tools\\ZoRuda2\\bin\\zoruda2.exe", '\\', 1,
       "C:\\Tools\\ZoRuda2\\lib\\zoruda2\\qzsim.so"},
      {"C:\\zoruda2.exe", '\\', 1, nullptr},
  };
  for (const Case &c : cases) {
    char path[64];
    bool found = LibraryPlace(c.executable, c.separator, c.place, "qzsim.so", path, sizeof path);
    EXPECT_EQ(found, c.want != nullptr) << c.executable << " place " << c.place;
    // The check on want keeps a null pointer out of std::string when found is wrongly true; that
    // mismatch is already reported above.
    if (found && c.want != nullptr) {
      EXPECT_EQ(std::string(path), c.want) << c.executable << " place " << c.place;
    }
  }
}

TEST(LibraryPlaces, APathThatDoesNotFitIsNoPlace) {
  const std::string name = "qzsim.so";
  const std::string want = "/usr/lib/zoruda2/" + name;
  char path[64];
  // The wanted path is 25 characters, so 26 bytes hold it with its terminating null. One byte
  // fewer must fail rather than cut the path short.
  EXPECT_TRUE(LibraryPlace("/usr/bin/zoruda2", '/', 1, name.c_str(), path, want.size() + 1));
  EXPECT_EQ(std::string(path), want);
  EXPECT_FALSE(LibraryPlace("/usr/bin/zoruda2", '/', 1, name.c_str(), path, want.size()));
  // Place 0 would be /usr/bin/qzsim.so, 17 characters, which a 10-byte buffer cannot hold.
  EXPECT_FALSE(LibraryPlace("/usr/bin/zoruda2", '/', 0, name.c_str(), path, 10));
}

} // namespace
