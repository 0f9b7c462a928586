// What a process holds and uses, read from /proc: open descriptors, threads,
// resident memory and processor time, and the system's load. Tests compare
// two samples to find leaks; the load benchmark measures CPU.
#pragma once
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

struct ProcessSample {
  int fds = 0;
  int threads = 0;
  long rssKb = 0;
};

// Entries of a /proc folder, "." and ".." not counted.
inline int CountProcEntries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// pid 0 is the calling process.
inline ProcessSample SampleProcess(pid_t pid = 0) {
  std::string proc = pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
  ProcessSample s;
  s.fds = CountProcEntries(proc + "/fd");
  s.threads = CountProcEntries(proc + "/task");
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      s.rssKb = std::stol(line.substr(6));
  return s;
}

// Processor seconds the process has used so far, all its threads, user and
// system; 0 when it cannot be read.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size())
    return 0;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  const char *p = text.c_str() + close + 2;
  for (int field = 3; field < 14 && p != nullptr; ++field) {
    p = strchr(p, ' ');
    if (p != nullptr)
      ++p;
  }
  unsigned long utime = 0, stime = 0;
  if (p == nullptr || sscanf(p, "%lu %lu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The system's load averages, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

// The folder of the running program; "." when it cannot be read.
inline std::string ExecutableDirectory() {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : "./";
  return path.substr(0, path.rfind('/'));
}
