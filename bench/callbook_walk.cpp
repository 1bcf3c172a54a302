// The walk step of the callbook workload alone, for profiling the stepping
// cursor and the record fetches without the rest of callbook_bench (whose
// SQLite runs would dominate a profile).
//
//   callbook_walk DIR [read|plain] [N]
//
// DIR holds Pyx.DBF and PYX.CDX; the whole CALL order is walked N times
// (default 1), each time through a fresh handler (as the bench's first
// walk, whose record reads touch the table's pages for the first time),
// reading FAM_ of every card unless "plain" is given.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/dbf_handler.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: callbook_walk DIR [read|plain] [N]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool read = argc <= 2 || std::string(argv[2]) != "plain";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
  long long sink = 0;
  for (int round = 0; round < rounds; ++round) {
    tessera::KTO_dBHandler table(dir + "/Pyx.DBF", false, true);
    table.OpenIndexFile("PYX.CDX");
    table.SelectMasterTag("CALL", false);
    long n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (table.GotoRecord(tessera::kMoveFirst); !table.Eof(); table.Skip(1)) {
      ++n;
      sink += read ? static_cast<long long>(table.GetTextN(2).size()) : table.CurrentRecord();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("walk %ld cards in %.1f ms: %.0f /s%s\n", n, s * 1e3, static_cast<double>(n) / s,
                read ? ", reading FAM_" : "");
  }
  return sink == -1 ? 1 : 0;
}
