// The decoders that cost a program most to load and start (libheif with its
// HEVC and AV1 decoders, libjxl with libhwy, libtiff with its compression
// libraries) come in only with a file of their own format: the Tracker
// stand-in run on other pictures never initialises them, run on theirs it
// does. Where one cannot be loaded, its format's files are refused and the
// rest still converted. The tests' own processes have these libraries
// linked for their writers, so what is loaded is seen in the stand-in's
// runs, from its dynamic loader.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <jxl/decode.h>
#include <link.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "DecoderLibrary.h"
#include "FormatWriters.h"
#include "MeasuredDecoders.h"
#include "MountNamespace.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "Translators.h"

namespace {

const std::string kTracker = MOSSVANE_BIN_DIR "/tracker";

// The libraries opened on first use, and those only they pull in.
const char* const kLoadedOnUse[] = {MOSSVANE_HEIF_SONAME, MOSSVANE_DE265_SONAME,
	MOSSVANE_JXL_SONAME, "libhwy.so.1", "libjxl_threads.so.0.7",
	MOSSVANE_TIFF_SONAME};

struct tracker_run {
	ProgramResult result;
	// How often the dynamic loader initialised each library, by file name.
	std::map<std::string, int> initialised;
};

tracker_run
RunTracker(const std::string& folder, const std::vector<std::string>& files)
{
	// With the allocator's cache already chosen, tracker run starts once.
	std::vector<std::string> argv = {"/usr/bin/env", "LD_DEBUG=libs",
		"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", kTracker, "run",
		MOSSVANE_IMAGE};
	argv.insert(argv.end(), files.begin(), files.end());
	ProgramOptions options;
	options.directory = folder;
	tracker_run run;
	run.result = RunProgram(argv, options);
	static const std::string kInit = "calling init: ";
	size_t at = 0;
	while ((at = run.result.err.find(kInit, at)) != std::string::npos) {
		at += kInit.size();
		size_t end = run.result.err.find('\n', at);
		std::string path = run.result.err.substr(at, end - at);
		run.initialised[path.substr(path.rfind('/') + 1)]++;
	}
	return run;
}

image
Picture()
{
	return BlockPicture(3, 2, 8);
}

std::string
Changed(const std::string& name)
{
	return name + ": icons changed (large added, mini added)\n";
}

// Where the dynamic loader finds a library by its soname.
std::string
LibraryFile(const char* soname)
{
	void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
	link_map* map = NULL;
	std::string path;
	if (handle != NULL && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) {
		char* real = realpath(map->l_name, NULL);
		if (real != NULL)
			path = real;
		free(real);
	}
	return path;
}

// The version a library as installed says it is, by its own call: "1.2.4".
// It stays loaded: what its start-up allocated (glib's types, for
// librsvg) stays its own.
std::string
InstalledVersion(const BPrivate::measured_decoder& decoder)
{
	void* handle = dlopen(decoder.soname, RTLD_NOW | RTLD_LOCAL);
	if (handle == NULL)
		return "not loaded";
	unsigned major = 0, minor = 0, micro = 0;
	std::string version;
	switch (decoder.call) {
		case BPrivate::kWebPDecoderVersion:
		case BPrivate::kJxlDecoderVersion: {
			auto call = reinterpret_cast<unsigned (*)()>(dlsym(handle,
				decoder.call == BPrivate::kWebPDecoderVersion
					? "WebPGetDecoderVersion" : "JxlDecoderVersion"));
			unsigned number = call != NULL ? call() : 0;
			unsigned base = decoder.call == BPrivate::kWebPDecoderVersion
				? 256 : 1000;
			major = number / base / base;
			minor = number / base % base;
			micro = number % base;
			break;
		}
		case BPrivate::kOpenJPEGVersion: {
			auto call = reinterpret_cast<const char* (*)()>(dlsym(handle,
				"opj_version"));
			version = call != NULL ? call() : "";
			break;
		}
		case BPrivate::kRsvgVersionVariables: {
			const char* names[3] = {"rsvg_major_version",
				"rsvg_minor_version", "rsvg_micro_version"};
			unsigned* parts[3] = {&major, &minor, &micro};
			for (int i = 0; i < 3; i++) {
				auto value = static_cast<const unsigned*>(dlsym(handle,
					names[i]));
				*parts[i] = value != NULL ? *value : 0;
			}
			break;
		}
	}
	if (version.empty()) {
		version = std::to_string(major) + "." + std::to_string(minor) + "."
			+ std::to_string(micro);
	}
	return version;
}

} // namespace

