// Each kernel alone on 128 KiB inputs resident in cache, in bytes of input per CPU cycle.
//
//     kernel_bench [kernel ...]
//     kernel_bench --list      (the kernels this CPU supports, the one the tool runs last)
//
// Runs every supported kernel of the table (or those named) over each conversion at 7-,
// 40- and 1000-byte lines, the scan alone and the counting scan (text in the target form,
// and text whose first line ending is not), a scan and a conversion that also look for
// NUL bytes (as the in-place converter's do), and the scan and the conversions both ways
// of text in 16- and 32-bit code units (UTF-16LE, UTF-32LE). The CPU's clock is measured
// with a chain of dependent additions, one a cycle, so that the figures hold at whatever
// clock the CPU runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernels.h"

namespace {

using Clock = std::chrono::steady_clock;
using K = LineEndingKind;

constexpr std::size_t kSize = std::size_t{128} * 1024;
constexpr std::size_t kSkew = 2048;  // as the engine lays out its buffers

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

/// Cycles per second, from a loop of additions that each wait for the one before, at the
/// clock the CPU runs at just now.
double clockHz() {
  constexpr std::uint64_t kAdds = 40000000;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    std::uint64_t x = 1, one = 1;
    __asm__ volatile("" : "+r"(one));  // not a constant the compiler knows
    const Clock::time_point start = Clock::now();
    for (std::uint64_t i = 0; i < kAdds; i += 8) {
      // Eight dependent additions the compiler may neither fold nor reorder.
      __asm__ volatile(
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
          : "+r"(x)
          : "r"(one));
    }
    const double hz = kAdds / seconds(start);
    best = hz > best ? hz : best;
  }
  return best;
}

/// Lines of line bytes each, the last `ending` of them, up to kSize bytes.
std::vector<unsigned char> lines(std::size_t line, const std::string& ending) {
  std::vector<unsigned char> v;
  std::uint32_t seed = 12345;
  while (v.size() < kSize) {
    for (std::size_t k = 0; k + ending.size() < line; ++k) {
      seed = seed * 1103515245u + 12345u;
      v.push_back(static_cast<unsigned char>('a' + (seed >> 16) % 26));
    }
    v.insert(v.end(), ending.begin(), ending.end());
  }
  v.resize(kSize);
  return v;
}

std::vector<unsigned char> mixed(std::size_t line) {
  std::vector<unsigned char> v;
  std::uint32_t seed = 99;
  static const char* const endings[] = {"\r\n", "\n", "\r"};
  while (v.size() < kSize) {
    seed = seed * 1103515245u + 12345u;
    const std::string ending = endings[(seed >> 16) % 3];
    for (std::size_t k = 0; k + ending.size() < line; ++k)
      v.push_back('m');
    v.insert(v.end(), ending.begin(), ending.end());
  }
  v.resize(kSize);
  return v;
}

std::vector<unsigned char> binary() {
  std::vector<unsigned char> v(kSize);
  std::uint32_t seed = 7;
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return v;
}

/// The text of bytes as little-endian code units of width bytes each: each byte the low
/// byte of its unit, up to kSize bytes.
std::vector<unsigned char> asUnits(const std::vector<unsigned char>& bytes, std::size_t width) {
  std::vector<unsigned char> v(kSize);
  for (std::size_t i = 0; i < kSize / width; ++i)
    v[i * width] = bytes[i];
  return v;
}

/// What a case runs: the scan, the conversion, or the counting scan.
enum Pass { SCAN, CONVERT, COUNT };

/// Bytes per cycle of the best of several timed batches, each at the clock measured just
/// after it. The input is copied to where the engine keeps it, with the output room after.
double measure(const Kernel& kernel, Pass pass, int findNUL, K target, TextEncoding encoding,
               const std::vector<unsigned char>& data, unsigned char* buffer) {
  unsigned char* in = buffer;
  unsigned char* out = buffer + kSize + kSkew;
  std::memcpy(in, data.data(), data.size());
  double best = 1e30;
  volatile std::size_t sink = 0;
  for (int batch = 0; batch < 7; ++batch) {
    constexpr int kRuns = 200;
    const Clock::time_point start = Clock::now();
    for (int r = 0; r < kRuns; ++r) {
      ScanState state;
      state.findNUL = findNUL;
      std::size_t size = 0;
      const bool units = encoding != TextEncoding::BYTES;
      if (pass == CONVERT) {
        const unsigned char* done =
            units ? kernel.convertUnits(encoding, &state, target, in, data.size(), out, &size)
                  : kernel.convert(&state, target, in, data.size(), out, &size);
        sink = sink + (done != nullptr) + size;
      } else if (pass == COUNT) {
        LineCounts counts;
        counts.target = target;
        if (units)
          kernel.countUnits(encoding, &state, &counts, in, data.size());
        else
          kernel.count(&state, &counts, in, data.size());
        sink = sink + static_cast<std::size_t>(counts.crlf + counts.firstOffLine);
      } else if (units) {
        kernel.scanUnits(encoding, &state, in, data.size());
      } else {
        kernel.scan(&state, in, data.size());
      }
      sink = sink + static_cast<std::size_t>(finishScan(&state));
    }
    const double cycles = seconds(start) / kRuns * clockHz();
    best = cycles < best ? cycles : best;
  }
  return static_cast<double>(data.size()) / best;
}

