// Memory running out anywhere on the way from a file to its icons: in the
// readers, the decoder libraries, the drawing, the palette, the store. One
// picture of each format goes through tracker run with the preloaded
// failing allocator, once to count the allocations the add-on makes, then
// with the n-th of them failing, for every n up to 40 and doubling n past
// the count. Every run must end normally, keep the file's contents and its
// other attributes, leave each icon as it was or as the full run made it
// (the mini icon is tried whatever became of the large one), and, where
// an icon was not made, say that memory ran out (or, for a decoder library
// that tells a failed allocation from damage no better, that the picture
// is damaged).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/xattr.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FormatWriters.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

struct format_case {
	const char* name;
	const char* file;
	std::function<bytes()> write;
	// Where the reader's decoder library fails in ways of its own, which no
	// code outside it can mend: what it does. Its runs are held to every
	// other check, and the test names the runs that met it and skips.
	const char* knownFault = NULL;
};

bytes
Text(const std::string& text)
{
	return bytes(text.begin(), text.end());
}

// A picture of a few colours, some transparent, 40 x 24: small enough for
// many runs, large enough to be scaled down for either icon.
image
TestPicture()
{
	image picture = BlockPicture(5, 3, 8);
	for (int32 x = 0; x < 8; x++)
		picture.pixels[x].a = 0;
	return picture;
}

image
Opaque(image picture)
{
	for (rgba& pixel : picture.pixels)
		pixel.a = 255;
	return picture;
}

const char kSVG[] =
	"<svg xmlns='http://www.w3.org/2000/svg' width='40' height='24'>"
	"<rect width='40' height='24' fill='#208040'/>"
	"<circle cx='20' cy='12' r='9' fill='red' stroke='navy' stroke-width='2'/>"
	"<path d='M2 2 L12 20 L22 2 Z' fill='yellow' opacity='0.7'/></svg>\n";

const char kXPM[] =
	"/* XPM */\n"
	"static char *picture[] = {\n"
	"\"8 6 3 1\",\n"
	"\"  c None\",\n"
	"\". c #FF0000\",\n"
	"\"x c blue\",\n"
	"\"  ....xx\",\n"
	"\" ....xxx\",\n"
	"\"....xxxx\",\n"
	"\"...xxxx.\",\n"
	"\"..xxxx..\",\n"
	"\".xxxx...\"};\n";

std::vector<format_case>
Formats()
{
	return {
		{ "PNG", "picture.png",
			[] { return WritePNG(TestPicture(), 6, 8, true); } },
		{ "JPEG", "picture.jpg",
			[] { return WriteJPEG(Opaque(TestPicture()), true, false, false, 6); } },
		{ "GIF", "picture.gif",
			[] { return WriteGIF(TestPicture(), 40, 24, 0, 0, true); } },
		{ "BMP", "picture.bmp", [] { return WriteBMP(TestPicture(), 32, false); } },
		{ "WebP", "picture.webp", [] { return WriteWebP(TestPicture(), false); } },
		{ "TIFF", "picture.tif", [] { return WriteTIFF(TestPicture(), true, 1); },
			"the TIFF reader names some failed allocations as a variant of the format "
			"not read" },
		{ "PNM", "picture.ppm", [] {
			return Text("P3\n2 2\n255\n255 0 0 0 255 0\n0 0 255 255 255 255\n"); } },
		{ "TGA", "picture.tga", [] { return WriteTGA(TestPicture(), true, true); } },
		{ "HEIF", "picture.heic", [] { return WriteHEIF(TestPicture(), "hevc", 1); },
			"the HEIF reader names some failed allocations in libheif as a variant "
			"of the format not read" },
		{ "AVIF", "picture.avif", [] { return WriteHEIF(TestPicture(), "av1", 1); },
			"the HEIF reader names some failed allocations in libheif as a variant "
			"of the format not read" },
		{ "JPEGXL", "picture.jxl",
			[] { return WriteJPEGXL(TestPicture(), true, true, 1, false); },
			"libjxl 0.7 uses the memory of a failed aligned allocation in "
			"JxlDecoderCreate (SIGSEGV), and the reader names some failed "
			"allocations as a variant of the format not read" },
		{ "JPEG2000", "picture.jp2",
			[] { return WriteJPEG2000(TestPicture(), 4, true); },
			"openjpeg 2.5 goes on with the memory of a failed allocation inside "
			"opj_decode (SIGSEGV), or finishes a picture for which an allocation "
			"failed, and the icons are then made from another picture" },
		{ "SVG", "picture.svg", [] { return Text(kSVG); } },
		{ "ICO", "picture.ico", [] {
			return WriteICO({ { BlockPicture(2, 2, 8), 32 }, { TestPicture(), 0 } }, 1); }, },
		{ "PSD", "picture.psd",
			[] { return WritePSD(TestPicture(), kPSDRGB, 8, true, true); } },
		{ "SGI", "picture.sgi", [] { return WriteSGI(TestPicture(), 4, 1, true); } },
		{ "XPM", "picture.xpm", [] { return Text(kXPM); } },
	};
}

