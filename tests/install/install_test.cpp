// cmake --install as a user runs it: what lands where, and the installed
// program run from another folder, after the install is moved, and without
// its library folder. Each test installs into a prefix of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;
namespace fs = std::filesystem;

namespace {

const std::string NO_REGISTRY = "ZORUDA2_REGISTRY=" TEST_WORK_DIR "/none.reg";
const std::vector<std::string> QZSIM_ARGS = {"qzsim", "0", "2",  "255", "c3", "49", "fa", "1111",
                                             "255",   "c3", "49", "fa",  "1111"};

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Installs the build into a fresh prefix named for the running test.
std::string Install() {
  const std::string prefix = TEST_WORK_DIR "/" + TestName() + "/prefix";
  fs::remove_all(fs::path(prefix).parent_path());
  Process p({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix}, Input::Null, {},
            Milliseconds(60000));
  EXPECT_TRUE(p.Start());
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 0) << Describe(s) << "\n" << p.Output() << p.Errors();
  return prefix;
}

// The program started in the folder `dir`, as a user elsewhere would.
std::vector<std::string> InFolder(const std::string &dir, const std::string &program,
                                  const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct Session {
  std::string output; // build date and time stamps normalised
  Status status;
};

// The README's session on qzsim: bus on, a frame on each channel, channel
// information, the end of the run, q at the end prompt.
Session QzsimSession(const std::string &program, const std::string &dir) {
  Process p(InFolder(dir, program, QZSIM_ARGS), Input::Pipe, {NO_REGISTRY});
  Session s;
  if (!p.Start())
    return s;
  p.SendWhen(PRESS_4, "4");
  p.SendWhen("BusOn channel 0\n", "6");
  p.SendWhen("RX1 ID:S-Id         0=0x00000000 Len:2 01 11", "7");
  p.SendWhen("RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22", "1");
  p.SendWhen("ChannelInfo: Channel:0", "x");
  p.SendWhen(END_PROMPT, "q");
  s.status = p.Wait();
  s.output = WithoutTimeStamps(WithoutBuildDate(p.Output()));
  return s;
}

void ExpectShown(const Process &p, const std::string &text) {
  EXPECT_NE(p.Output().find(text), std::string::npos) << Printable(text) << "\nin:\n" << p.Output();
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Names(const fs::path &dir) {
  std::set<std::string> names;
  if (fs::is_directory(dir))
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
      names.insert(entry.path().filename().string());
  return names;
}

TEST(Install, ProgramDriversDocsAndManualPageEachInItsFolderAndNothingElse) {
  const fs::path prefix = Install();
  using Set = std::set<std::string>;
  EXPECT_EQ(Names(prefix), (Set{"bin", "include", "lib", "share"}));
  EXPECT_EQ(Names(prefix / "bin"), Set{"zoruda2"});
  EXPECT_EQ(Names(prefix / "include"), Set{"zoruda2.h"});
  EXPECT_EQ(Names(prefix / "lib"), (Set{"python3", "zoruda2"}));
  // The C library as its file, its SONAME and the name to link with.
  EXPECT_EQ(Names(prefix / "lib/zoruda2"),
            (Set{"libzoruda2.so", "libzoruda2.so.1", "libzoruda2.so." PROJECT_VERSION_TEXT,
                 "qzsim.so", "socketcan.so"}));
  const fs::path packages = prefix / "lib/python3/dist-packages";
  const std::string distInfo = "can_zoruda2-" PROJECT_VERSION_TEXT ".dist-info";
  EXPECT_EQ(Names(packages), (Set{"can_zoruda2", distInfo}));
  EXPECT_EQ(Names(packages / distInfo), (Set{"METADATA", "entry_points.txt"}));
  EXPECT_EQ(Names(packages / "can_zoruda2"),
            (Set{"__init__.py", "_library.py", "bus.py", "timing.py"}));
  EXPECT_EQ(Names(prefix / "share"), (Set{"doc", "man"}));
  EXPECT_EQ(Names(prefix / "share/man/man1"), Set{"zoruda2.1"});
  const fs::path doc = prefix / "share/doc/zoruda2";
  EXPECT_EQ(Names(doc), (Set{"README.md", "CHANGELOG.md", "docs", "examples"}));
  EXPECT_EQ(Names(doc / "examples"), Set{"registry.reg"});
  // Every Markdown page of docs/, as it stands in the source.
  Set pages;
  for (const std::string &name : Names(SOURCE_DIR "/docs"))
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
      pages.insert(name);
  EXPECT_EQ(Names(doc / "docs"), pages);
  for (const std::string &page : pages)
    EXPECT_EQ(ReadFile(doc / "docs" / page), ReadFile(fs::path(SOURCE_DIR "/docs") / page))
        << page;
  EXPECT_EQ(ReadFile(doc / "README.md"), ReadFile(SOURCE_DIR "/README.md"));
}

// The library is found through the install's lib/zoruda2 (not beside the
// program, and not by a path baked in at build time): from another folder,
// after the whole prefix has moved, the session is the build folder's; with
// the library folder gone, nothing else finds the library.
TEST(Install, InstalledProgramRunsTheBuildFoldersSessionWhereverTheInstallIs) {
  const fs::path prefix = Install();
  const std::string elsewhere = TEST_WORK_DIR "/" + TestName();
  Session reference = QzsimSession(ZORUDA2_BINARY, BUILD_DIR);
  ASSERT_EQ(reference.status.exitCode, 'q') << Describe(reference.status) << reference.output;
  ASSERT_NE(reference.output.find("TX1 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:T\n"),
            std::string::npos)
      << reference.output;

  Session installed = QzsimSession((prefix / "bin/zoruda2").string(), elsewhere);
  EXPECT_EQ(installed.status.exitCode, 'q') << Describe(installed.status);
  EXPECT_EQ(installed.output, reference.output);

  const fs::path moved = fs::path(elsewhere) / "moved" / "somewhere";
  fs::create_directories(moved.parent_path());
  fs::rename(prefix, moved);
  Session relocated = QzsimSession((moved / "bin/zoruda2").string(), "/");
  EXPECT_EQ(relocated.status.exitCode, 'q') << Describe(relocated.status);
  EXPECT_EQ(relocated.output, reference.output);

  fs::rename(moved / "lib/zoruda2", moved / "lib/elsewhere");
  Process p(InFolder(elsewhere, (moved / "bin/zoruda2").string(), QZSIM_ARGS), Input::Pipe,
            {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.SendWhen(END_PROMPT, "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  ExpectShown(p, "- DLL: qzsim.so - Board/Port: 0\nLoadLibrary\nERROR: LoadLibrary 126\n");
}

// python-can finds the installed interface through its .dist-info, and the
// module finds libzoruda2 and qzsim.so in the install's lib/zoruda2, from
// another folder and after the install has moved: the README's two lines.
TEST(Install, InstalledPythonInterfaceReceivesFromQzsimWhereverTheInstallIs) {
  const fs::path prefix = Install();
  const fs::path moved = fs::path(TEST_WORK_DIR "/" + TestName()) / "moved";
  fs::rename(prefix, moved);
  const std::string line =
      "import can; b = can.Bus(interface='zoruda2', channel=0, driver='qzsim', "
      "bitrate=500000); print(b.recv(1)); b.shutdown()";
  std::vector<std::string> env = {NO_REGISTRY, "PYTHONDONTWRITEBYTECODE=1", "QZSIM_TRAFFIC=100",
                                  "PYTHONPATH=" + (moved / "lib/python3/dist-packages").string()};
  if (PYTHON_PRELOAD[0] != '\0') { // a sanitizer build's library in a Python without it
    env.push_back("LD_PRELOAD=" PYTHON_PRELOAD);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  Process p(InFolder("/", "/usr/bin/python3", {"-c", line}), Input::Null, env,
            Milliseconds(60000));
  ASSERT_TRUE(p.Start());
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 0) << Describe(s) << p.Errors();
  // The remote node's first frame: error frames (the bus on's status event)
  // come only when asked for.
  ExpectShown(p, "Timestamp: ");
  ExpectShown(p, "ID: 0100    S Rx                DL:  8    00 00 00 00 00 00 00 00     "
                 "Channel: 0\n");
}

// The installed example registry names qzsim under a second name with the
// firmware code C1K1; its bare "Dll" is found in the install too.
TEST(Install, ExampleRegistryOpensQzsimUnderASecondName) {
  const fs::path prefix = Install();
  const std::string registry =
      (prefix / "share/doc/zoruda2/examples/registry.reg").string();
  Process p(InFolder("/", (prefix / "bin/zoruda2").string(),
                     {"qzsim-kline", "0", "1", "255", "c3", "49", "fa", "1001"}),
            Input::Pipe, {"ZORUDA2_REGISTRY=" + registry});
  ASSERT_TRUE(p.Start());
  p.SendWhen(PRESS_4, "x");
  p.SendWhen(END_PROMPT, "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  ExpectShown(p, "- DLL: qzsim.so - Board/Port: 0\nLoadLibrary\n"
                 "DriverOpen (..Firmware download..) ok\n");
  ExpectShown(p, "  FirmwareCode: C1K1\n");
  EXPECT_EQ(p.Errors(), "") << "no warnings about the example file";
}

// Options as the help text names them: "-h", "--version" (a '-' that starts
// a word, followed by a letter or a second '-').
std::set<std::string> OptionsIn(const std::string &text) {
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  std::set<std::string> options;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && word(text[i - 1])))
      continue;
    size_t end = i;
    while (end < text.size() && word(text[end]))
      ++end;
    std::string option = text.substr(i, end - i);
    if (option.size() > 1 && option != "--" && option.back() != '-')
      options.insert(option);
    i = end;
  }
  return options;
}

// The installed manual page's source with its minus escapes and font
// changes taken out.
std::string PlainManualPage(const fs::path &prefix) {
  const std::string page = ReadFile(prefix / "share/man/man1/zoruda2.1");
  std::string plain;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
      i += 2;
    } else {
      plain += page[i];
    }
  }
  return plain;
}

