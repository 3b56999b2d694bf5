// quality_bench: how sharp and true the icons are, by kind of picture. Given
// a folder with one subfolder per kind (photos, icons, game art, ...), it
// draws each picture's large and mini icon the way the add-on does and
// compares them with the Lanczos reference (three lobes, linear light,
// premultiplied alpha, in float) of the same fitted rectangle. Per kind and
// over all it reports, for each icon size:
//   - the mean CIEDE2000 above the floor (the palette entry nearest to the
//     reference itself, which no choice of entry can beat);
//   - measures that favour no kernel: the mean lightness (L*) of the
//     pixels of dark strokes (those the reference makes dark, L* below 30,
//     beside a neighbour at least 10 lighter) against the reference's own, the edge contrast (the gradient energy, the sum of
//     squared L* steps between neighbouring opaque pixels where the
//     reference steps by 10 or more, as a share of the reference's: the
//     palette's banding on smooth ground does not count), and the share of
//     colourful reference pixels (chroma above 10) whose entry is grey.
// The same figures are given for a peer, vipsthumbnail --linear at the
// same rectangle followed by the nearest CIEDE2000 entry, where
// vipsthumbnail is installed (bench/install-deps installs it).
//
//   quality_bench [--list] [--no-peer] FOLDER
#include <map>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <filesystem>

#include "ColorDifference.h"
#include "CommandLine.h"
#include "IconDrawing.h"
#include "IconReference.h"
#include "Kits.h"
#include "PaletteMap.h"
#include "PaletteSearch.h"

using namespace BPrivate;

namespace {

constexpr double kDark = 30.0;          // L* of a dark reference pixel
constexpr double kEdge = 10.0;          // L* step of an edge in the reference

// What one pipeline's icons of one size scored, added up.
struct score {
	double above = 0.0;         // sum of error minus floor
	size_t pixels = 0;
	double darkLightness = 0.0;
	double darkReference = 0.0;
	size_t dark = 0;
	double energy = 0.0;
	double referenceEnergy = 0.0;
	size_t colourful = 0;
	size_t turnedGrey = 0;
	size_t coverageDiffers = 0;

	void Add(const score& other)
	{
		above += other.above;
		pixels += other.pixels;
		darkLightness += other.darkLightness;
		darkReference += other.darkReference;
		dark += other.dark;
		energy += other.energy;
		referenceEnergy += other.referenceEnergy;
		colourful += other.colourful;
		turnedGrey += other.turnedGrey;
		coverageDiffers += other.coverageDiffers;
	}

