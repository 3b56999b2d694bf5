// icon_bench: for each format, how long GetBitmapFile takes on a 640 x 480
// and a 4000 x 3000 picture, and how long drawing its 32 x 32 and 16 x 16
// icons takes, the way the add-on draws them. The pictures are made here.
//
//   icon_bench [FOLDER]     (default: a fresh folder under /tmp)
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <png.h>

#include "CommandLine.h"
#include "Kits.h"
#include "FormatWriters.h"
#include "IconDrawing.h"
#include "PictureWriters.h"
#include "TestFiles.h"

namespace {

// A photograph-like picture: smooth gradients, a few shapes, some noise.
image
MakePicture(int32 width, int32 height)
{
	// The alternative of filling the vector while looping is avoided: it gets its full length
	// here, so the loop below can write each pixel by index.
	image p{width, height, std::vector<rgba>((size_t)width * height)};
	uint32 seed = 1;
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			// Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same picture for
			// a given size on each run. The top four bits (0 to 15) less 8 make noise from -8 to
			// 7.
			seed = seed * 1664525 + 1013904223;
			int noise = (int)(seed >> 28) - 8;
			double u = (double)x / width, v = (double)y / height;
			double dx = u - 0.6, dy = v - 0.4;
			// The radius is 0.2 in units of width and height, not pixels: at 640 x 480 the shape
			// reaches 128 pixels sideways and 96 up or down.
			bool disc = dx * dx + dy * dy < 0.04;
			int r = disc ? 230 : (int)(60 + 150 * u);
			int g = disc ? 180 : (int)(90 + 100 * v);
			int b = disc ? 40 : (int)(200 - 120 * u * v);
			p.pixels[(size_t)y * width + x] = {
				(uint8)std::clamp(r + noise, 0, 255),
				(uint8)std::clamp(g + noise, 0, 255),
				(uint8)std::clamp(b + noise, 0, 255), 255};
		}
	}
	return p;
}

// GIF holds at most 256 colours: the picture on a 6 x 6 x 6 colour cube.
image
OnColorCube(const image& picture)
{
	image cube = picture;
	// Adding 25 before the integer division rounds to the nearest multiple of 51: 76 gives 101 /
	// 51 = 1, so 51, while 77 gives 102 / 51 = 2, so 102. Six levels per channel make 216 colours,
	// within GIF's limit.
	for (rgba& p : cube.pixels)
		p = {(uint8)((p.r + 25) / 51 * 51), (uint8)((p.g + 25) / 51 * 51),
			(uint8)((p.b + 25) / 51 * 51), 255};
	return cube;
}

// The Encode functions fix each writer's extra arguments, so that all of them fit the one function
// pointer type in format_info.
bytes EncodeJPEG(const image& p) { return WriteJPEG(p, false, false, false, 0); }
bytes EncodePNG(const image& p) { return WritePNG(p, PNG_COLOR_TYPE_RGB, 8, false); }
bytes EncodeGIF(const image& p)
{
	return WriteGIF(OnColorCube(p), p.width, p.height, 0, 0, false, false);
}
bytes EncodeWebP(const image& p) { return WriteWebP(p, false); }
bytes EncodeTIFF(const image& p) { return WriteTIFF(p, false, 0); }
bytes EncodeBMP(const image& p) { return WriteBMP(p, 24, false); }
bytes EncodeTGA(const image& p) { return WriteTGA(p, false, false, 0x20); }
bytes EncodeBits(const image& p) { return WriteBits(p, B_RGB32); }

bytes
EncodePNM(const image& p)
{
	// The single newline after 255 ends the header; the raw samples must follow it at once.
	std::string header = "P6\n" + std::to_string(p.width) + " "
		+ std::to_string(p.height) + "\n255\n";
	bytes out(header.begin(), header.end());
	// Three bytes per pixel, top row first; P6 has no place for alpha, which is dropped.
	for (const rgba& c : p.pixels)
		out.insert(out.end(), {c.r, c.g, c.b});
	return out;
}

