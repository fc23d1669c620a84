#pragma once
// Runs a piece of a test in a child process whose address space is limited, so that an
// allocation beyond the limit fails there (std::bad_alloc) without touching the test.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>

// False where the limit cannot be used: a sanitizer reserves terabytes of shadow memory.
inline bool AddressSpaceCanBeLimited() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// `work` in a child whose address space may grow by `extraBytes` beyond what it has; true
// when it returned true. An exception out of `work` (a bad_alloc nobody caught), an abort or
// a crash gives false.
inline bool WithinMemory(std::size_t extraBytes, const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extraBytes,
                       RLIM_INFINITY};
    bool ok = false;
    try {
      ok = pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0 && work();
    } catch (...) {
      // What escapes `work` is the failure itself: the test framework must not go on here.
      ::_exit(2);
    }
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
