// make_palette_table: the system palette's inverse table, made by searching
// the whole palette (PaletteSearch) for every one of the 2^24 sRGB colours.
// Run it when the palette or the colour difference changes, and keep its
// output, palette-runs.bin beside this file, in the tree; libbe embeds it.
//
//   make_palette_table FILE            make the table and write it to FILE
//   make_palette_table --check FILE    search again and compare with FILE
//
// The format (PaletteRuns.h) stores each line of constant red and green as
// runs along blue.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PaletteRuns.h"
#include "PaletteSearch.h"
#include "RegularFile.h"

using namespace BPrivate;

namespace {

// The generator shares the machine: a few threads are enough.
constexpr int kThreads = 6;

// The nearest entry of every colour of one red level, blue fastest; each
// colour starts from its neighbour's answer, which prunes most of the
// palette at once.
void
SearchRed(const PaletteSearch& search, int red, uint8_t* out)
{
	for (int green = 0; green < 256; green++) {
		int hint = -1;
		for (int blue = 0; blue < 256; blue++) {
			hint = search.Nearest(LabFromSRGB8(red, green, blue), NULL, hint);
			out[(green << 8) | blue] = (uint8_t)hint;
		}
	}
}

std::vector<uint8_t>
SearchAll()
{
	const PaletteSearch search;
	std::vector<uint8_t> nearest((size_t)1 << 24);
	std::atomic<int> nextRed(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&]() {
			for (int red; (red = nextRed++) < 256;)
				SearchRed(search, red, nearest.data() + ((size_t)red << 16));
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	return nearest;
}

std::vector<uint8_t>
Encode(const std::vector<uint8_t>& nearest)
{
	std::vector<uint32_t> starts;
	std::vector<uint8_t> runs;
	for (size_t line = 0; line < kPaletteRunLines; line++) {
		starts.push_back((uint32_t)(runs.size() / 2));
		const uint8_t* values = nearest.data() + (line << 8);
		for (int blue = 0; blue < 256; blue++) {
			if (blue == 255 || values[blue + 1] != values[blue]) {
				runs.push_back((uint8_t)blue);
				runs.push_back(values[blue]);
			}
		}
	}
	starts.push_back((uint32_t)(runs.size() / 2));

	std::vector<uint8_t> file(kPaletteRunsNoteSize + 4 * starts.size(), 0);
	memcpy(file.data(), kPaletteRunsNote, sizeof(kPaletteRunsNote));
	for (size_t i = 0; i < starts.size(); i++)
		WriteLE32(file.data() + kPaletteRunsNoteSize + 4 * i, starts[i]);
	file.insert(file.end(), runs.begin(), runs.end());
	return file;
}

// The largest table there can be: every line one run per blue value.
constexpr size_t kMaxTableSize = PaletteRuns::kHeaderSize
	+ 2 * 256 * kPaletteRunLines;

// Reads the table at path, a regular file no larger than any table can be.
bool
ReadTable(const char* path, std::vector<uint8_t>& data)
{
	struct stat info;
	int fd = OpenRegularFile(path, &info);
	if (fd < 0)
		return false;
	bool ok = (uint64_t)info.st_size <= kMaxTableSize;
	if (ok) {
		// One byte more than the file says, to see it grow meanwhile.
		data.resize((size_t)info.st_size + 1);
		ssize_t got = ReadFully(fd, data.data(), data.size());
		ok = got == (ssize_t)info.st_size;
		data.resize(ok ? (size_t)got : 0);
	}
	close(fd);
	return ok;
}

} // namespace

int
main(int argc, char** argv)
{
	bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
	if (argc != 2 && !check) {
		fprintf(stderr, "usage: %s [--check] FILE\n", argv[0]);
		return 2;
	}
	const char* path = argv[argc - 1];

	// The table to check is read first: a bad one is told before the search.
	std::vector<uint8_t> table;
	if (check) {
		if (!ReadTable(path, table)) {
			fprintf(stderr, "%s: cannot read as a palette table\n", path);
			return 1;
		}
		if (!PaletteRuns(table.data(), table.size()).IsValid()) {
			fprintf(stderr, "%s: not a palette table\n", path);
			return 1;
		}
	}

	timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	std::vector<uint8_t> nearest = SearchAll();
	clock_gettime(CLOCK_MONOTONIC, &end);
	double seconds = (end.tv_sec - start.tv_sec)
		+ (end.tv_nsec - start.tv_nsec) / 1e9;
	std::vector<uint8_t> encoded = Encode(nearest);
	fprintf(stderr, "searched 2^24 colours in %.1f s on %d threads; %zu runs, "
		"%zu bytes\n", seconds, kThreads,
		(encoded.size() - PaletteRuns::kHeaderSize) / 2,
		encoded.size());

	if (check) {
		PaletteRuns runs(table.data(), table.size());
		size_t differ = 0;
		for (size_t colour = 0; colour < nearest.size(); colour++) {
			if (runs.IndexFor(colour >> 16, (colour >> 8) & 0xff, colour & 0xff)
					!= nearest[colour])
				differ++;
		}
		printf("%s: %zu of 16777216 colours differ from the search\n", path,
			differ);
		return differ == 0 ? 0 : 1;
	}

	FILE* file = fopen(path, "wb");
	if (file == NULL
		|| fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size()
		|| fclose(file) != 0) {
		fprintf(stderr, "%s: cannot write\n", path);
		return 1;
	}
	return 0;
}
