// mexhost [--runtime LIB [--global]] MODULE TABLE LIST: loads a MEX module the
// way a host does, calls it with two double matrices and one result, and prints
// the console output and the result. Matrices are written as in MATLAB:
// "1 2 3; 4 5 6".
// mexhost [--runtime LIB [--global]] --time MODULE: the median time of a call
// with a 10-entry table, back to back and after 20 ms idle, the process's
// threads, and the CPU time it burns in the second after the last call.
// mexhost [--runtime LIB [--global]] --calls ENTRIES LIST CALLS PAUSE_MS MODULE:
// the median and 99th percentile of CALLS calls with a table of ENTRIES entries
// against a list of LIST, each after PAUSE_MS ms idle (0: back to back).
// --runtime starts an OpenMP runtime in the host first, as hosts that run their
// own do (privately, or with --global in the global symbol scope).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

double processCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](FILETIME t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
#endif
}

// The times of `calls` calls, sorted, in us, of a table of `entries` entries against a list of
// `listLength` distinct keys in random order, every table entry matching one of them; each call
// after pauseMs ms idle. Empty if a call failed.
std::vector<double> callTimes(MexFunction entry, size_t entries, size_t listLength, int calls,
                              int pauseMs) {
  const size_t tableDims[2] = {1, entries}, listDims[2] = {1, listLength};
  mxArray* table = hostCreateArray(hostDouble, 2, tableDims, 0);
  mxArray* list = hostCreateArray(hostDouble, 2, listDims, 0);
  std::mt19937_64 rng(entries * 31 + listLength);
  std::vector<double> keys(listLength);
  std::iota(keys.begin(), keys.end(), 0.5);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::copy(keys.begin(), keys.end(), mxGetPr(list));
  for (size_t k = 0; k < entries && listLength > 0; ++k) mxGetPr(table)[k] = rng() % listLength;
  const mxArray* args[2] = {table, list};
  std::vector<double> times;
  for (int k = 0; k < calls; ++k) {
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    mxArray* result[1];
    const auto start = std::chrono::steady_clock::now();
    const int failed = hostCall(entry, 1, result, 2, args);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (failed) {
      times.clear();
      break;
    }
    hostDestroyArray(result[0]);
  }
  hostDestroyArray(table);
  hostDestroyArray(list);
  std::sort(times.begin(), times.end());
  return times;
}

double percentile(const std::vector<double>& sorted, int p) {
  return sorted.empty() ? -1.0 : sorted[(sorted.size() - 1) * p / 100];
}

int timeCalls(MexFunction entry) {
  const int threadsBefore = hostThreadCount();
  const double backToBack = percentile(callTimes(entry, 10, 10, 2000, 0), 50);
  const double idle = percentile(callTimes(entry, 10, 10, 50, 20), 50);
  const int threadsAfter = hostThreadCount();
  const double cpu = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("call with 10 entries, median: %.1f us back to back, %.1f us after 20 ms idle\n",
              backToBack, idle);
  std::printf("threads: %d before the first call, %d after; CPU in the second after: %.1f ms\n",
              threadsBefore, threadsAfter, 1e3 * (processCpuSeconds() - cpu));
  return backToBack < 0 || idle < 0;
}

mxArray* parseMatrix(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::stringstream rowsIn(text);
  std::string row;
  while (std::getline(rowsIn, row, ';')) {
    for (char& c : row)
      if (c == ',') c = ' ';
    std::stringstream values(row);
    std::vector<double> r;
    std::string value;
    while (values >> value) {
      char* end = nullptr;
      r.push_back(std::strtod(value.c_str(), &end));
      if (*end != '\0') return nullptr;
    }
    if (!r.empty()) rows.push_back(r);
  }
  const size_t dims[2] = {rows.size(), rows.empty() ? 0 : rows[0].size()};
  for (const auto& r : rows)
    if (r.size() != dims[1]) return nullptr;
  mxArray* array = hostCreateArray(hostDouble, 2, dims, 0);
  double* data = mxGetPr(array);
  for (size_t i = 0; i < dims[0]; ++i)
    for (size_t j = 0; j < dims[1]; ++j) data[i + j * dims[0]] = rows[i][j];
  return array;
}

}  // namespace

static int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--runtime LIB [--global]] MODULE TABLE LIST\n"
               "       %s [--runtime LIB [--global]] --time MODULE\n"
               "       %s [--runtime LIB [--global]] --calls ENTRIES LIST CALLS PAUSE_MS MODULE\n"
               "  e.g. %s meshLookup.mexa64 \"7 9; 9 8\" \"8 9 7\"\n",
               program, program, program, program);
  return 2;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--runtime") {
    const bool global = args.size() >= 3 && args[2] == "--global";
    if (hostStartRuntime(args[1].c_str(), global) != 0) {
      std::fprintf(stderr, "%s\n", hostLastError());
      return 1;
    }
    args.erase(args.begin(), args.begin() + (global ? 3 : 2));
  }
  const bool time = !args.empty() && args[0] == "--time";
  const bool calls = !args.empty() && args[0] == "--calls";
  std::vector<long> numbers;
  if (time) args.erase(args.begin());
  for (size_t k = 1; calls && k < 5 && k < args.size(); ++k)
    numbers.push_back(std::strtol(args[k].c_str(), nullptr, 10));
  if (calls) args.erase(args.begin(), args.begin() + std::min<size_t>(5, args.size()));
  if (args.size() != (time || calls ? 1u : 3u) || (calls && numbers.size() != 4) ||
      std::any_of(numbers.begin(), numbers.end(), [](long x) { return x < 0; }))
    return usage(argv[0]);
  MexFunction entry = hostLoadModule(args[0].c_str());
  if (!entry) {
    std::fprintf(stderr, "%s\n", hostLastError());
    return 1;
  }
  if (time) return timeCalls(entry);
  if (calls) {
    const auto times = callTimes(entry, numbers[0], numbers[1], static_cast<int>(numbers[2]),
                                 static_cast<int>(numbers[3]));
    std::printf("median %.1f us, 99th percentile %.1f us, %zu calls\n", percentile(times, 50),
                percentile(times, 99), times.size());
    return times.empty();
  }
  mxArray* table = parseMatrix(args[1]);
  mxArray* list = parseMatrix(args[2]);
  int status = 0;
  if (!table || !list) {
    std::fprintf(stderr, "not a matrix of numbers with rows of one length: \"%s\"\n",
                 (table ? args[2] : args[1]).c_str());
    status = 2;
  } else {
    const mxArray* callArgs[2] = {table, list};
    hostSetEcho(1);
    mxArray* result[1];
    if (hostCall(entry, 1, result, 2, callArgs) != 0) {
      std::fprintf(stderr, "error: %s\n", hostLastError());
      status = 1;
    } else {
      const size_t rows = mxGetM(result[0]), cols = mxGetN(result[0]);
      const double* data = mxGetPr(result[0]);
      for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < cols; ++j) std::printf(j ? " %.17g" : "%.17g", data[i + j * rows]);
        std::printf("\n");
      }
      hostDestroyArray(result[0]);
    }
  }
  hostDestroyArray(table);
  hostDestroyArray(list);
  return status;
}
