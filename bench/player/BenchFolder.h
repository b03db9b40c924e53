#pragma once
// The folder the player benchmarks write to: $VELCREST_BENCH_DIR (default: the temporary folder)
// + "/velcrest-bench-<pid>", made on first use and removed with everything in it when the program ends.

#include <QString>

QString BenchFolder();
