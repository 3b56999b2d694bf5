// Why a file gives no picture: one table per reader of files made here and
// the reason the kit keeps for each, read through the stand-in's private
// call, with the limit a refusal over a limit names. A refused file never
// hands over a picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
// Its old int32-style names would clash with the platform's own.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "FormatWriters.h"
#include "KitsPrivate.h"
#include "LosslessWebP.h"
#include "Picture.h"
#include "PictureFile.h"
#include "SVGLimits.h"
#include "ScratchFolder.h"

namespace {

using BPrivate::kMaxFileSize;
using BPrivate::kMaxLoadBytes;
using BPrivate::kMaxPicturePixels;
using BPrivate::kMaxPictureSide;
using BPrivate::kNoTranslator;
using BPrivate::B_PICTURE_PIXEL_LIMIT;
using BPrivate::B_PICTURE_SIDE_LIMIT;
using BPrivate::B_LOAD_MEMORY_LIMIT;
using BPrivate::B_FILE_SIZE_LIMIT;
using BPrivate::B_DECODER_SIDE_LIMIT;
using BPrivate::B_DECODER_MEMORY_LIMIT;
using BPrivate::B_DECODER_OWN_LIMIT;
using BPrivate::B_DECODE_TIME_LIMIT;
using BPrivate::B_DECODE_WORK_LIMIT;
using BPrivate::B_TILE_LIMIT;
using BPrivate::B_CHUNK_BYTES_LIMIT;
using BPrivate::B_SCAN_LIMIT;
using BPrivate::B_SCAN_BLOCKS_LIMIT;
using BPrivate::B_DOCUMENT_SIZE_LIMIT;
using BPrivate::B_DOCUMENT_ELEMENT_LIMIT;
using BPrivate::B_DOCUMENT_WORK_LIMIT;
using BPrivate::B_RENDERER_TIME_LIMIT;
using BPrivate::B_RENDERER_MEMORY_LIMIT;

struct reason_case {
	const char* name;
	std::function<bytes()> write;
	status_t reason;
	// For B_NOT_ALLOWED, the picture_limit the load names.
	int32 limit = BPrivate::B_NO_PICTURE_LIMIT;
};

void
PutLE(bytes& out, uint32 value, int count)
{
	for (int i = 0; i < count; i++)
		out.push_back((uint8)(value >> (8 * i)));
}

// The offset of the first marker of a kind in a JPEG file.
size_t
FindMarker(const bytes& jpeg, uint8 marker)
{
	for (size_t i = 2; i + 1 < jpeg.size(); i++) {
		if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
			return i;
	}
	return 0;
}

// A JPEG whose frame header claims another size than its data holds.
bytes
ClaimSize(bytes jpeg, uint16 width, uint16 height)
{
	size_t frame = FindMarker(jpeg, 0xC0);
	if (frame == 0)
		frame = FindMarker(jpeg, 0xC2);
	EXPECT_NE(0u, frame);
	jpeg[frame + 5] = (uint8)(height >> 8);
	jpeg[frame + 6] = (uint8)height;
	jpeg[frame + 7] = (uint8)(width >> 8);
	jpeg[frame + 8] = (uint8)width;
	return jpeg;
}

bytes
Cut(bytes data, size_t size)
{
	data.resize(size);
	return data;
}

bytes
Text(const std::string& text)
{
	return bytes(text.begin(), text.end());
}

// A BMP with a V5 header (124 bytes) and no pixels at all.
bytes
HeaderOnlyBMP(int32 width, int32 height, uint16 bits, uint32 compression)
{
	bytes out = {'B', 'M'};
	PutLE(out, 14 + 124, 4);
	PutLE(out, 0, 4);
	PutLE(out, 14 + 124, 4);
	PutLE(out, 124, 4);
	PutLE(out, (uint32)width, 4);
	PutLE(out, (uint32)height, 4);
	PutLE(out, 1, 2);
	PutLE(out, bits, 2);
	PutLE(out, compression, 4);
	out.resize(14 + 40, 0);
	// Bit fields for 32 bits, as stb wants them.
	for (uint32 mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
		PutLE(out, mask, 4);
	out.resize(14 + 124, 0);
	return out;
}

// A colour-mapped 256 x 256 TGA whose map starts at firstEntry: stb skips
// that many bytes before the map.
bytes
ColorMappedTGA(uint16 firstEntry)
{
	bytes out = {0, 1, 1};
	PutLE(out, firstEntry, 2);
	PutLE(out, 2, 2);               // two entries
	out.push_back(24);
	PutLE(out, 0, 4);
	PutLE(out, 256, 2);
	PutLE(out, 256, 2);
	out.push_back(8);
	out.push_back(0x20);            // top to bottom
	out.insert(out.end(), {0, 0, 255, 0, 255, 0});
	out.resize(out.size() + 256 * 256, 1);
	return out;
}

// The start of an MP4 video: its 'ftyp' box, then noise.
bytes
VideoStart()
{
	bytes out = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
	uint32 seed = 7;
	while (out.size() < 64 * 1024) {
		seed = seed * 1103515245 + 12345;
		out.push_back((uint8)(seed >> 16));
	}
	return out;
}

class Reasons : public ScratchFolder {
protected:
	void ExpectReasons(const std::vector<reason_case>& cases)
	{
		for (const reason_case& c : cases) {
			SCOPED_TRACE(c.name);
			WriteFile(Path(c.name), c.write());
			ExpectReason(Path(c.name), c.reason, c.limit);
		}
	}

	// A refusal over a limit names one, the expected one when given.
	void ExpectReason(const std::string& path, status_t reason,
		int32 limit = BPrivate::B_NO_PICTURE_LIMIT)
	{
		BBitmap* picture = reinterpret_cast<BBitmap*>(1);
		status_t status = BPrivate::LoadPictureFile(path.c_str(), &picture);
		EXPECT_EQ(reason, status) << BPrivate::PictureStatusText(status);
		// Nothing is handed over with a refusal.
		EXPECT_EQ(status == B_OK, picture != NULL);
		delete picture;

		// The platform's call gives only NULL; the reason stays behind.
		std::unique_ptr<BBitmap> loaded(BTranslationUtils::GetBitmapFile(
			path.c_str()));
		EXPECT_EQ(reason == B_OK, loaded != nullptr);
		EXPECT_EQ(reason, BPrivate::LastBitmapFileStatus());
		if (reason != B_NOT_ALLOWED)
			return;
		BPrivate::limit_hit hit;
		BPrivate::GetLastLimitHit(&hit);
		EXPECT_NE(BPrivate::B_NO_PICTURE_LIMIT, hit.limit)
			<< "a refusal over a limit that names none";
		if (limit != BPrivate::B_NO_PICTURE_LIMIT) {
			EXPECT_EQ(limit, hit.limit);
		}
	}

	// A TIFF written with libtiff at path; fill writes the strips or tiles.
	void WriteTIFFFile(const std::string& path, uint32 width, uint32 height,
		const std::function<void(TIFF*)>& fill)
	{
		TIFF* tiff = TIFFOpen(path.c_str(), "w");
		ASSERT_NE(nullptr, tiff);
		TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
		TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
		TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
		TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
		TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
		TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
		TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
		fill(tiff);
		TIFFClose(tiff);
	}
};

image
Gradient(int32 width, int32 height)
{
	image picture = {width, height, {}};
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++)
			picture.pixels.push_back({(uint8)(x * 16), (uint8)(y * 16), 90, 255});
	}
	return picture;
}

// The gradient as libjpeg compresses it in 4:4:4 once adjust has set its
// options.
bytes
CompressGradient(const std::function<void(jpeg_compress_struct*)>& adjust)
{
	image picture = Gradient(16, 16);
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, picture.width, picture.height, 3, JCS_RGB, 90);
	jpeg_compress_struct& info = writer.info;
	for (int i = 0; i < info.num_components; i++)
		info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
	adjust(&info);
	jpeg_start_compress(&info, TRUE);
	bytes samples = Interleaved(picture, kSamplesRGB);
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = &samples[info.next_scanline * picture.width * 3];
		jpeg_write_scanlines(&info, &row, 1);
	}
	return FinishJPEGWriter(&writer);
}

