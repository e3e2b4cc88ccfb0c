/*
 * Checks the script runtime's path, attribute, directory, environment and program commands through
 * DosVm calls, and calls MatchWildcard and ParseDateText directly. Results are held against what
 * the system reports: stat for modes and times, GNU date for zone rules, and realpath and getcwd
 * for the current folder. The current folder and TZ belong to the whole process, so the tests that
 * change them put them back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "io/dos/filenames.h"
#include "runtime/cmdargs.h"
#include "runtime/errcodes.h"
#include "tests/io/dos/dos_test_vm.h"

namespace {

// Rows marked 1 must match and rows marked 0 must not. Matching is case sensitive, ; separates
// alternatives and # stands for one digit. An empty pattern matches nothing, and an empty
// alternative before a matching one makes the whole list fail.
TEST(DosPaths, MatchPatternTable) {
  DosVm vm;
  struct Row {
    const char *text, *patterns;
    int expected;
  } rows[] = {
      {"file12.txt", "file##.txt", 1},
      {"file1a.txt", "file##.txt", 0},
      {"a.TXT", "*.txt", 0},
      {"x.jpg", "*.png;*.jpg", 1},
      {"b", "[!a]", 1},
      {"-", "[a-]", 1},
      {"", "*", 1},
      {"]", "[]a]", 1},
      {"a", "[]a]", 1},
      {"m", "[a-z]", 1},
      {"m", "[z-a]", 0},
      {"-", "[z-a]", 1},
      {"abc", "*?", 1},
      {"abc", "a*?c", 1},
      {"ab", "a*??c", 0},
      {"abc", "", 0},
      {"abc", ";abc", 0},
      {"abc", "x;;abc", 0},
      {"b", "[abc", 1},
      {"x", "[abc", 0},
      {"abcabd", "*abd", 1},
      {"aXbXc", "a*b*c", 1},
  };
  // In bracket sets, a leading ] is a member and a trailing - is literal. A reversed range such as
  // z-a matches - but not the letters between, and an unclosed [ still acts as a set.
  for (const Row &r : rows)
    EXPECT_EQ(vm.One("MatchPattern", {r.text, r.patterns}).num, r.expected) << r.text << " ~ " << r.patterns;
  // Backtracking stays linear: a long name against a pattern that can only fail at the end.
  std::string name(1024, 'a');
  // Here 1024 letters a meet eight stars and a final b. A matcher that retried every split of the
  // stars would not finish, and the result must be 0.
  EXPECT_EQ(MatchWildcard("*a*a*a*a*a*a*a*a*b", name.c_str()), 0);
}

// ParseDateText accepts only DD-Mon-YYYY HH:MM:SS with a two-digit day and a month name in any
// case. Hour 24, minute 60, day 32, missing seconds and empty text all fail.
TEST(DosPaths, DateTextParsing) {
  struct Row {
    const char *text;
    int ok;
  } rows[] = {
      {"05-Mar-2012 09:07:03", 1}, {"05-mar-2012 23:59:59", 1}, {"5-Mar-2012 10:00:00", 0},
      {"05-Xyz-2012 10:00:00", 0}, {"05-Mar-2012 24:00:00", 0}, {"05-Mar-2012 10:60:00", 0},
      {"32-Mar-2012 10:00:00", 0}, {"05-Mar-2012 10:00", 0},    {"", 0},
  };
  for (const Row &r : rows) {
    qmDate d{};
    EXPECT_EQ(ParseDateText(r.text, std::strlen(r.text), &d), r.ok) << r.text;
  }
  qmDate d{};
  ASSERT_EQ(ParseDateText("05-Mar-2012 09:07:03", 20, &d), 1);
  EXPECT_EQ(d.day, 5u);
  // Months count from zero, so March is 2.
  EXPECT_EQ(d.month, 2u);
  EXPECT_EQ(d.year, 2012u);
  // The time is packed as HHMMSS for a single comparison: 9*10000 + 7*100 + 3 = 90703.
  EXPECT_EQ(d.hours * 10000 + d.minutes * 100 + d.seconds, 90703u);
}

TEST(DosPaths, DirectoriesAttributesAndNames) {
  DosVm vm;
  WriteFileBytes(vm.Path("b.txt"), "12345");
  WriteFileBytes(vm.Path("a.txt"), "1");
  mkdir(vm.Path("sub").c_str(), 0755);
  // ReadDirectory fills two tables passed as arguments, files first and then directories, and
  // returns their counts: two files and one directory here.
  vm_settop(vm.L, 0);
  vm_newtable(vm.L);  // 1: files
  vm_newtable(vm.L);  // 2: directories
  vm.PushCommand("ReadDirectory");
  vm_pushstring(vm.L, vm.dir.path().c_str());
  vm_pushvalue(vm.L, 1);
  vm_pushvalue(vm.L, 2);
  ASSERT_EQ(vm_pcall(vm.L, 3, 2, 0), 0u);
  EXPECT_EQ(vm_tonumber(vm.L, -2), 2);
  EXPECT_EQ(vm_tonumber(vm.L, -1), 1);
  // Sorted names from index 0, then the empty string at index count.
  struct Entry {
    int table, index;
    const char *name;
  } listed[] = {{1, 0, "a.txt"}, {1, 1, "b.txt"}, {1, 2, ""}, {2, 0, "sub"}, {2, 1, ""}};
  for (const Entry &e : listed) {
    vm_pushnumber(vm.L, e.index);
    vm_gettable(vm.L, e.table);
    ASSERT_EQ(vm_type(vm.L, -1), VM_TSTRING) << e.table << " " << e.index;
    EXPECT_STREQ(vm_tostring(vm.L, -1), e.name) << e.table << " " << e.index;
    vm_pop(vm.L, 1);
  }
  vm_settop(vm.L, 0);

  EXPECT_EQ(vm.One("FileSize", {vm.Path("b.txt")}).num, 5);
  // A missing file has size -1 rather than an error, and Exists treats the empty name as absent.
  // IsDirectory on a missing path raises ERR_LOCK2 instead of returning 0.
  EXPECT_EQ(vm.One("FileSize", {vm.Path("none")}).num, -1);
  EXPECT_EQ(vm.One("Exists", {vm.Path("a.txt")}).num, 1);
  EXPECT_EQ(vm.One("Exists", {""}).num, 0);
  EXPECT_EQ(vm.One("IsDirectory", {vm.Path("sub")}).num, 1);
  EXPECT_EQ(vm.Code("IsDirectory", {vm.Path("none")}), uint32_t(ERR_LOCK2));

  // Protection bits against the mode the system reports.
  chmod(vm.Path("b.txt").c_str(), 0640);
  // The second argument must be a table.
  EXPECT_EQ(vm.Code("SetFileAttributes", {vm.Path("b.txt"), DosVal()}), uint32_t(ERR_TABEXPECTED));
  vm_settop(vm.L, 0);
  vm.PushCommand("SetFileAttributes");
  vm_pushstring(vm.L, vm.Path("b.txt").c_str());
  vm_newtable(vm.L);
  // Starting from mode 0640, these flags must leave the mode that stat prints as 644. The time
  // field sets the modification time that is read back below.
  SetFieldNumber(vm.L, "flags", 1 | 2 | 512 | 4096);
  SetFieldString(vm.L, "time", "05-Mar-2012 09:07:03");
  ASSERT_EQ(vm_pcall(vm.L, 2, 0, 0), 0u);
  EXPECT_EQ(Shell("stat -c %a " + vm.Path("b.txt")), "644\n");
  vm.PushCommand("GetFileAttributes");
  vm_pushstring(vm.L, vm.Path("b.txt").c_str());
  ASSERT_EQ(vm_pcall(vm.L, 1, 1, 0), 0u);
  vm_pushstring(vm.L, "time");
  vm_gettable(vm.L, -2);
  EXPECT_STREQ(vm_tostring(vm.L, -1), "05-Mar-2012 09:07:03");
  vm_settop(vm.L, 0);
  // The day needs two digits: "-" must stand at offset 2.
  vm.PushCommand("SetFileAttributes");
  vm_pushstring(vm.L, vm.Path("b.txt").c_str());
  vm_newtable(vm.L);
  SetFieldString(vm.L, "time", "5-Mar-2012 10:00:00");
  EXPECT_EQ(vm_pcall(vm.L, 2, 0, 0), uint32_t(ERR_INVALIDDATE));
  vm_settop(vm.L, 0);

  // Rename stays in the old name's directory.
  mkdir(vm.Path("dir").c_str(), 0755);
  WriteFileBytes(vm.Path("dir/a.txt"), "r");
  // Only the file part of the new name is used. The folder "other" is ignored, and the file lands
  // beside the old one in dir.
  EXPECT_EQ(vm.Code("Rename", {vm.Path("dir/a.txt"), "other/b.txt"}), 0u);
  EXPECT_EQ(ReadFileBytes(vm.Path("dir/b.txt")), "r");

  // MakeDirectory creates every missing level, but it fails under a regular file.
  EXPECT_EQ(vm.Code("MakeDirectory", {vm.Path("x/y/z")}), 0u);
  EXPECT_EQ(vm.One("IsDirectory", {vm.Path("x/y/z")}).num, 1);
  EXPECT_EQ(vm.Code("MakeDirectory", {vm.Path("a.txt/q")}), uint32_t(ERR_CREATEDIR));
  // FullPath adds a separator only when the folder does not already end in one.
  EXPECT_EQ(vm.One("FullPath", {"dir", "f"}).str, "dir/f");
  EXPECT_EQ(vm.One("FullPath", {"dir/", "f"}).str, "dir/f");
  // PathPart keeps the trailing separator, and FilePart is what follows the last separator.
  EXPECT_EQ(vm.One("PathPart", {"dir/sub/f.txt"}).str, "dir/sub/");
  EXPECT_EQ(vm.One("PathPart", {"f.txt"}).str, "");
  EXPECT_EQ(vm.One("FilePart", {"dir/sub/f.txt"}).str, "f.txt");

  // Directory objects: every entry once, then nothing for ever.
  ASSERT_EQ(vm.Code("OpenDirectory", {1, vm.Path("x")}), 0u);
  // Folder x holds only y, so exactly one entry comes back. Each call returns one value per entry
  // and none once the entries are used up, including on later calls.
  int entries = 0;
  while (vm.Call("NextDirectoryEntry", {1}).results.size() == 1) entries++;
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(vm.Call("NextDirectoryEntry", {1}).results.empty());
  EXPECT_EQ(vm.Code("CloseDirectory", {1}), 0u);
  // A handle that was closed once is unknown to CloseDirectory, and a regular file cannot be
  // opened as a directory.
  EXPECT_EQ(vm.Code("CloseDirectory", {1}), uint32_t(ERR_FINDDIR));
  EXPECT_EQ(vm.Code("OpenDirectory", {1, vm.Path("a.txt")}), uint32_t(ERR_NOTADIR));
}

// The current folder as an absolute path without a trailing slash, whichever way it was named.
TEST(DosPaths, CurrentDirectoryNamesTheFolder) {
  DosVm vm;
  mkdir(vm.Path("sub").c_str(), 0755);
  // Expected paths are built from the resolved folder, because the rows check that a trailing
  // slash and .. are resolved away.
  char *real = realpath(vm.dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = real;
  std::free(real);
  char before[4096];
  // ChangeDirectory moves the whole process, so the starting folder is saved here and restored at
  // the end.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  struct Row {
    std::string target, expected;
  } rows[] = {
      {root, root},
      {root + "/", root},
      {root + "/sub/", root + "/sub"},
      {root + "/sub/..", root},
      {"/", "/"},
  };
  // The root keeps its single slash, unlike the other folders.
  for (const Row &r : rows) {
    ASSERT_EQ(vm.Code("ChangeDirectory", {r.target}), 0u) << r.target;
    EXPECT_EQ(vm.One("GetCurrentDirectory", {}).str, r.expected) << r.target;
  }
  ASSERT_EQ(chdir(before), 0);
}

TEST(DosPaths, EnvironmentAndPrograms) {
  DosVm vm;
  EXPECT_EQ(vm.Code("SetEnv", {"QM_DOS_TEST", "v1"}), 0u);
  // GetEnv returns the value and a found flag, and after UnsetEnv the flag is 0.
  DosCall c = vm.Call("GetEnv", {"QM_DOS_TEST"});
  ASSERT_EQ(c.results.size(), 2u);
  EXPECT_EQ(c.results[0].str, "v1");
  EXPECT_EQ(c.results[1].num, 1);
  EXPECT_EQ(vm.Code("UnsetEnv", {"QM_DOS_TEST"}), 0u);
  EXPECT_EQ(vm.Call("GetEnv", {"QM_DOS_TEST"}).results[1].num, 0);
  // Execute waits; the program path may hold blanks, and the rest is shell text.
  std::string script = vm.Path("my prog.sh");
  WriteFileBytes(script, "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  chmod(script.c_str(), 0755);
  // The script path holds a blank, so it is quoted. The script writes its first argument into the
  // file named by its second.
  EXPECT_EQ(vm.Code("Execute", {"\"" + script + "\" hello " + vm.Path("out.txt"), 0}), 0u);
  EXPECT_EQ(ReadFileBytes(vm.Path("out.txt")), "hello\n");
  // An empty command line and an unclosed quote are usage errors, and a program that does not
  // exist is a read error.
  EXPECT_EQ(vm.Code("Execute", {""}), uint32_t(ERR_WRONGUSAGE));
  EXPECT_EQ(vm.Code("Execute", {"\"unclosed"}), uint32_t(ERR_WRONGUSAGE));
  EXPECT_EQ(vm.Code("Execute", {"\"" + vm.Path("no such program") + "\" hello"}), uint32_t(ERR_READFILE));
}

// A program in a virtual file runs from one private copy, made at its first launch; a copy that
// failed is made again at the next, never launched half made.
TEST(DosPaths, ProgramsInVirtualFilesAreCopiedOnce) {
  DosVm vm;
  const std::string script = "#!/bin/sh\necho \"$0\" >> \"$1\"\n";
  // The window starts after the three bytes PAD and is exactly as long as the script, so TAIL
  // stays outside it.
  const int length = int(script.size());
  std::string name = vm.One("DefineVirtualFile", {vm.Path("box.bin"), 3, length, "prog.sh"}).str;
  std::string line = "\"" + name + "\" " + vm.Path("out.txt");
  EXPECT_EQ(vm.Code("Execute", {line}), uint32_t(ERR_READFILE));  // no container yet
  WriteFileBytes(vm.Path("box.bin"), "PAD" + script + "TAIL");
  // Each launch appends its own $0 to out.txt, so two equal lines show that the second run used
  // the same copy as the first.
  for (int i = 0; i < 2; i++) EXPECT_EQ(vm.Code("Execute", {line}), 0u) << i;
  std::string out = ReadFileBytes(vm.Path("out.txt"));
  size_t cut = out.find('\n');
  ASSERT_NE(cut, std::string::npos) << out;
  std::string copy = out.substr(0, cut);
  EXPECT_EQ(out, copy + "\n" + copy + "\n");
  EXPECT_NE(copy.find(".sh"), std::string::npos) << copy;  // the display name's extension is kept
}

// The date text round trip in fixed zones, the file's own times checked by stat against GNU
// date reading the same text in the same zone: SetFileAttributes writes what date -d means,
// GetFileAttributes reads it back unchanged, before 1970 too. POSIX zone rules need no zone
// database.
TEST(DosPaths, DateTextRoundTripsInEveryZone) {
  // The zone of the process comes back however the test ends.
  struct ZoneGuard {
    bool had = std::getenv("TZ") != nullptr;
    std::string saved = had ? std::getenv("TZ") : "";
    ~ZoneGuard() {
      if (had) setenv("TZ", saved.c_str(), 1);
      else unsetenv("TZ");
      tzset();
    }
  } guard;
  struct Case {
    const char *zone, *modified, *accessed, *isoModified, *isoAccessed;
  } cases[] = {
      {"UTC0", "05-Mar-2012 09:07:03", "01-Jan-1970 00:00:01", "2012-03-05 09:07:03", "1970-01-01 00:00:01"},
      {"UTC0", "29-Feb-2000 23:59:59", "31-Dec-2037 12:00:00", "2000-02-29 23:59:59", "2037-12-31 12:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "01-Jul-2021 12:00:00", "15-Jan-2021 08:30:00", "2021-07-01 12:00:00",
       "2021-01-15 08:30:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "31-Dec-1999 23:59:59", "04-Jul-2010 00:00:00", "1999-12-31 23:59:59",
       "2010-07-04 00:00:00"},
      // Before 1970 and past 2038 the seconds leave the 32-bit unsigned range.
      {"UTC0", "31-Dec-1969 23:59:59", "01-Jan-1960 00:00:00", "1969-12-31 23:59:59", "1960-01-01 00:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "01-Jul-1955 12:00:00", "15-Jan-1905 08:30:00", "1955-07-01 12:00:00",
       "1905-01-15 08:30:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "15-Jul-2040 06:07:08", "01-Jan-1970 00:00:00", "2040-07-15 06:07:08",
       "1970-01-01 00:00:00"},
  };
  for (const Case &c : cases) {
    std::string where = std::string(c.zone) + " " + c.modified;
    setenv("TZ", c.zone, 1);
    // tzset makes the C library reread TZ. The DosVm is made afterwards, so every call in the case
    // runs in that zone.
    tzset();
    DosVm vm;
    std::string file = vm.Path("dated.txt");
    WriteFileBytes(file, "d");
    vm_settop(vm.L, 0);
    vm.PushCommand("SetFileAttributes");
    vm_pushstring(vm.L, file.c_str());
    vm_newtable(vm.L);
    SetFieldString(vm.L, "time", c.modified);
    SetFieldString(vm.L, "lastaccesstime", c.accessed);
    ASSERT_EQ(vm_pcall(vm.L, 2, 0, 0), 0u) << where;
    std::string inZone = std::string("TZ='") + c.zone + "' ";
    // stat %Y and %X print the modification and access times as epoch seconds, and date -d turns
    // the ISO text into seconds in the same zone.
    EXPECT_EQ(Shell("stat -c %Y " + file), Shell(inZone + "date -d '" + c.isoModified + "' +%s")) << where;
    EXPECT_EQ(Shell("stat -c %X " + file), Shell(inZone + "date -d '" + c.isoAccessed + "' +%s")) << where;
    vm.PushCommand("GetFileAttributes");
    vm_pushstring(vm.L, file.c_str());
    ASSERT_EQ(vm_pcall(vm.L, 1, 1, 0), 0u) << where;
    // GetFileAttributes must give back both texts exactly as they were set.
    for (auto [key, text] : {std::pair{"time", c.modified}, std::pair{"lastaccesstime", c.accessed}}) {
      vm_pushstring(vm.L, key);
      vm_gettable(vm.L, -2);
      EXPECT_STREQ(vm_tostring(vm.L, -1), text) << where << " " << key;
      vm_pop(vm.L, 1);
    }
    vm_settop(vm.L, 0);
  }
}

}  // namespace