// The section NAME of a plain page, from its .SH line to the next.
std::string ManualSection(const std::string &plain, const std::string &name) {
  const size_t start = plain.find("\n.SH " + name + "\n");
  if (start == std::string::npos)
    return "";
  return plain.substr(start, plain.find("\n.SH ", start + 1) - start);
}

// The tag lines of a section: each line that follows a .TP.
std::string TagLines(const std::string &section) {
  std::string tags;
  for (size_t at = section.find("\n.TP\n"); at != std::string::npos;
       at = section.find("\n.TP\n", at + 1)) {
    const size_t start = at + 5;
    tags += section.substr(start, section.find('\n', start) - start) + "\n";
  }
  return tags;
}

// The version the program prints is the project's; the manual page names
// it too and has an entry of its own for every option that --help lists.
TEST(Install, VersionAndManualPageMatchTheProgram) {
  const fs::path prefix = Install();
  const std::string program = (prefix / "bin/zoruda2").string();
  Process version({program, "--version"}, Input::Null);
  ASSERT_TRUE(version.Start());
  EXPECT_EQ(version.Wait().exitCode, 0);
  EXPECT_EQ(version.Output().rfind("zoruda2 " PROJECT_VERSION_TEXT "\nbuild of ", 0), 0u)
      << version.Output();

  Process help({program, "--help"}, Input::Null);
  ASSERT_TRUE(help.Start());
  EXPECT_EQ(help.Wait().exitCode, 0);
  // The options the help text lists: its lines that start with one.
  std::string listed;
  std::istringstream lines(help.Output());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  -", 0) == 0 || line.rfind("  zoruda2 -", 0) == 0)
      listed += line + "\n";
  const std::set<std::string> options = OptionsIn(listed);
  EXPECT_TRUE(options.count("--help") && options.count("-h") && options.count("--version"))
      << "the help text's options were not recognised";

  const std::string plain = PlainManualPage(prefix);
  EXPECT_NE(plain.find(".TH ZORUDA2 1 \"\" \"zoruda2 " PROJECT_VERSION_TEXT "\""),
            std::string::npos);
  const std::set<std::string> entries = OptionsIn(TagLines(ManualSection(plain, "OPTIONS")));
  for (const std::string &option : options)
    EXPECT_TRUE(entries.count(option)) << option << " has no .TP entry under OPTIONS";
}