	double Above() const { return pixels ? above / pixels : 0.0; }
	double Dark() const { return dark ? darkLightness / dark : NAN; }
	double DarkReference() const { return dark ? darkReference / dark : NAN; }
	double Edges() const
		{ return referenceEnergy > 0.0 ? energy / referenceEnergy : NAN; }
	double Grey() const
		{ return colourful ? 100.0 * turnedGrey / colourful : 0.0; }
};

// Whether the reference pixel at x, y has an opaque neighbour (of four)
// at least kEdge lighter: a pixel of a dark stroke or outline, not of a
// dark ground.
bool
BesideLighter(const reference_pixels& r, int32 x, int32 y)
{
	const int32 steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
	double l = r.lab[(size_t)y * r.columns + x].l;
	for (const auto& step : steps) {
		int32 nx = x + step[0], ny = y + step[1];
		if (nx < 0 || ny < 0 || nx >= r.columns || ny >= r.rows)
			continue;
		size_t i = (size_t)ny * r.columns + nx;
		if (r.opaque[i] && r.lab[i].l >= l + kEdge)
			return true;
	}
	return false;
}

// Scores an icon (size x size palette indices, the rectangle at its top
// left) against the reference.
score
Score(const PaletteSearch& search, const std::vector<uint8>& icon,
	int32 size, const reference_pixels& r)
{
	score s;
	auto at = [&](int32 x, int32 y) { return icon[(size_t)y * size + x]; };
	auto usable = [&](int32 x, int32 y) {
		return r.opaque[(size_t)y * r.columns + x]
			&& at(x, y) != B_TRANSPARENT_MAGIC_CMAP8;
	};
	for (int32 y = 0; y < r.rows; y++) {
		for (int32 x = 0; x < r.columns; x++) {
			size_t i = (size_t)y * r.columns + x;
			uint8 index = at(x, y);
			if (r.opaque[i] != (index != B_TRANSPARENT_MAGIC_CMAP8)) {
				s.coverageDiffers++;
				continue;
			}
			if (!r.opaque[i])
				continue;
			const lab_color& colour = r.lab[i];
			const lab_color& drawn = search.Lab(index);
			s.above += CIEDE2000Difference(colour, drawn) - r.floors[i];
			s.pixels++;
			if (colour.l < kDark && BesideLighter(r, x, y)) {
				s.dark++;
				s.darkLightness += drawn.l;
				s.darkReference += colour.l;
			}
			if (ChromaOf(colour) > kColourful) {
				s.colourful++;
				s.turnedGrey += IsGrey(index);
			}
			// Steps to the right and down, where both ends are opaque in
			// both and the reference has an edge.
			const int32 steps[2][2] = {{1, 0}, {0, 1}};
			for (const auto& step : steps) {
				int32 nx = x + step[0], ny = y + step[1];
				if (nx >= r.columns || ny >= r.rows || !usable(x, y)
					|| !usable(nx, ny)) {
					continue;
				}
				double d = drawn.l - search.Lab(at(nx, ny)).l;
				double dr = colour.l - r.lab[(size_t)ny * r.columns + nx].l;
				if (fabs(dr) < kEdge)
					continue;
				s.energy += d * d;
				s.referenceEnergy += dr * dr;
			}
		}
	}
	return s;
}

// The peer: vipsthumbnail --linear to exactly the rectangle, read back and
// each pixel given its nearest entry (transparent under half alpha).
// Empty when vipsthumbnail is missing or fails.
std::vector<uint8>
PeerIcon(const std::string& path, const std::string& scratch, int32 size,
	uint16 width, uint16 height)
{
	std::string out = scratch + "/peer.png";
	unlink(out.c_str());
	std::string geometry = std::to_string(width + 1) + "x"
		+ std::to_string(height + 1) + "!";
	pid_t child = fork();
	if (child < 0)
		return {};
	if (child == 0) {
		int null = open("/dev/null", O_WRONLY);
		if (null >= 0) {
			dup2(null, 1);
			dup2(null, 2);
		}
		execlp("vipsthumbnail", "vipsthumbnail", path.c_str(), "--linear",
			"-s", geometry.c_str(), "-o", out.c_str(), (char*)NULL);
		_exit(127);
	}
	int status = 0;
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status)
		|| WEXITSTATUS(status) != 0) {
		return {};
	}
	BBitmap* thumbnail = BTranslationUtils::GetBitmapFile(out.c_str(), NULL);
	if (thumbnail == NULL)
		return {};
	std::vector<uint8> icon((size_t)size * size, B_TRANSPARENT_MAGIC_CMAP8);
	if (thumbnail->Bounds().IntegerWidth() == width
		&& thumbnail->Bounds().IntegerHeight() == height) {
		const PaletteMap* map = PaletteMap::Default();
		const uint8* bits = static_cast<const uint8*>(thumbnail->Bits());
		for (int32 y = 0; y <= height; y++) {
			const uint8* p = bits + (size_t)y * thumbnail->BytesPerRow();
			for (int32 x = 0; x <= width; x++, p += 4) {
				if (p[3] >= 128)
					icon[(size_t)y * size + x] = map->IndexFor(p[2], p[1], p[0]);
			}
		}
	} else
		icon.clear();
	delete thumbnail;
	return icon;
}

bool
HavePeer()
{
	return system("vipsthumbnail --help >/dev/null 2>&1") == 0;
}

// Each kind's scores: [pipeline][icon size].
struct kind_scores {
	int pictures = 0;
	score scores[2][2];
};

void
PrintRow(const char* kind, const kind_scores& k, bool peer)
{
	const char* names[2] = {"mossvane", "vips --linear"};
	for (int p = 0; p < (peer ? 2 : 1); p++) {
		const score& large = k.scores[p][0];
		const score& mini = k.scores[p][1];
		printf("%-14s %3d  %-13s %+6.2f %+6.2f | %5.1f %5.1f (ref %5.1f) | "
			"%5.2f %5.2f | %5.1f %5.1f | %zu\n", p == 0 ? kind : "",
			k.pictures, names[p], large.Above(), mini.Above(), large.Dark(),
			mini.Dark(), large.DarkReference(), large.Edges(), mini.Edges(),
			large.Grey(), mini.Grey(),
			large.coverageDiffers + mini.coverageDiffers);
	}
}

int
Usage(FILE* to, int status)
{
	fputs("usage: quality_bench [--list] [--no-peer] FOLDER\n"
		"How sharp and true the icons are, by kind: FOLDER holds one folder\n"
		"of pictures per kind. Both icons of each picture are scored against\n"
		"a Lanczos reference in linear light: the mean CIEDE2000 above the\n"
		"palette's floor, the lightness of dark strokes' pixels, the\n"
		"edge contrast (gradient energy as a share of the reference's) and\n"
		"the share of colourful pixels turned grey; the same for\n"
		"vipsthumbnail --linear and the nearest entry, unless --no-peer or\n"
		"vipsthumbnail is missing. --list prints a line per picture.\n", to);
	return status;
}

} // namespace

