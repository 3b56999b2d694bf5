// What the benchmarks that take no arguments share: their command line
// and their timing.
#ifndef MOSSVANE_BENCH_COMMON_H
#define MOSSVANE_BENCH_COMMON_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// For a benchmark that takes no arguments: -1 to go on, or the exit
// status after --help (the usage on standard output) or any other
// argument (it on standard error).
inline int
CheckNoArguments(int argc, char** argv, const char* name, const char* usage)
{
	if (argc <= 1)
		return -1;
	bool help = argc == 2 && (strcmp(argv[1], "--help") == 0
		|| strcmp(argv[1], "-h") == 0);
	if (!help)
		fprintf(stderr, "%s: takes no arguments\n", name);
	fputs(usage, help ? stdout : stderr);
	return help ? 0 : 2;
}

// The median of runs runs, in milliseconds.
inline double
MedianMilliseconds(int runs, const std::function<void()>& run)
{
	std::vector<double> times;
	for (int i = 0; i < runs; i++) {
		auto start = std::chrono::steady_clock::now();
		run();
		times.push_back(std::chrono::duration<double, std::milli>(
			std::chrono::steady_clock::now() - start).count());
	}
	std::sort(times.begin(), times.end());
	return times[runs / 2];
}

#endif // MOSSVANE_BENCH_COMMON_H
