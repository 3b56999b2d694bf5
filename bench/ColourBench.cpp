// colour_bench: how true the icons' colours are. For every picture given
// (files, or folders searched for files), it draws the large and the mini
// icon the way the add-on does and compares each opaque pixel with an exact
// reference: the same fitted rectangle, resampled with Lanczos (three
// lobes) in linear light with premultiplied alpha, in float. It reports, per
// icon size, the mean and 95th percentile of CIEDE2000 against the
// reference, the floor (the nearest palette colour to the reference itself,
// which no choice of entry can beat), and the share of colourful reference
// pixels (chroma above 10) that became a grey entry (r = g = b), also for
// the floor. The drawing itself (the same drawing in B_RGBA32, before the
// palette) is measured too: what the palette cannot be blamed for. Then it
// measures what the palette costs a fresh process before its first icon,
// and what mapping one icon's pixels costs.
//
//   colour_bench [--list] PICTURE|FOLDER...    --list: each picture too
//   colour_bench --reduced [--list] PICTURE|FOLDER...
//       the icons as read (a picture may be decoded reduced) and from the
//       whole decode, against the exact result of the drawing's kernel on
//       the whole picture
//   colour_bench --make-hard-cases FOLDER [PHOTO]
//       writes pictures that are hard on colour (thin lines, gradients, soft
//       alpha, and, from PHOTO, a dark photograph) as TGA files to FOLDER
#include <algorithm>
#include <chrono>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <filesystem>

#include "ColorDifference.h"
#include "IconDrawing.h"
#include "IconReference.h"
#include "CommandLine.h"
#include "Kits.h"
#include "PaletteMap.h"
#include "PaletteSearch.h"
#include "TransferFunctions.h"

using namespace BPrivate;