struct Case {
  std::string label;
  Pass pass;
  K target;
  std::vector<unsigned char> input;
  int findNUL = 0;
  TextEncoding encoding = TextEncoding::BYTES;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Kernel* k : kernelTable()) {
      if (k->supported())
        std::printf("%s\n", k->name);
    }
    return 0;
  }
  std::vector<const Kernel*> kernels;
  for (int i = 1; i < argc; ++i) {
    const Kernel* k = kernelNamed(argv[i]);
    if (!k || !k->supported()) {
      std::fprintf(stderr, "kernel_bench: no kernel %s on this CPU\n", argv[i]);
      return 2;
    }
    kernels.push_back(k);
  }
  if (kernels.empty()) {
    for (const Kernel* k : kernelTable()) {
      if (k->supported() && k != &kReferenceKernel)
        kernels.push_back(k);
    }
  }
  std::vector<Case> cases;
  for (std::size_t line : {7, 40, 1000}) {
    const std::string at = std::to_string(line) + "-byte lines";
    cases.push_back({"-c scan, " + at, SCAN, K::MIXED, lines(line, "\r\n")});
    cases.push_back({"counting DOS for DOS, " + at, COUNT, K::DOS, lines(line, "\r\n")});
    cases.push_back({"counting DOS for UNIX, " + at, COUNT, K::UNIX, lines(line, "\r\n")});
    cases.push_back({"DOS to UNIX, " + at, CONVERT, K::UNIX, lines(line, "\r\n")});
    cases.push_back({"UNIX to DOS, " + at, CONVERT, K::DOS, lines(line, "\n")});
    cases.push_back({"DOS to MAC, " + at, CONVERT, K::MAC, lines(line, "\r\n")});
    cases.push_back({"MAC to UNIX, " + at, CONVERT, K::UNIX, lines(line, "\r")});
    cases.push_back({"MIXED to UNIX, " + at, CONVERT, K::UNIX, mixed(line)});
  }
  cases.push_back({"binary to DOS", CONVERT, K::DOS, binary()});
  cases.push_back({"keep, DOS", CONVERT, K::MIXED, lines(40, "\r\n")});
  cases.push_back(
      {"-c scan, NULs looked for, 40-byte lines", SCAN, K::MIXED, lines(40, "\r\n"), 1});
  cases.push_back(
      {"UNIX to DOS, NULs looked for, 40-byte lines", CONVERT, K::DOS, lines(40, "\n"), 1});
  // Code units: lines of 40 characters, each in 80 or 160 bytes.
  const struct {
    const char* name;
    TextEncoding encoding;
    std::size_t width;
  } unitText[] = {{"UTF-16LE", TextEncoding::UTF16LE, 2}, {"UTF-32LE", TextEncoding::UTF32LE, 4}};
  for (const auto& u : unitText) {
    const std::string of = std::string(", ") + u.name + ", 40-character lines";
    const std::vector<unsigned char> dos = asUnits(lines(40, "\r\n"), u.width);
    cases.push_back({"-c scan" + of, SCAN, K::MIXED, dos, 0, u.encoding});
    cases.push_back({"DOS to UNIX" + of, CONVERT, K::UNIX, dos, 0, u.encoding});
    cases.push_back(
        {"UNIX to DOS" + of, CONVERT, K::DOS, asUnits(lines(40, "\n"), u.width), 0, u.encoding});
  }

  std::printf("clock %.2f GHz; bytes of input per cycle, %zu KiB in cache\n\n", clockHz() / 1e9,
              kSize / 1024);
  std::printf("| case |");
  for (const Kernel* k : kernels)
    std::printf(" %s |", k->name);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < kernels.size(); ++i)
    std::printf("---:|");
  std::printf("\n");
  std::vector<unsigned char> buffer(kSize + kSkew + maxConvertedSize(kSize));
  for (const Case& c : cases) {
    std::printf("| %s |", c.label.c_str());
    for (const Kernel* k : kernels)
      std::printf(" %.2f |",
                  measure(*k, c.pass, c.findNUL, c.target, c.encoding, c.input, buffer.data()));
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