const char kUnrelatedAttribute[] = "user.mossvane.test.note";
const char kUnrelatedValue[] = "kept as it was";

// The case's name in test listings, not its bytes.
void
PrintTo(const format_case& format, std::ostream* out)
{
	*out << format.name;
}

struct run_result {
	ProgramResult program;
	unsigned long allocations = 0;
	std::optional<std::vector<uint8_t>> large;
	std::optional<std::vector<uint8_t>> mini;
	std::string contents;
	std::optional<std::vector<uint8_t>> unrelated;
};

class AllocationFailure : public testing::TestWithParam<format_case> {
protected:
	void SetUp() override
	{
#if defined(__SANITIZE_ADDRESS__)
		GTEST_SKIP() << "the address sanitizer's allocator cannot have another "
			"beside it, and the readers have no allocation path of their own to "
			"fail; not tested in this build";
#endif
		ASSERT_TRUE(fFolder.IsValid());
		fPicture = GetParam().write();
		if (fPicture.empty())
			GTEST_SKIP() << GetParam().name << ": no encoder to write the picture";
		fContents.assign(fPicture.begin(), fPicture.end());
	}

	// A fresh copy of the picture with earlier icons and an attribute of
	// another tool's, run through the add-on with allocation `failing`
	// failing (0: none).
	run_result Run(unsigned long failing)
	{
		std::string path = fFolder / GetParam().file;
		unlink(path.c_str());
		WriteFile(path, fPicture);
		EXPECT_TRUE(WriteIcon(path, 32, 0x3F));
		EXPECT_TRUE(WriteIcon(path, 16, 0x3F));
		EXPECT_EQ(lsetxattr(path.c_str(), kUnrelatedAttribute, kUnrelatedValue,
			strlen(kUnrelatedValue), 0), 0);
		std::string count = fFolder / "count";
		unlink(count.c_str());

		std::string preload = MOSSVANE_FAILING_ALLOCATOR;
		setenv("LD_PRELOAD", preload.c_str(), 1);
		setenv("MOSSVANE_FAIL_ALLOCATION", std::to_string(failing).c_str(), 1);
		setenv("MOSSVANE_ALLOCATION_COUNT", count.c_str(), 1);
		ProgramOptions options;
		options.directory = fFolder.Path();
		options.timeoutSeconds = 60;
		run_result result;
		result.program = RunProgram({ MOSSVANE_BIN_DIR "/tracker", "run",
			MOSSVANE_IMAGE, GetParam().file }, options);
		unsetenv("LD_PRELOAD");
		unsetenv("MOSSVANE_FAIL_ALLOCATION");
		unsetenv("MOSSVANE_ALLOCATION_COUNT");

		result.allocations = strtoul(ReadFile(count).c_str(), NULL, 10);
		result.large = ReadAttribute(path, kLargeIconAttribute);
		result.mini = ReadAttribute(path, kMiniIconAttribute);
		result.contents = ReadFile(path);
		result.unrelated = ReadAttribute(path, kUnrelatedAttribute);
		return result;
	}