namespace {


double
Seconds()
{
	return std::chrono::duration<double>(
		std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What ScaleBitmapToIcon draws: the whole picture into (0, 0)-(width,
// height) of a transparent size x size B_CMAP8 bitmap, through a view.
// In B_RGBA32 the same drawing gives the drawing itself, before the
// palette.
std::vector<uint8>
DrawIcon(const BBitmap* picture, int32 size, uint16 width, uint16 height,
	color_space space = B_CMAP8)
{
	return DrawIconLikeTheAddOn(picture, size, BRect(0, 0, width, height), space);
}

struct tally {
	std::vector<double> errors;
	std::vector<double> floors;
	size_t colourful = 0;
	size_t turnedGrey = 0;
	size_t floorGrey = 0;
	size_t greyOverColour = 0;    // grey where the floor's entry is not
	size_t coverageDiffers = 0;
	std::vector<double> averageErrors;    // the drawing, unrounded to
	                                      // the palette

	void Add(const tally& other)
	{
		errors.insert(errors.end(), other.errors.begin(), other.errors.end());
		floors.insert(floors.end(), other.floors.begin(), other.floors.end());
		averageErrors.insert(averageErrors.end(), other.averageErrors.begin(),
			other.averageErrors.end());
		colourful += other.colourful;
		turnedGrey += other.turnedGrey;
		floorGrey += other.floorGrey;
		greyOverColour += other.greyOverColour;
		coverageDiffers += other.coverageDiffers;
	}
};

void
Compare(const PaletteSearch& search, const std::vector<uint8>& icon,
	const std::vector<uint8>& average, int32 size,
	const reference_pixels& reference, tally& t)
{
	for (int32 y = 0; y < reference.rows; y++) {
		for (int32 x = 0; x < reference.columns; x++) {
			size_t at = (size_t)y * reference.columns + x;
			uint8 index = icon[y * size + x];
			bool opaque = reference.opaque[at];
			if (opaque != (index != B_TRANSPARENT_MAGIC_CMAP8)) {
				t.coverageDiffers++;
				continue;
			}
			if (!opaque)
				continue;
			const lab_color& colour = reference.lab[at];
			double floor = reference.floors[at];
			uint8 best = reference.nearest[at];
			t.errors.push_back(CIEDE2000Difference(colour, search.Lab(index)));
			const uint8* a = &average[(y * size + x) * 4];
			t.averageErrors.push_back(CIEDE2000Difference(colour,
				LabFromSRGB8(a[2], a[1], a[0])));
			t.floors.push_back(floor);
			if (ChromaOf(colour) > kColourful) {
				t.colourful++;
				t.turnedGrey += IsGrey(index);
				t.floorGrey += IsGrey(best);
				t.greyOverColour += IsGrey(index) && !IsGrey(best);
			}
		}
	}
}

void
Report(const char* name, const tally& t)
{
	printf("%-5s mean %.2f  p95 %.2f | floor mean %.2f  p95 %.2f | "
		"colourful turned grey %.1f %% (floor %.1f %%, where the floor "
		"is not grey %.1f %%) | %zu pixels, "
		"%zu differ in coverage | true colour mean %.2f\n", name, Mean(t.errors),
		Percentile(t.errors, 0.95), Mean(t.floors), Percentile(t.floors, 0.95),
		t.colourful ? 100.0 * t.turnedGrey / t.colourful : 0.0,
		t.colourful ? 100.0 * t.floorGrey / t.colourful : 0.0,
		t.colourful ? 100.0 * t.greyOverColour / t.colourful : 0.0,
		t.errors.size(), t.coverageDiffers, Mean(t.averageErrors));
}

// One fresh process: the palette's set-up and its first icon's worth of
// lookups (scattered colours, the worst case for a table read from disk),
// then the same again, warm.
int
FirstIconChild()
{
	uint32 seed = 12345;
	uint8 colours[1024][3];
	for (auto& colour : colours) {
		for (int c = 0; c < 3; c++) {
			seed = seed * 1664525 + 1013904223;
			colour[c] = (uint8)(seed >> 24);
		}
	}
	unsigned sum = 0;
	double start = Seconds();
	const PaletteMap* map = PaletteMap::Default();
	for (const auto& colour : colours)
		sum += map->IndexFor(colour[0], colour[1], colour[2]);
	double first = Seconds();
	for (const auto& colour : colours)
		sum += map->IndexFor(colour[0], colour[1], colour[2]);
	double warm = Seconds();
	printf("%.6f %.6f %u\n", first - start, warm - first, sum);
	return 0;
}

void
MeasureFirstIcon()
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0)
		return;
	self[length] = '\0';
	std::string command = std::string("'") + self + "' --first-icon-child";
	std::vector<double> firsts, warms;
	for (int i = 0; i < 21; i++) {
		FILE* child = popen(command.c_str(), "r");
		double first, warm;
		unsigned sum;
		if (child == NULL)
			return;
		if (fscanf(child, "%lf %lf %u", &first, &warm, &sum) == 3) {
			firsts.push_back(first * 1e3);
			warms.push_back(warm * 1e3);
		}
		pclose(child);
	}
	printf("palette before the first icon, fresh process: median %.3f ms, "
		"max %.3f ms (set-up and 1024 scattered lookups)\n",
		Percentile(firsts, 0.5), Percentile(firsts, 1.0));
	printf("mapping one icon's 1024 pixels, warm: median %.4f ms\n",
		Percentile(warms, 0.5));
}

// Hard cases, written as 32-bit TGA (bottom-up, BGRA).
bool
WriteTGA(const std::string& path, int32 width, int32 height,
	const std::vector<uint8>& rgba)
{
	uint8 header[18] = {0, 0, 2};
	header[12] = (uint8)width;
	header[13] = (uint8)(width >> 8);
	header[14] = (uint8)height;
	header[15] = (uint8)(height >> 8);
	header[16] = 32;
	header[17] = 8;
	FILE* file = fopen(path.c_str(), "wb");
	if (file == NULL)
		return false;
	bool ok = fwrite(header, 1, 18, file) == 18;
	for (int32 y = height - 1; ok && y >= 0; y--) {
		for (int32 x = 0; x < width && ok; x++) {
			const uint8* p = &rgba[((size_t)y * width + x) * 4];
			uint8 bgra[4] = {p[2], p[1], p[0], p[3]};
			ok = fwrite(bgra, 1, 4, file) == 4;
		}
	}
	return fclose(file) == 0 && ok;
}

template<typename Function>
std::vector<uint8>
Paint(int32 width, int32 height, Function colourAt)
{
	std::vector<uint8> rgba((size_t)width * height * 4);
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++)
			colourAt(x, y, &rgba[((size_t)y * width + x) * 4]);
	}
	return rgba;
}