int
main(int argc, char** argv)
{
	bool list = false;
	bool peer = true;
	const char* folder = NULL;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
			return Usage(stdout, 0);
		if (strcmp(argv[i], "--list") == 0)
			list = true;
		else if (strcmp(argv[i], "--no-peer") == 0)
			peer = false;
		else if (argv[i][0] == '-') {
			fprintf(stderr, "quality_bench: unknown option %s\n",
				QuotedName(argv[i]).c_str());
			return 2;
		} else if (folder == NULL)
			folder = argv[i];
		else
			return Usage(stderr, 2);
	}
	if (folder == NULL)
		return Usage(stderr, 2);
	struct stat info;
	if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
		fprintf(stderr, "quality_bench: %s: not a folder\n",
			PrintableName(folder).c_str());
		return 2;
	}
	if (peer && !HavePeer()) {
		fputs("quality_bench: vipsthumbnail is not installed; measuring "
			"Mossvane alone\n", stderr);
		peer = false;
	}
	char scratchTemplate[] = "/tmp/quality_bench.XXXXXX";
	const char* scratch = peer ? mkdtemp(scratchTemplate) : "";
	if (scratch == NULL) {
		perror("quality_bench: mkdtemp");
		return 1;
	}

	// Kinds: the folder's own folders; pictures directly inside it are of
	// no kind ("other").
	std::map<std::string, std::vector<std::string>> kinds;
	std::error_code error;
	for (const auto& entry : std::filesystem::directory_iterator(folder,
			error)) {
		std::string name = entry.path().filename().string();
		if (entry.is_directory(error))
			CollectPictures(entry.path().string(), kinds[name]);
		else if (entry.is_regular_file(error))
			kinds["other"].push_back(entry.path().string());
	}

	const PaletteSearch search;
	std::map<std::string, kind_scores> results;
	kind_scores all;
	int skipped = 0;
	for (auto& kind : kinds) {
		std::sort(kind.second.begin(), kind.second.end());
		kind_scores& k = results[kind.first];
		for (const std::string& path : kind.second) {
			BBitmap* picture = BTranslationUtils::GetBitmapFile(path.c_str(),
				NULL);
			if (picture == NULL) {
				skipped++;
				continue;
			}
			icon_rectangle icons[2];
			FittedRectangles(picture, icons);
			// As the add-on draws them: the large icon, then the mini one,
			// from the picture as read.
			std::vector<uint8> drawn[2];
			for (int i = 0; i < 2; i++) {
				drawn[i] = DrawIconLikeTheAddOn(picture, icons[i].size,
					BRect(0, 0, icons[i].width, icons[i].height));
			}
			kind_scores one;
			for (int i = 0; i < 2; i++) {
				reference_pixels r = MakeReference(search, picture,
					icons[i].width, icons[i].height);
				one.scores[0][i] = Score(search, drawn[i], icons[i].size, r);
				if (peer) {
					std::vector<uint8> theirs = PeerIcon(path, scratch,
						icons[i].size, icons[i].width, icons[i].height);
					if (theirs.empty()) {
						fprintf(stderr, "quality_bench: vipsthumbnail could "
							"not make %s\n", PrintableName(path).c_str());
					} else
						one.scores[1][i] = Score(search, theirs, icons[i].size, r);
				}
			}
			one.pictures = 1;
			if (list)
				PrintRow(path.c_str(), one, peer);
			k.pictures++;
			for (int p = 0; p < 2; p++) {
				for (int i = 0; i < 2; i++)
					k.scores[p][i].Add(one.scores[p][i]);
			}
			delete picture;
		}
		all.pictures += k.pictures;
		for (int p = 0; p < 2; p++) {
			for (int i = 0; i < 2; i++)
				all.scores[p][i].Add(k.scores[p][i]);
		}
	}
	if (peer) {
		unlink((std::string(scratch) + "/peer.png").c_str());
		rmdir(scratch);
	}

	printf("%d pictures read, %d skipped\n", all.pictures, skipped);
	printf("%-14s %3s  %-13s %6s %6s | %-23s | %-11s | %-11s | %s\n", "kind",
		"n", "pipeline", "large", "mini", "dark L* large mini", "edges",
		"grey %", "coverage");
	printf("%-14s %3s  %-13s %13s | %23s | %11s | %11s |\n", "", "", "",
		"above floor", "", "large mini", "large mini");
	for (const auto& kind : results)
		PrintRow(kind.first.c_str(), kind.second, peer);
	PrintRow("all", all, peer);
	return all.pictures > 0 ? 0 : 1;
}