	TemporaryDirectory fFolder;
	bytes fPicture;
	std::string fContents;
};

} // namespace

TEST_P(AllocationFailure, EveryFailureLeavesTheFileWhole)
{
	const format_case& format = GetParam();
	const std::string changed = std::string(format.file)
		+ ": icons changed (large replaced, mini replaced)\n";
	run_result full = Run(0);
	ASSERT_EQ(full.program.status, 0) << full.program.out << full.program.err;
	ASSERT_EQ(full.program.out, changed) << full.program.err;
	ASSERT_GT(full.allocations, 0u) << "the allocator was not preloaded";
	ASSERT_TRUE(full.large && full.mini);
	std::vector<unsigned long> failing;
	for (unsigned long n = 1; n <= 40; n++)
		failing.push_back(n);
	for (unsigned long n = 80; n < 2 * full.allocations; n *= 2)
		failing.push_back(n);
	failing.push_back(full.allocations);
	failing.push_back(full.allocations + 1);

	std::vector<uint8_t> earlierLarge(4 + 32 * 32, 0x3F);
	std::vector<uint8_t> earlierMini(4 + 16 * 16, 0x3F);
	uint32_t largeType = kLargeIconType;
	uint32_t miniType = kMiniIconType;
	memcpy(earlierLarge.data(), &largeType, 4);
	memcpy(earlierMini.data(), &miniType, 4);

	std::string known;
	for (unsigned long n : failing) {
		SCOPED_TRACE(std::string(format.name) + ", allocation " + std::to_string(n)
			+ " of " + std::to_string(full.allocations) + " failing");
		run_result run = Run(n);
		const std::string& out = run.program.out;
		if (format.knownFault != NULL && run.program.status >= 128) {
			known += " " + std::to_string(n) + " (signal "
				+ std::to_string(run.program.status - 128) + ")";
		} else
			ASSERT_LT(run.program.status, 2) << out << run.program.err;
		EXPECT_EQ(run.contents, fContents);
		ASSERT_TRUE(run.unrelated);
		EXPECT_EQ(std::string(run.unrelated->begin(), run.unrelated->end()),
			kUnrelatedValue);
		bool iconsKnown = (run.large == full.large || run.large == earlierLarge)
			&& (run.mini == full.mini || run.mini == earlierMini);
		if (!iconsKnown && format.knownFault != NULL
			&& out.find("out of memory") == std::string::npos) {
			known += " " + std::to_string(n) + " (another picture)";
			continue;
		}
		EXPECT_TRUE(run.large == full.large || run.large == earlierLarge) << out;
		EXPECT_TRUE(run.mini == full.mini || run.mini == earlierMini) << out;
		if (run.program.status >= 128)
			continue;

		// The run's own count: a decoder's threads may make a run's
		// allocations vary by a few, and the allocator fails none past it.
		if (run.allocations < n) {
			EXPECT_TRUE(run.large == full.large && run.mini == full.mini) << out;
			EXPECT_EQ(out, changed);
			continue;
		}
		if (run.large == full.large && run.mini == full.mini
			&& out.find("out of memory") == std::string::npos) {
			// The failure did no harm, or was made good.
			EXPECT_EQ(out, changed) << run.program.err;
			continue;
		}
		bool outOfMemory = out.find(": out of memory") != std::string::npos
			|| out.find(": icons not stored: out of memory") != std::string::npos;
		bool damaged = out.find(": icons unchanged: damaged or truncated")
			!= std::string::npos;
		if (outOfMemory || damaged)
			continue;
		if (format.knownFault != NULL
			&& out.find("a variant of the format that is not read") != std::string::npos) {
			known += " " + std::to_string(n) + " (not read)";
			continue;
		}
		ADD_FAILURE() << "no reason, or not the one: " << out << run.program.err;
	}
	if (!known.empty())
		GTEST_SKIP() << format.knownFault << ": allocations" << known;
}

INSTANTIATE_TEST_SUITE_P(Formats, AllocationFailure, testing::ValuesIn(Formats()),
	[](const testing::TestParamInfo<format_case>& info) { return info.param.name; });