int
MakeHardCases(const std::string& folder, const char* photo)
{
	mkdir(folder.c_str(), 0755);
	bool ok = true;
	// Thin coloured lines, one and two pixels wide, on tan.
	ok &= WriteTGA(folder + "/thin-lines.tga", 640, 480,
		Paint(640, 480, [](int32 x, int32 y, uint8* p) {
			static const uint8 kLines[4][3] = {{200, 40, 40}, {30, 110, 200},
				{40, 160, 60}, {230, 200, 40}};
			p[0] = 200; p[1] = 164; p[2] = 140; p[3] = 255;
			int line = (x + y / 3) % 23;
			if (line < 2)
				memcpy(p, kLines[(x / 23) % 4], 3);
			if (y % 31 == 0)
				memcpy(p, kLines[(y / 31) % 4], 3);
		}));
	// Smooth ramps: sky blue to deep blue, and a hue sweep fading to grey.
	ok &= WriteTGA(folder + "/gradients.tga", 512, 512,
		Paint(512, 512, [](int32 x, int32 y, uint8* p) {
			double u = x / 511.0, v = y / 511.0;
			if (y < 256) {
				p[0] = (uint8)(40 + 120 * u);
				p[1] = (uint8)(80 + 130 * u);
				p[2] = (uint8)(160 + 90 * u);
			} else {
				double hue = u * 6.0;
				double c[3];
				for (int i = 0; i < 3; i++) {
					double d = fabs(fmod(hue + 2.0 * i, 6.0) - 3.0) - 1.0;
					c[i] = std::min(std::max(d, 0.0), 1.0);
				}
				double saturation = 2.0 * (1.0 - v);
				for (int i = 0; i < 3; i++)
					p[i] = (uint8)(255 * (0.5 + saturation * (c[i] - 0.5) * 0.8));
			}
			p[3] = 255;
		}));
	// Soft alpha: coloured discs whose edges fade out over many pixels.
	ok &= WriteTGA(folder + "/soft-alpha.tga", 400, 400,
		Paint(400, 400, [](int32 x, int32 y, uint8* p) {
			double dx = (x - 200) / 200.0, dy = (y - 200) / 200.0;
			double r = sqrt(dx * dx + dy * dy);
			double alpha = std::min(std::max((1.0 - r) * 2.0, 0.0), 1.0);
			p[0] = (uint8)(90 + 140 * (x / 399.0));
			p[1] = (uint8)(170 - 100 * (y / 399.0));
			p[2] = (uint8)(60 + 60 * r);
			p[3] = (uint8)(255 * alpha * (0.6 + 0.4 * ((x / 40 + y / 40) % 2)));
		}));
	if (photo != NULL) {
		BBitmap* picture = BTranslationUtils::GetBitmapFile(photo, NULL);
		if (picture == NULL) {
			fprintf(stderr, "%s: not a picture\n", photo);
			return 1;
		}
		int32 width = picture->Bounds().IntegerWidth() + 1;
		int32 height = picture->Bounds().IntegerHeight() + 1;
		const uint8* bits = static_cast<const uint8*>(picture->Bits());
		int32 bytesPerRow = picture->BytesPerRow();
		// A night shot: a sixth of the light, re-encoded.
		ok &= WriteTGA(folder + "/dark-photo.tga", width, height,
			Paint(width, height, [&](int32 x, int32 y, uint8* p) {
				const uint8* s = bits + (size_t)y * bytesPerRow + 4 * x;
				for (int c = 0; c < 3; c++)
					p[c] = LinearToSRGB8(SRGBToLinear(s[2 - c] / 255.0f) / 6.0f);
				p[3] = 255;
			}));
		delete picture;
	}
	return ok ? 0 : 1;
}

// Shrink-on-load's cost in fidelity: each picture's icons drawn as read
// (perhaps from a reduced decode) and drawn from the whole decode, both
// against the exact result of the drawing's kernel on the whole picture
// (the Lanczos reference). Prints per picture
// (with list) and over all the mean CIEDE2000 of both and the rise.
int
CompareReduced(const std::vector<std::string>& paths, bool list)
{
	const PaletteSearch search;
	std::vector<double> rises;
	double worst = 0.0;
	std::string worstPath;
	tally asRead, whole;
	for (const std::string& path : paths) {
		BBitmap* picture = BTranslationUtils::GetBitmapFile(path.c_str(),
			NULL);
		if (picture == NULL)
			continue;
		icon_rectangle icons[2];
		FittedRectangles(picture, icons);
		std::vector<uint8> read[2][2];
		for (int i = 0; i < 2; i++) {
			read[i][0] = DrawIcon(picture, icons[i].size, icons[i].width,
				icons[i].height);
			read[i][1] = DrawIcon(picture, icons[i].size, icons[i].width,
				icons[i].height, B_RGBA32);
		}
		// Handing the pixels out decodes the whole picture and forgets
		// what drawing kept.
		picture->Bits();
		tally one, oneWhole;
		for (int i = 0; i < 2; i++) {
			reference_pixels reference = MakeReference(search, picture,
				icons[i].width, icons[i].height);
			Compare(search, read[i][0], read[i][1], icons[i].size, reference,
				one);
			Compare(search, DrawIcon(picture, icons[i].size, icons[i].width,
					icons[i].height),
				DrawIcon(picture, icons[i].size, icons[i].width,
					icons[i].height, B_RGBA32),
				icons[i].size, reference, oneWhole);
		}
		double rise = Mean(one.errors) - Mean(oneWhole.errors);
		rises.push_back(rise);
		if (rises.size() == 1 || rise > worst) {
			worst = rise;
			worstPath = path;
		}
		if (list) {
			printf("%s: as read %.3f (true colour %.3f), whole %.3f "
				"(true colour %.3f), rise %+.3f\n", path.c_str(),
				Mean(one.errors), Mean(one.averageErrors),
				Mean(oneWhole.errors), Mean(oneWhole.averageErrors), rise);
		}
		asRead.Add(one);
		whole.Add(oneWhole);
		delete picture;
	}
	printf("%zu pictures: icons as read mean %.3f, from the whole picture "
		"%.3f; rise per picture mean %+.3f, worst %+.3f (%s)\n",
		rises.size(), Mean(asRead.errors), Mean(whole.errors), Mean(rises),
		worst, worstPath.c_str());
	return rises.empty() ? 1 : 0;
}

} // namespace

