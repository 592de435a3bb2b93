// Built against the recording engine: which worker ran each entry's share.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "kernels.h"
#include "relabel.h"

namespace {

struct Recorded {
  std::vector<int> writer;
  std::vector<std::atomic<int>> writes;
  explicit Recorded(int n) : writer(n, -1), writes(n) {
    relabelWriter = writer.data();
    relabelWriteCount = writes.data();
  }
  ~Recorded() {
    relabelWriter = nullptr;
    relabelWriteCount = nullptr;
  }
};

// The table's entries all have key 1, which the list holds last, at position
// count; with count 0 the result is a copy of the table.
void run(int n, int count, std::vector<double>& result) {
  std::vector<double> table(n, 1.5), list(count, 9.0);
  if (count > 0) list.back() = 1.0;
  result.assign(n, 0.0);
  relabelParallel(table.data(), n, list.data(), count, result.data());
}

// With the team the runtime grants (OMP_THREAD_LIMIT and OMP_DYNAMIC vary it
// between runs of this test), every entry is written by exactly one worker,
// and with the full team worker t has exactly the entries t, t + numCores, ...
// Writes are recorded where each share writes them, for list lengths that take
// each kind of share (none, a single entry, short lists, long ones), and for
// teams of this machine's size and of others (each worker starts part way into
// its share, at a place that depends on the team's size). Windows builds keep
// the machine's size: under Wine, a plain program with MinGW's libgomp that runs
// a team of 8 on 2 CPUs and then a smaller one hangs at exit in some runs.
TEST(Shares, DisjointAndCoverEveryEntry) {
  const int machine = numCores;
  struct Restore {
    int cores;
    ~Restore() { numCores = cores; }
  } restore{machine};
#ifdef _WIN32
  for (int team : {machine}) {
#else
  for (int team : {machine, 3, 5, 8}) {
#endif
    numCores = team;
    for (int count : {0, 1, 2, 20, 100}) {
      for (int n : {0, 1, team - 1, team, team + 1, 2 * team + 1, 1000, 1003}) {
        Recorded rec(n);
        std::vector<double> result;
        // The full team is certain only without dynamic teams or a thread limit.
        const bool fullTeam = !omp_get_dynamic() && omp_get_thread_limit() >= team;
        run(n, count, result);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(rec.writes[i].load(), 1)
              << "entry " << i << " of " << n << ", list " << count << ", team " << team;
          ASSERT_EQ(result[i], count > 0 ? count : 1.5);
          if (fullTeam) {
            ASSERT_EQ(rec.writer[i], i % team)
                << "entry " << i << ", list " << count << ", team " << team;
          }
        }
      }
    }
  }
}

TEST(Shares, SmallerTeamsFromInsideAParallelRegion) {
  const int n = 997;
  Recorded rec(n);
  std::vector<double> result;
#pragma omp parallel num_threads(2)
#pragma omp single
  run(n, 2, result);  // nested: the runtime grants a team of one
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(rec.writes[i].load(), 1) << "entry " << i;
    ASSERT_EQ(rec.writer[i], 0);
  }
}

#ifndef _WIN32
int threadCount() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) threads += e->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

extern "C" int kmp_get_blocktime(void) __attribute__((weak));

// Whether this process's threads come down to `most` within 2 s.
bool threadsComeDownTo(int most) {
  for (int waited = 0; threadCount() > most; ++waited) {
    if (waited == 200) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a forked child finds wrong in three calls: 1 a result or a share, 2 threads of its calls
// left behind. On GCC's runtime the child's calls run on fresh threads whose workers end with them,
// so it comes back to its threads at fork; LLVM's runtime (a block time: the sanitizer builds)
// parks its workers after calls in any process, so there the child only may not gain threads from
// its first call to its third.
int callsInForkedChild(int n, int count, const std::vector<double>& want) {
  const int threadsAtFork = threadCount();
  const bool fullTeam = !omp_get_dynamic() && omp_get_thread_limit() >= numCores;
  int threadsAfterFirst = 0;
  for (int call = 0; call < 3; ++call) {
    Recorded rec(n);
    std::vector<double> result;
    run(n, count, result);
    for (int i = 0; i < n; ++i)
      if (rec.writes[i].load() != 1 || result[i] != want[i] ||
          (fullTeam && rec.writer[i] != i % numCores))
        return 1;
    if (call == 0 && kmp_get_blocktime) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      threadsAfterFirst = threadCount();
    }
  }
  return threadsComeDownTo(kmp_get_blocktime ? threadsAfterFirst : threadsAtFork) ? 0 : 2;
}

// A process forked after calls (the child of a host's fork) runs its own calls on a full team,
// exactly, and keeps none of their threads; the parent goes on as before. The runtime parked the
// team's workers with this thread, and the child has none of them: a child still running after
// 30 s has hung, and is killed.
TEST(Shares, ForkedChildCallsOnAFullTeamAndKeepsNoThreads) {
  const int n = 1003, count = 20;
  std::vector<double> want;
  run(n, count, want);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(callsInForkedChild(n, count, want));
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 3000 && done == 0; ++waited) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the forked child's calls did not return within 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the forked child died, status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: a wrong result or share, 2: threads left after its calls";
  std::vector<double> again;
  run(n, count, again);
  EXPECT_EQ(again, want);
}
#endif

}  // namespace