// The manual page's FILES names every page of docs/, and its ENVIRONMENT
// every variable of the program and its drivers (QZSIM_..., SOCKETCAN_...,
// ZORUDA2_...) that those pages describe.
TEST(Install, ManualPageNamesEveryDocsPageAndVariable) {
  const std::string plain = PlainManualPage(Install());
  const std::string files = ManualSection(plain, "FILES");
  const std::string environment = ManualSection(plain, "ENVIRONMENT");
  ASSERT_NE(files, "");
  ASSERT_NE(environment, "");
  auto upper = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  std::set<std::string> variables;
  for (const std::string &name : Names(SOURCE_DIR "/docs")) {
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".md") != 0)
      continue;
    EXPECT_NE(files.find(name), std::string::npos) << name << " is not named under FILES";
    const std::string text = ReadFile(fs::path(SOURCE_DIR "/docs") / name);
    for (size_t i = 0, end = 0; i < text.size(); i = end + 1) {
      for (end = i; end < text.size() && upper(text[end]);)
        ++end;
      std::string word = text.substr(i, end - i);
      while (!word.empty() && word.back() >= '0' && word.back() <= '9')
        word.pop_back(); // SOCKETCAN_BOARD0 is SOCKETCAN_BOARD<n>
      for (const char *prefix : {"QZSIM_", "SOCKETCAN_", "ZORUDA2_"})
        if (word.rfind(prefix, 0) == 0 && word.size() > std::string(prefix).size())
          variables.insert(word);
    }
  }
  EXPECT_TRUE(variables.count("QZSIM_TRAFFIC")) << "the docs' variables were not recognised";
  const std::string tags = TagLines(environment);
  for (const std::string &variable : variables)
    EXPECT_NE(tags.find(variable), std::string::npos) << variable << " has no entry under ENVIRONMENT";
}

} // namespace