bytes EncodeSGI(const image& p) { return WriteSGI(p, 3, 1, false); }
bytes EncodePSD(const image& p) { return WritePSD(p, kPSDRGB, 8, false, false); }
bytes EncodeICO(const image& p) { return WriteICO({{p, 0}}, 1); }
bytes EncodeHEIC(const image& p) { return WriteHEIF(p, "hevc", 1); }
bytes EncodeAVIF(const image& p) { return WriteHEIF(p, "av1", 1); }
bytes EncodeJPEGXL(const image& p) { return WriteJPEGXL(p, false, false, 1, false); }
bytes EncodeJPEG2000(const image& p) { return WriteJPEG2000(p, 3, true); }

// A drawing of the picture's size (rendered at most 1024 wide).
bytes
EncodeSVG(const image& p)
{
	// Only the size of p is used, not its pixels. The 40 x 30 view box has the 4:3 shape of both
	// benchmark sizes, so the drawing fills the picture.
	std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
		+ std::to_string(p.width) + "\" height=\"" + std::to_string(p.height)
		+ "\" viewBox=\"0 0 40 30\"><defs><linearGradient id=\"g\">"
		"<stop offset=\"0\" stop-color=\"#3c5ac8\"/><stop offset=\"1\" "
		"stop-color=\"#d2a050\"/></linearGradient></defs>"
		"<rect width=\"40\" height=\"30\" fill=\"url(#g)\"/>"
		"<circle cx=\"24\" cy=\"12\" r=\"8\" fill=\"#e6b428\"/>"
		"<path d=\"M0 30 Q10 15 20 25 T40 20 V30 Z\" fill=\"#286428\" "
		"fill-opacity=\"0.8\"/></svg>";
	return bytes(text.begin(), text.end());
}