// The libraries whose memory or time some limits were measured on are the
// versions measured: "0.7" stands for every 0.7.x.
TEST(DecoderLoading, MeasuredDecodersAreTheInstalledOnes)
{
	for (const BPrivate::measured_decoder& decoder
			: BPrivate::kMeasuredDecoders) {
		SCOPED_TRACE(decoder.model);
		std::string installed = InstalledVersion(decoder);
		std::string measured = decoder.version;
		EXPECT_TRUE(installed == measured
			|| installed.rfind(measured + ".", 0) == 0)
			<< decoder.soname << " is " << installed << ", measured on "
			<< measured;
	}
}

TEST(DecoderLoading, EachDecoderComesWithItsOwnFormatOnly)
{
	struct load_case {
		const char* name;
		std::function<bytes()> write;
		std::set<std::string> loaded;
	} cases[] = {
		{"photo.jpg", [] { return WriteJPEG(Picture(), false, false, false,
			0); }, {}},
		{"photo.png", [] { return WritePNG(Picture(), 2, 8, false); }, {}},
		{"picture.heic", [] { return WriteHEIF(Picture(), "hevc", 1); },
			{MOSSVANE_HEIF_SONAME, MOSSVANE_DE265_SONAME}},
		{"picture.avif", [] { return WriteHEIF(Picture(), "av1", 1); },
			{MOSSVANE_HEIF_SONAME, MOSSVANE_DE265_SONAME}},
		{"picture.jxl", [] { return WriteJPEGXL(Picture(), true, false, 1,
			false); }, {MOSSVANE_JXL_SONAME, "libhwy.so.1"}},
		{"picture.tif", [] { return WriteTIFF(Picture(), false, 1); },
			{MOSSVANE_TIFF_SONAME}},
	};
	for (const load_case& c : cases) {
		SCOPED_TRACE(c.name);
		TemporaryDirectory folder;
		ASSERT_TRUE(folder.IsValid());
		WriteFile(folder / c.name, c.write());
		tracker_run run = RunTracker(folder.Path(), {c.name});
		EXPECT_EQ(run.result.status, 0);
		EXPECT_EQ(run.result.out, Changed(c.name));
		// The run's own libraries are seen, so the loader's words are read.
		EXPECT_EQ(run.initialised["libtranslation.so"], 1);
		for (const char* library : kLoadedOnUse) {
			EXPECT_EQ(run.initialised[library], c.loaded.count(library))
				<< library;
		}
	}
}

// A missing libheif and libtiff, and a libjxl that lacks the functions the
// translator calls (another library in its place), in a
// mount namespace of the test's own: their formats are refused as not read
// here, with no error of the run, and the other pictures still get their
// icons.
TEST(DecoderLoading, MissingDecoderRefusesItsFormatOnly)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root; not tested here";
	std::string heif = LibraryFile(MOSSVANE_HEIF_SONAME);
	std::string tiff = LibraryFile(MOSSVANE_TIFF_SONAME);
	std::string jxl = LibraryFile(MOSSVANE_JXL_SONAME);
	std::string zlib = LibraryFile("libz.so.1");
	ASSERT_FALSE(heif.empty() || tiff.empty() || jxl.empty()
		|| zlib.empty());
	// Nothing mounted here may reach the parent's namespace.
	std::string unmountable = EnterPrivateMountNamespace();
	if (!unmountable.empty())
		GTEST_SKIP() << unmountable;
	TemporaryDirectory folder;
	ASSERT_TRUE(folder.IsValid());
	ASSERT_TRUE(WriteText(folder / "empty", ""));
	for (const std::string& missing : {heif, tiff}) {
		ASSERT_EQ(mount((folder / "empty").c_str(), missing.c_str(), NULL,
			MS_BIND, NULL), 0) << missing << ": " << strerror(errno);
	}
	ASSERT_EQ(mount(zlib.c_str(), jxl.c_str(), NULL, MS_BIND, NULL), 0)
		<< strerror(errno);

	WriteFile(folder / "picture.heic", WriteHEIF(Picture(), "hevc", 1));
	WriteFile(folder / "picture.jxl", WriteJPEGXL(Picture(), true, false, 1,
		false));
	WriteFile(folder / "picture.tif", WriteTIFF(Picture(), false, 1));
	WriteFile(folder / "photo.jpg", WriteJPEG(Picture(), false, false, false,
		0));
	tracker_run run = RunTracker(folder.Path(), {"picture.heic",
		"picture.jxl", "picture.tif", "photo.jpg", "picture.heic"});
	for (const std::string& mounted : {jxl, tiff, heif})
		umount2(mounted.c_str(), MNT_DETACH);
	EXPECT_EQ(run.result.status, 0) << run.result.err;
	const std::string refused
		= ": icons unchanged: a variant of the format that is not read\n";
	EXPECT_EQ(run.result.out, "picture.heic" + refused + "picture.jxl"
		+ refused + "picture.tif" + refused + Changed("photo.jpg")
		+ "picture.heic" + refused + "1 of 5 files got new icons\n");
	EXPECT_EQ(run.initialised[MOSSVANE_HEIF_SONAME], 0);
	EXPECT_EQ(run.initialised[MOSSVANE_TIFF_SONAME], 0);
	EXPECT_EQ(run.initialised["libhwy.so.1"], 0);
}