// Sequential, but each component in a scan of its own: libjpeg then holds
// every coefficient, as for a progressive file.
bytes
NonInterleavedJPEG()
{
	static const jpeg_scan_info kScans[3] = {
		{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
	return CompressGradient([](jpeg_compress_struct* info) {
		info->scan_info = kScans;
		info->num_scans = 3;
	});
}

// The frame header's marker replaced by frame (another process) and its
// sample precision by precision.
bytes
Frame(bytes jpeg, uint8 frame, uint8 precision = 8)
{
	size_t at = FindMarker(jpeg, 0xC0);
	EXPECT_NE(0u, at);
	jpeg[at + 1] = frame;
	jpeg[at + 4] = precision;
	return jpeg;
}

// A hierarchical file starts with its DHP segment (a frame header without
// a marker of its own) before the frames.
bytes
HierarchicalJPEG(const bytes& baseline)
{
	size_t frame = FindMarker(baseline, 0xC0);
	bytes out(baseline.begin(), baseline.begin() + frame);
	out.insert(out.end(), {0xFF, 0xDE});
	out.insert(out.end(), baseline.begin() + frame + 2,
		baseline.begin() + frame + 2 + 17);
	bytes rest = Frame(baseline, 0xC5);
	out.insert(out.end(), rest.begin() + frame, rest.end());
	return out;
}

TEST_F(Reasons, JPEG)
{
	bytes baseline = WriteJPEG(Gradient(16, 16), false, false, false, 0);
	bytes cmykProgressive = WriteJPEG(Gradient(16, 16), true, false, true, 0);
	// Bytes before a marker: a warning that real files carry.
	bytes extraneous = baseline;
	size_t table = FindMarker(extraneous, 0xDB);
	extraneous.insert(extraneous.begin() + table, {0x12, 0x34, 0x56});
	ExpectReasons({
		{"whole", [&] { return baseline; }, B_OK},
		{"extraneous-bytes", [&] { return extraneous; }, B_OK},
		// The entropy data ends long before 4000 x 4000 pixels.
		{"entropy-short", [&] { return ClaimSize(baseline, 4000, 4000); },
			B_BAD_DATA},
		{"cut", [&] { return Cut(baseline, baseline.size() / 2); },
			B_BAD_DATA},
		// Four components, progressive: 512 MiB of coefficients.
		{"coefficients-over-memory", [&] {
			return ClaimSize(cmykProgressive, 8192, 8192); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"over-size", [&] { return ClaimSize(baseline, 60000, 60000); },
			B_NOT_ALLOWED,
			B_PICTURE_PIXEL_LIMIT},
		// Sides libjpeg itself does not read, the picture small enough.
		{"wider-than-65500", [&] { return ClaimSize(baseline, 65501, 16); },
			B_NOT_ALLOWED,
			B_DECODER_SIDE_LIMIT},
		{"taller-than-65500", [&] { return ClaimSize(baseline, 16, 65535); },
			B_NOT_ALLOWED,
			B_DECODER_SIDE_LIMIT},
		{"non-interleaved", NonInterleavedJPEG, B_OK},
		// Three components' coefficients, 384 MiB, beside the picture.
		{"non-interleaved-coefficients-over-memory", [] {
			return ClaimSize(NonInterleavedJPEG(), 8192, 8192); },
			B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"arithmetic", [] { return CompressGradient(
			[](jpeg_compress_struct* info) { info->arith_code = TRUE; }); },
			B_OK},
		{"arithmetic-progressive", [] { return CompressGradient(
			[](jpeg_compress_struct* info) {
				info->arith_code = TRUE;
				jpeg_simple_progression(info);
			}); }, B_OK},
		{"arithmetic-restarts", [] { return CompressGradient(
			[](jpeg_compress_struct* info) {
				info->arith_code = TRUE;
				info->restart_interval = 1;
			}); }, B_OK},
		// Huffman-coded data under an arithmetic frame header: libjpeg
		// decodes it to noise and only warns of the bytes it left over.
		{"arithmetic-header-over-huffman", [&] {
			return Frame(baseline, 0xC9); }, B_BAD_DATA},
		{"12-bit", [&] { return Frame(baseline, 0xC1, 12); }, B_UNSUPPORTED},
		{"precision-9", [&] { return Frame(baseline, 0xC1, 9); }, B_BAD_DATA},
		{"lossless", [&] { return Frame(baseline, 0xC3); }, B_UNSUPPORTED},
		{"lossless-arithmetic", [&] { return Frame(baseline, 0xCB); },
			B_UNSUPPORTED},
		{"hierarchical-frame", [&] { return Frame(baseline, 0xC5); },
			B_UNSUPPORTED},
		{"hierarchical-arithmetic", [&] { return Frame(baseline, 0xCD); },
			B_UNSUPPORTED},
		{"hierarchical", [&] { return HierarchicalJPEG(baseline); },
			B_UNSUPPORTED},
		{"jpeg-ls", [&] { return Frame(baseline, 0xF7); }, B_UNSUPPORTED},
	});
}

// libjxl's planes counted from the header against the load, and its time
// from the CPU clock: both over a limit, not damaged.
TEST_F(Reasons, JPEGXL)
{
	ExpectReasons({
		{"whole", [] { return WriteJPEGXL(Gradient(64, 48), false, true, 1,
			false); }, B_OK},
		{"cut", [] { return Cut(WriteJPEGXL(Gradient(64, 48), false, true, 1,
			false), 200); }, B_BAD_DATA},
		// 16 MP with alpha: the picture and four channels' planes, 576 MiB,
		// refused from the header; the data cut short is never reached.
		{"planes-over-memory", [] { return Cut(WriteJPEGXL(
			Gradient(4096, 4096), false, true, 1, false, NULL, 1), 1024); },
			B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		// 8 MP with alpha within memory (300 MiB), but lossless with the
		// weighted predictor: about 6 s of CPU here.
		{"over-time", [] { return WriteJPEGXL(Gradient(4096, 2048), true,
			true, 1, false, NULL, 3); }, B_NOT_ALLOWED,
			B_DECODE_TIME_LIMIT},
	});
}

// An 8-bit RGB or RGBA TIFF in separate planes, one strip a plane, of
// width x height: each strip says it holds its whole plane, the file holds
// the first held bytes of each.
bytes
PlanarTIFF(uint32 width, uint32 height, uint32 samples, uint32 held)
{
	struct entry { uint16 tag, type; uint32 count, value; };
	uint32 count = samples == 4 ? 11 : 10;
	uint32 bits = 8 + 2 + 12 * count + 4;
	uint32 offsets = bits + 2 * samples;
	uint32 counts = offsets + 4 * samples;
	uint32 data = counts + 4 * samples;
	const entry entries[] = {
		{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, samples, bits},
		{259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, samples, offsets},
		{277, 3, 1, samples}, {278, 4, 1, height},
		{279, 4, samples, counts}, {284, 3, 1, 2},
		// The fourth sample is alpha.
		{338, 3, 1, 2},
	};
	bytes out = {'I', 'I', 42, 0};
	PutLE(out, 8, 4);
	PutLE(out, count, 2);
	for (uint32 i = 0; i < count; i++) {
		PutLE(out, entries[i].tag, 2);
		PutLE(out, entries[i].type, 2);
		PutLE(out, entries[i].count, 4);
		PutLE(out, entries[i].value, 4);
	}
	PutLE(out, 0, 4);
	for (uint32 i = 0; i < samples; i++)
		PutLE(out, 8, 2);
	for (uint32 i = 0; i < samples; i++)
		PutLE(out, data + i * held, 4);
	for (uint32 i = 0; i < samples; i++)
		PutLE(out, width * height, 4);
	for (uint32 i = 0; i < samples * held; i++)
		out.push_back((uint8)(i * 7));
	return out;
}

// An 8-bit gray TIFF of width x height, one row a strip, whose strip
// offsets and byte counts are one table of listed entries, each 1: every
// strip is the file's second byte.
bytes
StripTableTIFF(uint32 width, uint32 height, uint32 listed)
{
	struct entry { uint16 tag, type; uint32 count, value; };
	uint32 table = 8 + 2 + 12 * 9 + 4;
	const entry entries[] = {
		{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1},
		{262, 3, 1, 1}, {273, 4, listed, table}, {277, 3, 1, 1},
		{278, 4, 1, 1}, {279, 4, listed, table},
	};
	bytes out = {'I', 'I', 42, 0};
	PutLE(out, 8, 4);
	PutLE(out, 9, 2);
	for (const entry& e : entries) {
		PutLE(out, e.tag, 2);
		PutLE(out, e.type, 2);
		PutLE(out, e.count, 4);
		PutLE(out, e.value, 4);
	}
	PutLE(out, 0, 4);
	out.reserve(out.size() + (size_t)listed * 4);
	for (uint32 i = 0; i < listed; i++)
		PutLE(out, 1, 4);
	return out;
}

TEST_F(Reasons, TIFF)
{
	bytes strip(256 * 16, 77);
	// Only the first of 16 strips is written: the others have no bytes.
	WriteTIFFFile(Path("missing-strips"), 256, 256, [&](TIFF* tiff) {
		TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
		TIFFWriteEncodedStrip(tiff, 0, strip.data(), strip.size());
	});
	ExpectReason(Path("missing-strips"), B_BAD_DATA);

	WriteTIFFFile(Path("whole"), 256, 256, [&](TIFF* tiff) {
		TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
		for (uint32 i = 0; i < 16; i++)
			TIFFWriteEncodedStrip(tiff, i, strip.data(), strip.size());
	});
	ExpectReason(Path("whole"), B_OK);

	// 16 rows in tiles of 1024 x 1024: 64 times the picture's own size.
	bytes tile(1024 * 1024, 0);
	WriteTIFFFile(Path("huge-tiles"), 16 * 1024, 16, [&](TIFF* tiff) {
		TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 1024);
		TIFFSetField(tiff, TIFFTAG_TILELENGTH, 1024);
		for (uint32 i = 0; i < 16; i++)
			TIFFWriteEncodedTile(tiff, i, tile.data(), tile.size());
	});
	ExpectReason(Path("huge-tiles"), B_NOT_ALLOWED, B_CHUNK_BYTES_LIMIT);

	bytes whole = WriteTIFF(Gradient(64, 64), false, 0);
	ExpectReasons({
		{"cut-to-a-third", [&] { return Cut(whole, whole.size() / 3); },
			B_BAD_DATA},
		{"planar-rgb", [] { return PlanarTIFF(64, 64, 3, 64 * 64); }, B_OK},
		{"planar-rgba", [] { return PlanarTIFF(64, 64, 4, 64 * 64); }, B_OK},
		{"planar-rgba-short", [] { return PlanarTIFF(64, 64, 4, 64); },
			B_BAD_DATA},
		// libtiff's reader would hold 64 MiB for each plane and as much
		// again as read, beside the 256 MiB picture.
		{"planar-rgb-over-memory", [] {
			return PlanarTIFF(8192, 8192, 3, 8192); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"planar-rgba-over-memory", [] {
			return PlanarTIFF(8192, 8192, 4, 8192); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"4096-strips", [] { return StripTableTIFF(1, 4096, 4096); }, B_OK},
		// 16 M strips: libtiff's tables would take 384 MiB beside the
		// 64 MiB file and the picture.
		{"16m-strips", [] { return StripTableTIFF(1, 1 << 24, 1 << 24); },
			B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		// As many strips from a table of one entry, which libtiff fills up,
		// beside a picture of 128 MiB.
		{"16m-strips-one-listed", [] {
			return StripTableTIFF(2, 1 << 24, 1); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
	});
}

TEST_F(Reasons, BMP)
{
	bytes whole = WriteBMP(Gradient(16, 16), 24, false);
	ExpectReasons({
		{"whole", [&] { return whole; }, B_OK},
		// stb reads the field as signed: 0xFFFFFFFF would pass for none.
		{"compression-unknown", [] {
			return HeaderOnlyBMP(8192, 8192, 32, 0xFFFFFFFF); }, B_UNSUPPORTED},
		{"compression-high-bit", [] {
			return HeaderOnlyBMP(16, 16, 32, 0x80000000); }, B_UNSUPPORTED},
		{"run-length", [] { return HeaderOnlyBMP(16, 16, 8, 1); },
			B_UNSUPPORTED},
		{"rows-missing", [] { return HeaderOnlyBMP(16, 16, 32, 0); },
			B_BAD_DATA},
		{"bit-fields-rows-missing", [] { return HeaderOnlyBMP(16, 16, 32, 3); },
			B_BAD_DATA},
		{"cut", [&] { return Cut(whole, whole.size() - 10); }, B_BAD_DATA},
		{"over-size", [] { return HeaderOnlyBMP(60000, 60000, 24, 0); },
			B_NOT_ALLOWED,
			B_PICTURE_PIXEL_LIMIT},
		// The width is signed; a picture has none below zero.
		{"width-negative", [] { return HeaderOnlyBMP(-16, 16, 24, 0); },
			B_BAD_DATA},
	});
}

TEST_F(Reasons, TGA)
{
	ExpectReasons({
		{"color-mapped", [] { return ColorMappedTGA(0); }, B_OK},
		// 65,535 bytes skipped that the file does not have.
		{"map-start-beyond", [] { return ColorMappedTGA(0xFFFF); },
			B_BAD_DATA},
		{"cut", [] { return Cut(ColorMappedTGA(0), 2000); }, B_BAD_DATA},
		// Without a magic number, anything else stays "no reader".
		{"video", VideoStart, kNoTranslator},
	});
}

// A GIF frame wholly outside its logical screen is the picture alone, not
// a screen widened to millions of transparent pixels.
TEST_F(Reasons, GIFFrameOutsideTheScreen)
{
	WriteFile(Path("far.gif"), WriteGIF(Gradient(4, 4), 8, 8, 1000, 30000,
		false));
	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(Path("far.gif").c_str(),
		&picture));
	EXPECT_EQ(4, PictureWidth(picture));
	EXPECT_EQ(4, PictureHeight(picture));
	delete picture;
}

// A WebP file of the given chunks.
bytes
RIFFWebP(const bytes& chunks)
{
	bytes out = {'R', 'I', 'F', 'F'};
	PutLE(out, 4 + chunks.size(), 4);
	out.insert(out.end(), {'W', 'E', 'B', 'P'});
	out.insert(out.end(), chunks.begin(), chunks.end());
	return out;
}

void
PutChunk(bytes& out, const char* tag, const bytes& payload)
{
	out.insert(out.end(), tag, tag + 4);
	PutLE(out, payload.size(), 4);
	out.insert(out.end(), payload.begin(), payload.end());
	if (payload.size() % 2 != 0)
		out.push_back(0);
}

// An animated WebP of one frame (its chunks, of a picture of width x
// height) at (x, y) on its canvas.
bytes
AnimatedWebP(const bytes& frameChunks, uint32 width, uint32 height,
	uint32 canvasWidth, uint32 canvasHeight, uint32 x, uint32 y)
{
	auto put24 = [](bytes& out, uint32 value) { PutLE(out, value, 3); };
	bytes anmf;
	put24(anmf, x / 2);
	put24(anmf, y / 2);
	put24(anmf, width - 1);
	put24(anmf, height - 1);
	put24(anmf, 100);
	anmf.push_back(0);
	anmf.insert(anmf.end(), frameChunks.begin(), frameChunks.end());

	bytes header = {0x12, 0, 0, 0};   // animation, alpha
	put24(header, canvasWidth - 1);
	put24(header, canvasHeight - 1);
	bytes chunks;
	PutChunk(chunks, "VP8X", header);
	PutChunk(chunks, "ANIM", bytes(6, 0));
	PutChunk(chunks, "ANMF", anmf);
	return RIFFWebP(chunks);
}

// An animated WebP of one lossless frame at (x, y) on its canvas.
bytes
AnimatedWebP(const image& frame, uint32 canvasWidth, uint32 canvasHeight,
	uint32 x, uint32 y)
{
	bytes still = WriteWebP(frame, true);
	return AnimatedWebP(bytes(still.begin() + 12, still.end()), frame.width,
		frame.height, canvasWidth, canvasHeight, x, y);
}

// The chunk of a lossless picture's header, its pixels missing.
bytes
LosslessHeaderChunk(uint32 width, uint32 height)
{
	bytes payload = {0x2F};
	PutLE(payload, (width - 1) | (height - 1) << 14, 4);
	payload.insert(payload.end(), 8, 0);
	bytes chunk;
	PutChunk(chunk, "VP8L", payload);
	return chunk;
}

// A lossy picture with alpha of that size: its header chunks, the data of
// both planes missing.
bytes
LossyAlphaHeader(uint32 width, uint32 height)
{
	bytes header = {0x10, 0, 0, 0};   // alpha
	PutLE(header, width - 1, 3);
	PutLE(header, height - 1, 3);
	// A key frame, shown, of a first partition of 1 byte.
	bytes frame = {0x30, 0, 0, 0x9D, 0x01, 0x2A};
	PutLE(frame, width, 2);
	PutLE(frame, height, 2);
	frame.insert(frame.end(), 8, 0);
	bytes chunks;
	PutChunk(chunks, "VP8X", header);
	PutChunk(chunks, "ALPH", {0x01, 0, 0, 0});   // coded losslessly
	PutChunk(chunks, "VP8 ", frame);
	return RIFFWebP(chunks);
}

// An animation's first frame lands at its place on the canvas, the rest
// of which is transparent.
TEST_F(Reasons, WebPAnimationFirstFrame)
{
	image frame = Gradient(4, 6);
	WriteFile(Path("animated.webp"), AnimatedWebP(frame, 16, 12, 2, 4));
	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(Path("animated.webp").c_str(),
		&picture));
	std::unique_ptr<BBitmap> owner(picture);
	ASSERT_EQ(16, PictureWidth(picture));
	ASSERT_EQ(12, PictureHeight(picture));
	for (int32 y = 0; y < 12; y++) {
		for (int32 x = 0; x < 16; x++) {
			bool inside = x >= 2 && x < 6 && y >= 4 && y < 10;
			rgba expected = inside ? frame.At(x - 2, y - 4) : rgba{0, 0, 0, 0};
			rgba got = PixelAt(picture, x, y);
			if (!inside)
				got.r = got.g = got.b = 0;
			EXPECT_EQ(expected, got) << x << ", " << y;
		}
	}
	// A frame reaching past the canvas is damage.
	WriteFile(Path("past.webp"), AnimatedWebP(frame, 4, 4, 2, 0));
	ExpectReason(Path("past.webp"), B_BAD_DATA);
}

TEST_F(Reasons, PNGAndWebP)
{
	bytes png = WritePNG(Gradient(16, 16), PNG_COLOR_TYPE_RGBA, 16, true);
	bytes webp = WriteWebP(Gradient(16, 16), true);
	// After the signature and IHDR, a text chunk claiming 768 MiB: libpng
	// would allocate all of it before finding the file short.
	bytes hugeText(png.begin(), png.begin() + 33);
	hugeText.insert(hugeText.end(), {0x30, 0, 0, 0x25, 't', 'E', 'X', 't',
		'a', 0, 'b'});
	ExpectReasons({
		{"png-16-bit", [&] { return png; }, B_OK},
		{"png-text-beyond-the-end", [&] { return hugeText; }, B_BAD_DATA},
		{"png-cut", [&] { return Cut(png, png.size() - 20); }, B_BAD_DATA},
		// libpng reads sides up to 1,000,000; beyond is over a limit.
		{"png-as-wide-as-libpng-reads", [] {
			return WritePNG(Gradient(1000000, 1), PNG_COLOR_TYPE_RGB, 8, false);
		}, B_OK},
		{"png-wider-than-libpng-reads", [] {
			// libpng writes no such file: its header is made wider.
			bytes file = WritePNG(Gradient(1000000, 1), PNG_COLOR_TYPE_RGB, 8,
				false);
			file[19] = 0x41;  // 1,000,001 (0x000F4241)
			uint32 crc = (uint32)crc32(0, &file[12], 17);
			for (int i = 0; i < 4; i++)
				file[29 + i] = (uint8)(crc >> (24 - 8 * i));
			return file;
		}, B_NOT_ALLOWED,
			B_DECODER_SIDE_LIMIT},
		{"webp", [&] { return webp; }, B_OK},
		{"webp-cut", [&] { return Cut(webp, webp.size() / 2); }, B_BAD_DATA},
	});
}

// A PNM file is claimed by a whole header in its first bytes: text that
// merely starts as one is no picture; a header that parses with too little
// after it is damage.
TEST_F(Reasons, PNM)
{
	std::string longComment = "P5\n#" + std::string(5000, 'c') + "\n2 2 255\n";
	ExpectReasons({
		{"prose", [] { return Text("P2 is the second phase of the plan.\n"); },
			kNoTranslator},
		{"prose-with-numbers", [] { return Text("P3 2 3 days later\n"); },
			kNoTranslator},
		{"header-unended", [] { return Text("P2 2 2 255"); }, kNoTranslator},
		{"maximum-zero", [] { return Text("P2 2 2 0\n1 1 1 1\n"); },
			kNoTranslator},
		{"maximum-over-65535", [] { return Text("P5 2 2 65536\nabcdefgh"); },
			kNoTranslator},
		{"no-width", [] { return Text("P6 0 2 255\n"); }, kNoTranslator},
		{"number-over-32-bits", [] { return Text("P4 4294967296 1\n."); },
			kNoTranslator},
		{"header-past-the-bytes-looked-at", [&] {
			return Text(longComment + "abcd"); }, kNoTranslator},
		{"plain-gray", [] {
			return Text("P2 # a comment\n2 2\n255\n0 64 128 255\n"); }, B_OK},
		{"plain-bitmap", [] { return Text("P1\n3 1\n010"); }, B_OK},
		{"plain-samples-missing", [] { return Text("P2 2 2 255\n1 2 3\n"); },
			B_BAD_DATA},
		{"raster-short", [] { return Text("P5 4 4 255\nabc"); }, B_BAD_DATA},
		{"over-size", [] { return Text("P6 60000 60000 255\n"); },
			B_NOT_ALLOWED,
			B_PICTURE_PIXEL_LIMIT},
	});
}

// An XPM file of the given strings, laid out as a C array.
bytes
XPM(const std::vector<std::string>& strings, const std::string& end = "};\n")
{
	std::string text = "/* XPM */\nstatic char* picture_xpm[] = {\n";
	for (size_t i = 0; i < strings.size(); i++)
		text += (i == 0 ? "\"" : ",\n\"") + strings[i] + "\"";
	return Text(text + "\n" + end);
}

// An XPM file of 3 x 2 pixels, two codes of two characters, with the
// values line and one colour line given.
bytes
SmallXPM(const std::string& values, const std::string& colour,
	const std::vector<std::string>& rows = {"..xx..", "xx..xx"})
{
	std::vector<std::string> strings = {values, ".. c None", colour};
	strings.insert(strings.end(), rows.begin(), rows.end());
	return XPM(strings);
}

// An XPM file is claimed by its comment first in the file; any fault in the
// array of strings after it is damage, a colour not known a variant.
TEST_F(Reasons, XPM)
{
	const std::string v = "3 2 2 2";
	const std::string c = "xx c #102030";
	ExpectReasons({
		{"prose", [] { return Text("This is no /* XPM */ file at all.\n"); },
			kNoTranslator},
		{"xpm2", [] { return Text("! XPM2\n1 1 1 1\n. c red\n.\n"); },
			kNoTranslator},
		{"comment-unlike", [] { return Text("/* XPM picture */\n{\"1\"}"); },
			kNoTranslator},
		{"good", [&] { return SmallXPM(v, c); }, B_OK},
		{"hot-spot-and-extensions", [&] { return XPM({"3 2 2 2 1 0 XPMEXT",
			".. c None", c, "..xx..", "xx..xx", "XPMEXT name data",
			"XPMENDEXT"}); }, B_OK},
		// Strings past the last row are not read, whatever they hold.
		{"strings-after-the-rows", [&] { return SmallXPM(v, c,
			{"..xx..", "xx..xx", "\\ unread", "\x01"}); }, B_OK},
		{"no-array-end", [&] { return XPM({v, ".. c None", c, "..xx..",
			"xx..xx"}, ""); }, B_OK},
		{"no-array", [] { return Text("/* XPM */\n"); }, B_BAD_DATA},
		{"no-strings", [] { return Text("/* XPM */\nchar* x[] = {};\n"); },
			B_BAD_DATA},
		{"rows-cut", [&] { return SmallXPM(v, c, {"..xx.."}); }, B_BAD_DATA},
		{"row-short", [&] { return SmallXPM(v, c, {"..xx..", "xx..x"}); },
			B_BAD_DATA},
		{"row-long", [&] { return SmallXPM(v, c, {"..xx..", "xx..xx.."}); },
			B_BAD_DATA},
		{"unknown-code", [&] { return SmallXPM(v, c, {"..xx..", "xx..yy"}); },
			B_BAD_DATA},
		{"code-half-known", [&] { return SmallXPM(v, c, {"..xx..", "xx.x.."}); },
			B_BAD_DATA},
		{"code-not-printable", [&] { return SmallXPM(v, c,
			{"..xx..", "xx..x\t"}); }, B_BAD_DATA},
		{"duplicate-code", [&] { return SmallXPM(v, ".. c red"); },
			B_BAD_DATA},
		{"duplicate-code-of-three", [] { return XPM({"2 1 2 3",
			"abc c red", "abc c blue", "abcabc"}); }, B_BAD_DATA},
		{"colour-lines-missing", [] { return XPM({"3 1 4 1", ". c red",
			"x c blue", "...", "xxx"}); }, B_BAD_DATA},
		{"colour-line-code-only", [&] { return SmallXPM(v, "xx"); },
			B_BAD_DATA},
		{"colour-line-no-key", [&] { return SmallXPM(v, "xx #102030"); },
			B_BAD_DATA},
		{"colour-line-no-value", [&] { return SmallXPM(v, "xx c"); },
			B_BAD_DATA},
		{"colour-hex-digits", [&] { return SmallXPM(v, "xx c #12345"); },
			B_BAD_DATA},
		{"colour-not-hex", [&] { return SmallXPM(v, "xx c #12G"); },
			B_BAD_DATA},
		{"colour-unknown-name", [&] { return SmallXPM(v, "xx c blurple"); },
			B_UNSUPPORTED},
		{"colour-name-and-a-nul", [&] { return SmallXPM(v,
			std::string("xx c red\0er", 11)); }, B_UNSUPPORTED},
		{"gray-over-100", [&] { return SmallXPM(v, "xx c gray101"); },
			B_UNSUPPORTED},
		{"symbol-only", [&] { return SmallXPM(v, "xx s background"); },
			B_UNSUPPORTED},
		{"escape", [&] { return SmallXPM(v, "xx c \\x41"); }, B_UNSUPPORTED},
		{"values-not-numbers", [&] { return SmallXPM("3 2 two 2", c); },
			B_BAD_DATA},
		{"values-missing", [&] { return SmallXPM("3 2 2", c); }, B_BAD_DATA},
		{"values-half-hot-spot", [&] { return SmallXPM(v + " 1", c); },
			B_BAD_DATA},
		{"values-trailing-word", [&] { return SmallXPM(v + " 1 1 extra", c); },
			B_BAD_DATA},
		{"values-too-long-a-number", [&] {
			return SmallXPM("3 2 2 0000000002", c); }, B_BAD_DATA},
		{"chars-per-pixel-0", [&] { return SmallXPM("3 2 2 0", c); },
			B_BAD_DATA},
		{"chars-per-pixel-5", [] { return XPM({"1 1 1 5", "aaaaa c red",
			"aaaaa"}); }, B_BAD_DATA},
		{"no-colours", [] { return XPM({"1 1 0 1", "."}); }, B_BAD_DATA},
		{"more-colours-than-codes", [] { return XPM({"1 1 96 1", ". c red",
			"."}); }, B_BAD_DATA},
		{"colours-over-65536", [] { return XPM({"1 1 65537 4",
			"aaaa c red", "aaaa"}); }, B_BAD_DATA},
		{"no-width", [&] { return SmallXPM("0 2 2 2", c); }, B_BAD_DATA},
		{"over-size", [&] { return SmallXPM("60000 60000 2 2", c); },
			B_NOT_ALLOWED,
			B_PICTURE_PIXEL_LIMIT},
		{"side-over-2^24", [&] { return SmallXPM("20000000 1 2 2", c); },
			B_NOT_ALLOWED,
			B_PICTURE_SIDE_LIMIT},
		// A size within the limits that the file's bytes cannot hold.
		{"rows-cannot-be-there", [&] { return SmallXPM("4000 4000 2 2", c); },
			B_BAD_DATA},
		{"string-unterminated", [&] { return Text("/* XPM */\n{\"3 2 2 2\","
			"\".. c None\",\n\"xx c red\n\"..xx..\",\"xx..xx\"};\n"); },
			B_BAD_DATA},
		{"string-at-the-end", [] { return Text("/* XPM */\n{\"3 2 2 2"); },
			B_BAD_DATA},
		{"comment-unended", [&] { return Text("/* XPM */\n{\"3 2 2 2\", /* "
			"\".. c None\",\"xx c red\",\"..xx..\",\"xx..xx\"};\n"); },
			B_BAD_DATA},
		{"comma-missing", [] { return Text("/* XPM */\n{\"3 2 2 2\" "
			"\".. c None\",\"xx c red\",\"..xx..\",\"xx..xx\"};\n"); },
			B_BAD_DATA},
		{"string-before-the-array", [] { return Text("/* XPM */\nchar* "
			"\"x\"[] = {\"1 1 1 1\",\". c red\",\".\"};\n"); }, B_BAD_DATA},
		{"array-ends-early", [&] { return Text("/* XPM */\n{\"3 2 2 2\","
			"\".. c None\",\"xx c red\",\"..xx..\"},\"xx..xx\";\n"); },
			B_BAD_DATA},
	});
}

// libwebp decodes a lossless picture whole as 32-bit pixels beside the
// picture, and a lossy one's alpha plane as much again: a header that
// claims more than one load's memory is refused before libwebp takes any
// of it, whether the file is still, a lossy picture with alpha, or an
// animation's first frame. A header just within it is read (and found
// short of its pixels).
TEST_F(Reasons, WebPDecoderMemory)
{
	ExpectReasons({
		{"lossless-8192", [] {
			return RIFFWebP(LosslessHeaderChunk(8192, 8192)); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"lossless-7000", [] {
			return RIFFWebP(LosslessHeaderChunk(7000, 7000)); }, B_BAD_DATA},
		{"alpha-7600", [] { return LossyAlphaHeader(7600, 7600); },
			B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"alpha-4096", [] { return LossyAlphaHeader(4096, 4096); },
			B_BAD_DATA},
		{"animation-8192", [] {
			return AnimatedWebP(LosslessHeaderChunk(8192, 8192), 8192, 8192,
				8192, 8192, 0, 0); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"animation-7000", [] {
			return AnimatedWebP(LosslessHeaderChunk(7000, 7000), 7000, 7000,
				7000, 7000, 0, 0); }, B_BAD_DATA},
	});
}

// One gzip stream of the bytes.
bytes
Gzip(const bytes& data)
{
	z_stream stream = {};
	EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9,
		Z_DEFAULT_STRATEGY));
	bytes out(deflateBound(&stream, data.size()));
	stream.next_in = const_cast<Bytef*>(data.data());
	stream.avail_in = (uInt)data.size();
	stream.next_out = out.data();
	stream.avail_out = (uInt)out.size();
	EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}

bytes
SmallSVG(const std::string& inside)
{
	return Text("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/"
		"2000/svg\" width=\"8\" height=\"8\"><rect width=\"4\" "
		"height=\"4\" fill=\"#f00\"/>" + inside + "</svg>\n");
}

// A compressed SVG document is read as the document it holds, inflated to
// no more than a document may hold; a stream that is cut or fails its
// checksum is damage, and what it holds is screened as a document is.
TEST_F(Reasons, CompressedSVG)
{
	bytes svgz = Gzip(SmallSVG(""));
	ExpectReasons({
		{"svgz", [&] { return svgz; }, B_OK},
		{"svgz-cut", [&] { return Cut(svgz, svgz.size() - 6); }, B_BAD_DATA},
		{"svgz-checksum", [&] {
			bytes changed = svgz;
			changed[changed.size() - 6] ^= 0x55;
			return changed; }, B_BAD_DATA},
		{"svgz-over-a-document", [] {
			return Gzip(SmallSVG(std::string(17 << 20, ' '))); },
			B_NOT_ALLOWED,
			B_DOCUMENT_SIZE_LIMIT},
		{"svgz-loading-other-things", [] {
			return Gzip(SmallSVG("<image href=\"other.png\"/>")); },
			B_UNSUPPORTED},
		{"gzip-of-text", [] { return Gzip(Text("just some words\n")); },
			kNoTranslator},
	});
}

// A 1024 x 1024 document of body.
bytes
LargeSVG(const std::string& body)
{
	return Text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" "
		"height=\"1024\">" + body + "</svg>\n");
}

std::string
Repeated(const std::string& text, size_t count)
{
	std::string out;
	out.reserve(text.size() * count);
	for (size_t i = 0; i < count; i++)
		out += text;
	return out;
}

// A filter of one primitive over the whole picture, used uses times.
bytes
FilteredSVG(const std::string& primitive, size_t uses)
{
	return LargeSVG("<filter id=\"f\">" + primitive + "</filter>"
		+ Repeated("<rect width=\"1024\" height=\"1024\" fill=\"#08f\" "
			"filter=\"url(#f)\"/>", uses));
}

// librsvg's work is bounded: documents whose filters, groups or elements
// would take it past its CPU time or memory are over a limit, whether
// screened out before rendering or stopped by the renderer's own limits;
// those within them are read, filtered ones drawn smaller.
TEST_F(Reasons, SVGWork)
{
	const std::string blur = "<feGaussianBlur stdDeviation=\"20\"/>";
	ExpectReasons({
		{"turbulence-4000-octaves", [] { return FilteredSVG(
			"<feTurbulence baseFrequency=\"0.05\" numOctaves=\"4000\"/>", 1); },
			B_NOT_ALLOWED,
			B_DOCUMENT_WORK_LIMIT},
		{"turbulence-4-octaves", [] { return FilteredSVG(
			"<feTurbulence baseFrequency=\"0.05\" numOctaves=\"4\"/>", 1); },
			B_OK},
		{"morphology-radius-500", [] {
			return FilteredSVG("<feMorphology radius=\"500\"/>", 1); },
			B_NOT_ALLOWED,
			B_DOCUMENT_WORK_LIMIT},
		{"convolution-of-order-200", [] {
			return FilteredSVG("<feConvolveMatrix order=\"200\" kernelMatrix=\""
				+ Repeated("1 ", 200 * 200) + "\"/>", 1); }, B_NOT_ALLOWED,
			B_DOCUMENT_WORK_LIMIT},
		{"one-blur", [&] { return FilteredSVG(blur, 1); }, B_OK},
		{"3000-blurs", [&] { return FilteredSVG(blur, 3000); },
			B_NOT_ALLOWED,
			B_DOCUMENT_WORK_LIMIT},
		// Applied by a style sheet, the blurs are not counted beforehand:
		// the renderer's CPU time stops them.
		{"3000-blurs-by-a-style-sheet", [&] { return LargeSVG(
			"<style>.b { filter: url(#f) }</style><filter id=\"f\">" + blur
			+ "</filter>" + Repeated("<rect class=\"b\" width=\"1024\" "
				"height=\"1024\"/>", 3000)); }, B_NOT_ALLOWED,
			B_RENDERER_TIME_LIMIT},
		{"200000-rects-with-opacity", [] { return LargeSVG(Repeated(
			"<rect x=\"1\" y=\"2\" width=\"900\" height=\"900\" "
			"opacity=\"0.5\"/>", 200000)); }, B_NOT_ALLOWED,
			B_DOCUMENT_ELEMENT_LIMIT},
		{"560000-rects", [] { return LargeSVG(Repeated("<rect/>", 560000)); },
			B_NOT_ALLOWED,
			B_DOCUMENT_ELEMENT_LIMIT},
		{"990000-groups", [] { return LargeSVG(Repeated("<g/>", 990000)); },
			B_NOT_ALLOWED,
			B_DOCUMENT_ELEMENT_LIMIT},
		{"unparsable", [] { return LargeSVG("<rect></g>"); }, B_BAD_DATA},
	});

	// The one blur within the budget: drawn, at a smaller side.
	WriteFile(Path("blurred"), FilteredSVG(blur, 1));
	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(Path("blurred").c_str(),
		&picture));
	EXPECT_LT(PictureWidth(picture), 1024);
	EXPECT_GE(PictureWidth(picture), 256);
	EXPECT_EQ(PictureWidth(picture), PictureHeight(picture));
	delete picture;
}

// The renderer on its own, given a document straight (past the screening):
// it tells its memory limit and its CPU time from a document librsvg cannot
// parse.
TEST_F(Reasons, SVGRendererLimits)
{
	const struct {
		const char* name;
		std::function<bytes()> write;
		int exitStatus;   // -1: ended by SIGXCPU
		// Also SIGXCPU: on a loaded machine the CPU limit may come first
		// (the document takes 1.3 s of the 2 alone); either is a limit,
		// never a parse error or another end.
		bool orCPULimit;
	} cases[] = {
		{"drawn", [] { return SmallSVG(""); }, 0, false},
		{"unparsable", [] { return LargeSVG("<rect></g>"); }, 1, false},
		// librsvg's elements fill its address space.
		{"990000-groups", [] { return LargeSVG(Repeated("<g/>", 990000)); },
			2, true},
		{"turbulence-4000-octaves", [] { return FilteredSVG(
			"<feTurbulence baseFrequency=\"0.05\" numOctaves=\"4000\"/>", 1); },
			-1, false},
	};
	const std::string renderer = MOSSVANE_LIB_DIR "/svgrender";
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		WriteFile(Path(c.name), c.write());
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			int in = open(Path(c.name).c_str(), O_RDONLY);
			int out = open("/dev/null", O_WRONLY);
			if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
				_exit(99);
			// An empty environment, as the reader gives it (nothing of a
			// sanitizer's preloading).
			char* const environment[] = {NULL};
			execle(renderer.c_str(), renderer.c_str(), "1024", (char*)NULL,
				environment);
			_exit(98);
		}
		int status;
		struct rusage usage = {};
		ASSERT_EQ(child, wait4(child, &status, 0, &usage));
		// Whatever ends it, the renderer stays within its limits: its CPU
		// time up to the hard limit a second past the soft one, its memory
		// within its address space.
		double seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
			+ (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
		EXPECT_LE(seconds, BPrivate::kMaxSVGCPUSeconds + 1.2);
		EXPECT_LE((uint64)usage.ru_maxrss * 1024,
			(uint64)BPrivate::kMaxSVGAddressSpace);
		if (c.orCPULimit && WIFSIGNALED(status)) {
			EXPECT_EQ(SIGXCPU, WTERMSIG(status));
		} else if (c.exitStatus < 0) {
			ASSERT_TRUE(WIFSIGNALED(status));
			EXPECT_EQ(SIGXCPU, WTERMSIG(status));
		} else {
			ASSERT_TRUE(WIFEXITED(status));
			EXPECT_EQ(c.exitStatus, WEXITSTATUS(status));
		}
	}
}

// The meta prefix image of a lossless picture names the prefix code groups
// its blocks use, and libwebp allocates the tables of every group named
// (thousands of entries each, more with a colour cache) before it reads
// their codes: those are counted with the pixels. Beyond 1,000 groups
// named, libwebp allocates only those some block uses.
grouped_webp
Grouped(uint32 side, uint32 groups, int cacheBits = 0, bool highestOnly = false)
{
	grouped_webp layout = {side, side, groups};
	layout.cacheBits = cacheBits;
	layout.highestOnly = highestOnly;
	return layout;
}

// A lossy picture of side x side whose alpha is coded losslessly in
// alpha, a stream as WriteGroupedWebP writes it.
bytes
LossyWithLosslessAlpha(uint32 side, const bytes& alpha)
{
	image opaque = {(int32)side, (int32)side, {}};
	opaque.pixels.assign((size_t)side * side, {40, 90, 200, 255});
	bytes lossy = WriteWebP(opaque, false);
	bytes header = {0x10, 0, 0, 0};   // alpha
	PutLE(header, side - 1, 3);
	PutLE(header, side - 1, 3);
	// The lossless stream without its header (the RIFF and chunk headers,
	// then 5 bytes), after the ALPH chunk's byte that says lossless.
	bytes plane = {0x01};
	plane.insert(plane.end(), alpha.begin() + 20 + 5, alpha.end());
	bytes chunks;
	PutChunk(chunks, "VP8X", header);
	PutChunk(chunks, "ALPH", plane);
	chunks.insert(chunks.end(), lossy.begin() + 12, lossy.end());
	return RIFFWebP(chunks);
}

TEST_F(Reasons, WebPPrefixCodeGroups)
{
	ExpectReasons({
		// 26,000 groups: 320 MB of tables, or 535 MB with a cache of 11 bits.
		{"26000-groups", [] { return WriteGroupedWebP(Grouped(648, 26000)); },
			B_OK},
		{"26000-groups-cache", [] {
			return WriteGroupedWebP(Grouped(648, 26000, 11)); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"65536-groups", [] { return WriteGroupedWebP(Grouped(1024, 65536)); },
			B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		// 65,536 named, 2 used.
		{"65536-named", [] {
			return WriteGroupedWebP(Grouped(1024, 65536, 11, true)); }, B_OK},
		{"1000-named", [] {
			return WriteGroupedWebP(Grouped(128, 1000, 0, true)); }, B_OK},
		// The same stream in an extended file (after its VP8X and ICCP
		// chunks), as a lossy picture's alpha, and as an animation's first
		// frame.
		{"extended-65536-groups", [] {
			bytes still = WriteGroupedWebP(Grouped(1024, 65536));
			bytes header = {0x20, 0, 0, 0};   // a profile
			PutLE(header, 1023, 3);
			PutLE(header, 1023, 3);
			bytes chunks;
			PutChunk(chunks, "VP8X", header);
			PutChunk(chunks, "ICCP", bytes(3, 0));
			chunks.insert(chunks.end(), still.begin() + 12, still.end());
			return RIFFWebP(chunks);
		}, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"alpha-12-groups", [] {
			return LossyWithLosslessAlpha(256, WriteGroupedWebP(
				Grouped(256, 12))); }, B_OK},
		{"alpha-65536-groups", [] {
			return LossyWithLosslessAlpha(1024, WriteGroupedWebP(
				Grouped(1024, 65536))); }, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
		{"animation-65536-groups", [] {
			bytes still = WriteGroupedWebP(Grouped(1024, 65536));
			return AnimatedWebP(bytes(still.begin() + 12, still.end()), 1024,
				1024, 1024, 1024, 0, 0);
		}, B_NOT_ALLOWED,
			B_LOAD_MEMORY_LIMIT},
	});

	// The pixels of each block are its group's colour, as libwebp decodes
	// them.
	WriteFile(Path("groups.webp"), WriteGroupedWebP(Grouped(64, 300)));
	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(Path("groups.webp").c_str(),
		&picture));
	std::unique_ptr<BBitmap> owner(picture);
	for (int32 y = 0; y < 64; y += 3) {
		for (int32 x = 0; x < 64; x += 3) {
			uint32 group = (y / 4 * 16 + x / 4) % 300;
			rgba expected = {(uint8)(group >> 8), (uint8)group, 0, 255};
			ASSERT_EQ(expected, PixelAt(picture, x, y)) << x << ", " << y;
		}
	}
}

// What libwebp's encoder makes of a picture of many regions, each its own
// colour, slope and grain: a meta prefix image of many groups (coded with
// backward references and a colour cache as the encoder chooses), read
// through and then decoded exactly.
TEST_F(Reasons, WebPEncodedWithManyGroups)
{
	image picture = {1200, 900, {}};
	uint32 grain = 5;
	for (int32 y = 0; y < picture.height; y++) {
		for (int32 x = 0; x < picture.width; x++) {
			uint32 region = (uint32)(y / 60 * 37 + x / 80 * 11);
			grain = grain * 22695477 + 1;
			uint8 noise = (uint8)((grain >> 16) % (1 + region % 9 * 5));
			picture.pixels.push_back({(uint8)(region * 53 + x % 80 + noise),
				(uint8)(region * 29 + y % 60 + noise), (uint8)(region * 71),
				255});
		}
	}
	bytes file = WriteWebP(picture, true);
	ASSERT_EQ(0, memcmp(file.data() + 12, "VP8L", 4));
	BPrivate::lossless_stream_info info;
	ASSERT_EQ(B_OK, BPrivate::ReadLosslessStream(file.data() + 20,
		file.size() - 20, true, 1200, 900, &info));
	EXPECT_GT(info.groups, 8u);
	WriteFile(Path("regions.webp"), file);
	BBitmap* read = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(Path("regions.webp").c_str(),
		&read));
	std::unique_ptr<BBitmap> owner(read);
	ExpectPicture(read, picture, 0);
}

// A damaged meta prefix image is refused before libwebp sees it.
TEST_F(Reasons, WebPPrefixCodeGroupsDamaged)
{
	size_t start = 0, end = 0;
	bytes whole = WriteGroupedWebP(Grouped(256, 4096), &start, &end);
	auto damaged = [](grouped_webp_damage damage) {
		grouped_webp layout = Grouped(256, 4096);
		layout.damage = damage;
		return WriteGroupedWebP(layout);
	};
	ExpectReasons({
		{"whole", [&] { return whole; }, B_OK},
		{"cut-in-the-meta-image", [&] { return Cut(whole, (start + end) / 2); },
			B_BAD_DATA},
		{"cut-after-the-meta-image", [&] { return Cut(whole, end + 1); },
			B_BAD_DATA},
		{"code-oversubscribed", [&] {
			return damaged(kGroupedOversubscribed); }, B_BAD_DATA},
		{"code-incomplete", [&] { return damaged(kGroupedIncomplete); },
			B_BAD_DATA},
		{"lengths-past-the-alphabet", [&] {
			return damaged(kGroupedRepeatPastEnd); }, B_BAD_DATA},
		{"cache-of-12-bits", [] {
			return WriteGroupedWebP(Grouped(256, 16, 12)); }, B_BAD_DATA},
	});
}

// The file that names 65,536 groups is refused having taken little: libwebp
// would have touched hundreds of MiB of its 800 MB of tables.
TEST_F(Reasons, WebPPrefixCodeGroupsPeakMemory)
{
	WriteFile(Path("small.webp"), WriteGroupedWebP(Grouped(1024, 1)));
	WriteFile(Path("groups.webp"), WriteGroupedWebP(Grouped(1024, 65536)));
	// The peak of a child that reads path, in KiB; its status in *_status.
	auto peak = [&](const char* name, status_t* _status) {
		pid_t child = fork();
		if (child == 0) {
			BBitmap* picture = NULL;
			status_t status = BPrivate::LoadPictureFile(Path(name).c_str(),
				&picture);
			delete picture;
			_exit(status == B_OK ? 0 : status == B_NOT_ALLOWED ? 1 : 2);
		}
		int status = 0;
		struct rusage usage = {};
		EXPECT_EQ(child, wait4(child, &status, 0, &usage));
		EXPECT_TRUE(WIFEXITED(status));
		*_status = WEXITSTATUS(status) == 0 ? B_OK
			: WEXITSTATUS(status) == 1 ? B_NOT_ALLOWED : B_ERROR;
		return usage.ru_maxrss;
	};
	status_t status;
	long small = peak("small.webp", &status);
	EXPECT_EQ(B_OK, status);
	long groups = peak("groups.webp", &status);
	EXPECT_EQ(B_NOT_ALLOWED, status);
	EXPECT_LT(groups - small, 16 * 1024) << "KiB past a plain picture's peak";
}

// A progressive JPEG of a flat picture coded by a scan script of its own:
// for each component, each coefficient from DC to 63 in a scan of its own
// at the coarsest precision libjpeg codes (10 bits dropped), then refined
// a bit a scan, 704 scans a component.
bytes
ManyScansJPEG(int32 width, int32 height, int components)
{
	std::vector<jpeg_scan_info> scans;
	for (int c = 0; c < components; c++) {
		for (int k = 0; k < 64; k++) {
			scans.push_back({1, {c}, k, k, 0, 10});
			for (int bit = 9; bit >= 0; bit--)
				scans.push_back({1, {c}, k, k, bit + 1, bit});
		}
	}
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, width, height, components,
		components == 1 ? JCS_GRAYSCALE : JCS_RGB, 90);
	jpeg_compress_struct& info = writer.info;
	for (int i = 0; i < info.num_components; i++)
		info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
	info.scan_info = scans.data();
	info.num_scans = (int)scans.size();
	jpeg_start_compress(&info, TRUE);
	bytes row((size_t)width * components, 128);
	while (info.next_scanline < info.image_height) {
		JSAMPROW samples = row.data();
		jpeg_write_scanlines(&info, &samples, 1);
	}
	return FinishJPEGWriter(&writer);
}

// The first marker segment of a kind in a codestream, 0 when there is none.
size_t
FindSegment(const bytes& file, uint8 marker)
{
	for (size_t i = 0; i + 1 < file.size(); i++) {
		if (file[i] == 0xFF && file[i + 1] == marker)
			return i;
	}
	return 0;
}

void
PutBE(bytes& out, size_t at, uint32 value)
{
	for (int i = 0; i < 4; i++)
		out[at + i] = (uint8)(value >> (24 - 8 * i));
}

// A JPEG 2000 codestream of 300 x 300 pixels cut into tiles of one pixel.
bytes
PixelTilesJPEG2000()
{
	bytes file = WriteJPEG2000(Gradient(300, 300), 3, false);
	size_t siz = FindSegment(file, 0x51);
	EXPECT_GT(siz, 0u);
	PutBE(file, siz + 22, 1);   // XTsiz
	PutBE(file, siz + 26, 1);   // YTsiz
	return file;
}

// A 400 x 300 JPEG 2000 file whose every one of 65,535 quality layers
// lists every code-block of 4 x 4 samples: far more work than a decode
// may take, told by its headers alone.
bytes
HeavyJPEG2000()
{
	bytes file = WriteJPEG2000(Gradient(400, 300), 3, true, {6, 1, 0, 0, 0});
	size_t cod = FindSegment(file, 0x52);
	EXPECT_GT(cod, 0u);
	file[cod + 5] = file[cod + 6] = 0xFF;   // layers
	file[cod + 9] = file[cod + 10] = 0;     // code-blocks of 4 x 4
	return file;
}

// A HEIF file whose image claims a side wider than libheif reads.
bytes
WideHEIF()
{
	bytes file = WriteHEIF(Gradient(64, 48), "hevc", 1);
	const uint8 ispe[] = {'i', 's', 'p', 'e'};
	auto found = std::search(file.begin(), file.end(), ispe, ispe + 4);
	EXPECT_NE(file.end(), found);
	if (found != file.end())
		PutBE(file, found - file.begin() + 8, 40000);
	return file;
}

// Every limit a load may go over, each through a reader that meets it
// first: the refusal names it, with the value asked for and the limit
// (0 for a value not known). A file grown to sparseSize (when not 0) has
// holes after its bytes.
TEST_F(Reasons, EachLimitIsNamed)
{
	image tiny = {1, 1, {{1, 2, 3, 255}}};
	const struct {
		const char* name;
		std::function<bytes()> write;
		int32 limit;
		uint64 value;
		uint64 maximum;
		uint64 sparseSize;
	} cases[] = {
		{"file-size", [] { return Text("P6\n40 20\n255\n"); },
			B_FILE_SIZE_LIMIT, kMaxFileSize + 1, kMaxFileSize,
			kMaxFileSize + 1},
		{"side", [] { return Text("P5 16777217 1 255\n" + std::string(64,
			'x')); }, B_PICTURE_SIDE_LIMIT, 16777217, kMaxPictureSide, 0},
		// The bitmap's bounds are floats, 2^24 the last exact one.
		{"bits-side", [&] {
			bytes file = WriteBits(tiny, B_RGBA32);
			float right = 16777216;
			uint32 word;
			memcpy(&word, &right, 4);
			PutBE(file, 12, word);
			return file;
		}, B_PICTURE_SIDE_LIMIT, 16777217, kMaxPictureSide, 0},
		{"pixels", [] { return Text("P5 8193 8193 255\n" + std::string(64,
			'x')); }, B_PICTURE_PIXEL_LIMIT, 8193 * 8193, kMaxPicturePixels, 0},
		// Four progressive components' coefficients, 512 MiB, beside the
		// 256 MiB picture (the value counts libjpeg's rows too).
		{"load-memory", [] {
			return ClaimSize(WriteJPEG(Gradient(16, 16), true, false, true, 0),
				8192, 8192); }, B_LOAD_MEMORY_LIMIT, 0, kMaxLoadBytes, 0},
		{"jpeg-side", [] {
			return ClaimSize(WriteJPEG(Gradient(16, 16), false, false, false,
				0), 65501, 16); }, B_DECODER_SIDE_LIMIT, 65501, 65500, 0},
		{"jpeg-scans", [] { return ManyScansJPEG(16, 16, 3); },
			B_SCAN_LIMIT, 1001, 1000, 0},
		// 704 scans of 192 x 192 blocks.
		{"jpeg-scan-blocks", [] { return ManyScansJPEG(1536, 1536, 1); },
			B_SCAN_BLOCKS_LIMIT, ((uint64)24 << 20) / 36864 * 36864 + 36864,
			(uint64)24 << 20, 0},
		{"jpeg2000-tiles", PixelTilesJPEG2000, B_TILE_LIMIT, 90000, 65536, 0},
		// Drawn as an icon, reduced.
		{"jpeg2000-work", HeavyJPEG2000, B_DECODE_WORK_LIMIT, 0,
			(uint64)2000 * 1000 * 1000, 0},
		{"heif-side", WideHEIF, B_DECODER_OWN_LIMIT, 0, 0, 0},
		{"svg-document", [] {
			return SmallSVG(std::string(16 << 20, ' ')); },
			B_DOCUMENT_SIZE_LIMIT, SmallSVG("").size() + (16 << 20), 16 << 20,
			0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		WriteFile(Path(c.name), c.write());
		if (c.sparseSize != 0) {
			ASSERT_EQ(0, truncate(Path(c.name).c_str(), (off_t)c.sparseSize));
		}
		ExpectReason(Path(c.name), B_NOT_ALLOWED, c.limit);
		BPrivate::limit_hit hit;
		BPrivate::GetLastLimitHit(&hit);
		if (c.value != 0) {
			EXPECT_EQ(c.value, hit.value);
		}
		EXPECT_EQ(c.maximum, hit.maximum);
	}
}

// A load holds the file's bytes beside the picture: an uncompressed SGI
// file of 240 MiB and its picture of as much are 512 bytes over the load's
// memory, though the picture alone is within every limit. The bytes are
// zero pages the reader never touches before it refuses.
TEST_F(Reasons, SGIFileAndPictureCountTogether)
{
	const uint32 width = 8192, height = 7680;
	size_t size = 512 + (size_t)width * height * 4;
	void* mapped = mmap(NULL, size, PROT_READ | PROT_WRITE,
		MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	ASSERT_NE(MAP_FAILED, mapped);
	uint8* data = static_cast<uint8*>(mapped);
	image tiny = {1, 1, {{1, 2, 3, 255}}};
	bytes header = WriteSGI(tiny, 4, 1, false);
	header[6] = (uint8)(width >> 8);
	header[7] = (uint8)width;
	header[8] = (uint8)(height >> 8);
	header[9] = (uint8)height;
	memcpy(data, header.data(), 512);
	BBitmap* picture = NULL;
	EXPECT_EQ(B_NOT_ALLOWED, BPrivate::LoadPictureBytes(data, size, &picture));
	EXPECT_EQ(NULL, picture);
	delete picture;
	BPrivate::limit_hit hit;
	BPrivate::GetLastLimitHit(&hit);
	EXPECT_EQ(B_LOAD_MEMORY_LIMIT, hit.limit);
	EXPECT_EQ(size + (uint64)width * height * 4, hit.value);
	munmap(mapped, size);
}

// What no reader claims costs its first bytes only, and says so.
TEST_F(Reasons, NoReaderAndNoFile)
{
	ExpectReasons({
		{"empty", [] { return bytes(); }, kNoTranslator},
		{"text", [] { return Text("just some words\n"); }, kNoTranslator},
	});
	ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
	ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0700));
	ExpectReason(Path("fifo"), B_BAD_TYPE);
	ExpectReason(Path("folder"), B_BAD_TYPE);
	ExpectReason(Path("missing"), B_ENTRY_NOT_FOUND);
	ExpectReason("", B_BAD_VALUE);
}

} // namespace