double
Milliseconds(const std::function<void()>& work)
{
	// A steady clock cannot jump when the system time is set. The work runs to its end on this
	// thread before the second reading.
	auto start = std::chrono::steady_clock::now();
	work();
	return std::chrono::duration<double, std::milli>(
		std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an odd
// count gives a true middle, such as index 2 of 5.
double
Median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// What ScaleBitmapToIcon does for one icon, the fit of a 4:3 picture.
void
DrawIcon(const BBitmap* source, int32 size)
{
	// BRect's right and bottom edges are inclusive, hence size - 1. For 32 this is (0, 0, 31, 23),
	// or 32 x 24 pixels; for 16 it is (0, 0, 15, 11), or 16 x 12.
	DrawIconLikeTheAddOn(source, size, BRect(0, 0, size - 1, (size - 1) * 3 / 4));
}

struct format_info {
	const char* name;
	const char* extension;
	bytes (*encode)(const image&);
};

// The table's order is the order of the printed rows. The name "JPEG" is also a key: main compares
// it to find the figures for the closing goal line.
constexpr format_info kFormats[] = {
	{"JPEG", "jpg", EncodeJPEG},
	{"PNG", "png", EncodePNG},
	{"GIF", "gif", EncodeGIF},
	{"WebP", "webp", EncodeWebP},
	{"TIFF", "tif", EncodeTIFF},
	{"BMP", "bmp", EncodeBMP},
	{"PNM", "ppm", EncodePNM},
	{"TGA", "tga", EncodeTGA},
	{"bits", "bits", EncodeBits},
	{"SGI", "sgi", EncodeSGI},
	{"PSD", "psd", EncodePSD},
	{"ICO", "ico", EncodeICO},
	{"SVG", "svg", EncodeSVG},
	{"HEIC", "heic", EncodeHEIC},
	{"AVIF", "avif", EncodeAVIF},
	{"JPEG XL", "jxl", EncodeJPEGXL},
	{"JPEG 2000", "jp2", EncodeJPEG2000},
};

} // namespace

int
main(int argc, char** argv)
{
	// Filled only when no folder is given. It is declared out here so that the directory outlives
	// all the work in main.
	std::optional<TemporaryDirectory> scratch;
	std::string folder;
	// Anything starting with a dash counts as an option, so a folder with such a name has to be
	// given as ./-name.
	if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
		bool help = argc == 2 && (strcmp(argv[1], "--help") == 0
			|| strcmp(argv[1], "-h") == 0);
		FILE* out = help ? stdout : stderr;
		if (!help) {
			fprintf(stderr, "icon_bench: %s\n", argc > 2 ? "one FOLDER at most"
				: ("unknown option " + BPrivate::QuotedName(argv[1])).c_str());
		}
		fputs("usage: icon_bench [FOLDER]\n"
			"Times decoding each format the Translation Kit reads, at 640 x 480\n"
			"and 4000 x 3000, and drawing both icons of each picture. The\n"
			"pictures are written to FOLDER (a writable folder; default: a\n"
			"fresh one under /tmp, removed afterwards).\n", out);
		// Status 2 stands for a mistake on the command line; failures while running return 1.
		return help ? 0 : 2;
	}
	if (argc == 2) {
		folder = argv[1];
		struct stat info;
		// Creating and removing files in a folder takes both write and search permission.
		if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)
			|| access(folder.c_str(), W_OK | X_OK) != 0) {
			fprintf(stderr, "icon_bench: %s: not a writable folder\n",
				BPrivate::PrintableName(folder).c_str());
			return 2;
		}
	} else {
		scratch.emplace();
		if (!scratch->IsValid()) {
			perror("icon_bench: a scratch folder");
			return 1;
		}
		folder = scratch->Path();
	}

	// The first drawing in a process builds the palette table.
	{
		// Done ahead of the table so that this one-time cost does not land in the first format's
		// icon times. The picture is tiny to keep the drawing's own share small.
		std::string path = folder + "/tiny.bmp";
		WriteFile(path, EncodeBMP(MakePicture(4, 3)));
		BBitmap* bitmap = BTranslationUtils::GetBitmapFile(path.c_str());
		double first = Milliseconds([&] { DrawIcon(bitmap, 32); });
		printf("first drawing of the process (palette table): %.1f ms\n\n",
			first);
		delete bitmap;
		unlink(path.c_str());
	}

	printf("%-6s %-10s %10s %12s %12s %12s\n", "format", "size", "file KiB",
		"decode ms", "icons ms", "icons/decode");
	double jpegDecode = 0, jpegIcons = 0;
	// Both sizes are 4:3, which DrawIcon's fixed rectangle relies on.
	const int32 sizes[2][2] = {{640, 480}, {4000, 3000}};
	for (const auto& size : sizes) {
		image source = MakePicture(size[0], size[1]);
		for (const format_info& format : kFormats) {
			bytes data = format.encode(source);
			std::string path = folder + "/picture-" + std::to_string(size[0])
				+ "." + format.extension;
			WriteFile(path, data);

			// Fewer runs for the slow large pictures; both counts are odd, as suits Median.
			int runs = size[0] > 1000 ? 5 : 15;
			std::vector<double> decodes, icons;
			for (int i = 0; i < runs; i++) {
				BBitmap* bitmap = NULL;
				decodes.push_back(Milliseconds([&] {
					bitmap = BTranslationUtils::GetBitmapFile(path.c_str());
				}));
				if (bitmap == NULL) {
					fprintf(stderr, "icon_bench: %s did not load\n",
						path.c_str());
					return 1;
				}
				// Both icons make one sample. The bitmap is new in each run, so nothing kept with
				// it from an earlier drawing can shorten the time.
				icons.push_back(Milliseconds([&] {
					DrawIcon(bitmap, B_LARGE_ICON);
					DrawIcon(bitmap, B_MINI_ICON);
				}));
				delete bitmap;
			}
			double decode = Median(decodes);
			double icon = Median(icons);
			// Whole KiB, rounded down: the SVG text, shorter than 1024 bytes, shows as 0.
			printf("%-6s %4dx%-5d %10zu %12.2f %12.2f %12.2f\n", format.name,
				size[0], size[1], data.size() / 1024, decode, icon,
				icon / decode);
			if (size[0] == 4000 && strcmp(format.name, "JPEG") == 0) {
				jpegDecode = decode;
				jpegIcons = icon;
			}
			unlink(path.c_str());
		}
	}
	// With 30 ms of decoding, icons at 12 ms (40%) meet the goal and at 16 ms do not. The verdict
	// is only printed; the exit status stays 0 either way.
	printf("\ngoal: both icons of the 4000x3000 JPEG cost at most half its "
		"decoding: %.2f ms vs %.2f ms (%.0f%%) %s\n", jpegIcons, jpegDecode,
		100 * jpegIcons / jpegDecode,
		jpegIcons <= jpegDecode / 2 ? "met" : "NOT met");
	return 0;
}