// A library by soname and functions looked up in it, typed from zlib's
// header: complete only with the library and every function found.
TEST(DecoderLoading, LibraryIsCompleteOnlyWithEveryFunction)
{
	struct library_case {
		const char* soname;
		std::vector<const char*> absent;
		bool complete;
	} cases[] = {
		{"libz.so.1", {}, true},
		{"libz.so.1", {"mossvane_absent_function"}, false},
		{"libmossvane-absent.so.0", {}, false},
	};
	for (const library_case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.soname << " " << c.absent.size());
		BPrivate::DecoderLibrary library(c.soname);
		decltype(&zlibVersion) version = NULL;
		library.Find("zlibVersion", version);
		for (const char* name : c.absent) {
			decltype(&zlibVersion) absent = &zlibVersion;
			library.Find(name, absent);
			EXPECT_EQ(absent, nullptr);
		}
		EXPECT_EQ(library.Complete(), c.complete);
		if (strcmp(c.soname, "libz.so.1") == 0) {
			ASSERT_NE(version, nullptr);
			EXPECT_STREQ(version(), zlibVersion());
		} else
			EXPECT_EQ(version, nullptr);
	}
}

// JPEG XL is told from its signature without libjxl: the same answer as
// libjxl's own check, on the two signatures, their beginnings and their
// near misses.
TEST(DecoderLoading, JPEGXLSignatureAsLibjxlTellsIt)
{
	bytes codestream = WriteJPEGXL(Picture(), true, false, 1, false);
	ASSERT_EQ(JxlSignatureCheck(codestream.data(), codestream.size()),
		JXL_SIG_CODESTREAM);
	bytes container = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87,
		0x0A, 0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'x', 'l', ' '};
	ASSERT_EQ(JxlSignatureCheck(container.data(), container.size()),
		JXL_SIG_CONTAINER);
	for (const bytes& file : {codestream, container}) {
		for (size_t size = 0; size <= 16; size++) {
			for (int changed = -1; changed < (int)size; changed++) {
				bytes head(file.begin(), file.begin() + size);
				if (changed >= 0)
					head[changed] ^= 0x40;
				SCOPED_TRACE(testing::Message() << "size " << size
					<< ", byte " << changed << " changed");
				JxlSignature signature = JxlSignatureCheck(head.data(), size);
				EXPECT_EQ(BPrivate::IdentifyJPEGXL(head.data(), size),
					signature == JXL_SIG_CODESTREAM
						|| signature == JXL_SIG_CONTAINER);
			}
		}
	}
}

namespace {

// The decoder libraries' own lines (dav1d's on every AVIF, libjxl's on a
// damaged file) never reach standard error: what is there is the
// tracker's own, after the run.
TEST(DecoderLoading, DecodersWriteNothingToStandardError)
{
	TemporaryDirectory folder;
	ASSERT_TRUE(folder.IsValid());
	WriteFile(folder / "picture.avif", WriteHEIF(Picture(), "av1", 1));
	bytes damaged = WriteJPEGXL(BlockPicture(40, 30, 8), false, true, 1,
		false);
	damaged.resize(damaged.size() / 2);
	WriteFile(folder / "damaged.jxl", damaged);
	ProgramOptions options;
	options.directory = folder.Path();
	ProgramResult result = RunProgram({kTracker, "run", MOSSVANE_IMAGE,
		"picture.avif", "damaged.jxl", "missing.jxl"}, options);
	EXPECT_EQ(result.out, Changed("picture.avif")
		+ "damaged.jxl: icons unchanged: damaged or truncated\n"
		"1 of 2 files got new icons\n");
	std::istringstream lines(result.err);
	std::string line;
	int count = 0;
	while (std::getline(lines, line)) {
		EXPECT_EQ(line.rfind("tracker: ", 0), 0u) << line;
		count++;
	}
	// The missing file's line shows standard error is still the tracker's.
	EXPECT_EQ(count, 1) << result.err;
}

} // namespace