int
main(int argc, char** argv)
{
	if (argc == 2 && strcmp(argv[1], "--first-icon-child") == 0)
		return FirstIconChild();
	if (argc >= 3 && strcmp(argv[1], "--make-hard-cases") == 0)
		return MakeHardCases(argv[2], argc > 3 ? argv[3] : NULL);
	if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
		bool help = argc >= 2;
		fputs("usage: colour_bench [--reduced] [--list] PICTURE|FOLDER...\n"
			"       colour_bench --make-hard-cases DIR [PHOTO]\n"
			"How true the icons' colours are: for each picture (a folder is read\n"
			"through), both icons' mean and 95th-percentile CIEDE2000 against a\n"
			"Lanczos reference in linear light, the floor (the reference's own\n"
			"nearest palette colours), the share of colourful pixels turned grey,\n"
			"and the palette's cost before a fresh process's first icon. --list\n"
			"prints a line per picture. --make-hard-cases writes thin lines,\n"
			"gradients, soft alpha and (from PHOTO) a dark photo into DIR.\n"
			"--reduced compares each picture's icons as read (perhaps from a\n"
			"reduced decode) and from its whole decode with the exact result\n"
			"of the drawing's kernel on the whole picture.\n",
			help ? stdout : stderr);
		return help ? 0 : 2;
	}
	int first = 1;
	bool reduced = strcmp(argv[first], "--reduced") == 0;
	if (reduced)
		first++;
	bool list = first < argc && strcmp(argv[first], "--list") == 0;
	if (list)
		first++;
	if (first == argc) {
		fputs("colour_bench: no PICTURE or FOLDER given\n", stderr);
		return 2;
	}
	for (int i = first; i < argc; i++) {
		if (argv[i][0] == '-') {
			fprintf(stderr, "colour_bench: unknown option %s\n",
				BPrivate::QuotedName(argv[i]).c_str());
			return 2;
		}
		struct stat info;
		if (stat(argv[i], &info) != 0) {
			fprintf(stderr, "colour_bench: %s: %s\n",
				BPrivate::PrintableName(argv[i]).c_str(),
				BPrivate::ErrnoText(errno).c_str());
			return 2;
		}
	}
	std::vector<std::string> paths;
	for (int i = first; i < argc; i++)
		CollectPictures(argv[i], paths);
	if (reduced)
		return CompareReduced(paths, list);

	const PaletteSearch search;
	tally large, mini;
	int read = 0, skipped = 0;
	double start = Seconds();
	for (const std::string& path : paths) {
		BBitmap* picture = BTranslationUtils::GetBitmapFile(path.c_str(),
			NULL);
		if (picture == NULL) {
			skipped++;
			continue;
		}
		read++;
		icon_rectangle icons[2];
		FittedRectangles(picture, icons);
		tally* tallies[2] = {&large, &mini};
		for (int i = 0; i < 2; i++) {
			const icon_rectangle& icon = icons[i];
			tally one;
			Compare(search, DrawIcon(picture, icon.size, icon.width,
					icon.height),
				DrawIcon(picture, icon.size, icon.width, icon.height, B_RGBA32),
				icon.size, MakeReference(search, picture, icon.width,
					icon.height), one);
			if (list) {
				printf("%s %s\n  ", path.c_str(),
					icon.size == B_LARGE_ICON ? "large" : "mini");
				Report("", one);
			}
			tallies[i]->Add(one);
		}
		delete picture;
	}
	printf("%d pictures read, %d skipped, in %.1f s\n", read, skipped,
		Seconds() - start);
	if (read > 0) {
		Report("large", large);
		Report("mini", mini);
	}
	MeasureFirstIcon();
	return 0;
}
