// What a process holds, read from /proc: open descriptors, threads and
// resident memory. Tests compare two samples to find leaks.
#pragma once
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>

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
