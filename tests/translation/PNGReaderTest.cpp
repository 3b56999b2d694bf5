// The PNG reader on files put together chunk by chunk here, so that their
// filters, the pieces their data is cut into, their colour chunks and their
// damage are the test's own: the rows the reader unfilters itself must be
// libpng's to the byte, its damage checks libpng's, its text chunks never
// inflated, and every kind of PNG must take its colour chunks alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "PictureFile.h"
#include "ProfileWriters.h"
#include "ScratchFolder.h"
#include "Translators.h"

namespace {

using BPrivate::PictureStatusText;
using BPrivate::LoadPictureBytes;
using BPrivate::LoadPictureFile;

void
Append(bytes* out, const bytes& more)
{
	out->insert(out->end(), more.begin(), more.end());
}

void
AppendBE32(bytes* out, uint32 value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out->push_back((uint8)(value >> shift));
}

bytes
Chunk(const char* type, const bytes& data)
{
	bytes chunk;
	AppendBE32(&chunk, (uint32)data.size());
	chunk.insert(chunk.end(), type, type + 4);
	Append(&chunk, data);
	uLong crc = crc32(0, chunk.data() + 4, (uInt)(chunk.size() - 4));
	AppendBE32(&chunk, (uint32)crc);
	return chunk;
}

bytes
Compressed(const bytes& data)
{
	uLongf size = compressBound((uLong)data.size());
	bytes out(size);
	compress2(out.data(), &size, data.data(), (uLong)data.size(), 9);
	out.resize(size);
	return out;
}

int
Paeth(int a, int b, int c)
{
	int p = a + b - c;
	int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
	if (pa <= pb && pa <= pc)
		return a;
	return pb <= pc ? b : c;
}

// What a PNG is made of: the header's fields, the rows as stored (8 or
// 16 bits a sample, big-endian), and the chunks around the data.
struct png_parts {
	uint32 width;
	uint32 height;
	int depth;
	int colourType;
	int channels;
	std::vector<bytes> rows;
	std::vector<bytes> before;      // chunks between IHDR and IDAT
	std::vector<bytes> after;       // chunks between IDAT and IEND
	int filter = -1;                // -1: each row the next of the five
	size_t piece = 0;               // IDAT data per chunk (0: one chunk)
};

constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};

// Rows of a picture with smooth runs, edges and noise, so that each filter
// meets values of every kind; the same for every kind of file of a size.
png_parts
Parts(uint32 width, uint32 height, int colourType, int depth = 8)
{
	png_parts parts = {width, height, depth, colourType,
		kChannels[colourType], {}, {}, {}};
	uint32 noise = 12345;
	size_t samples = (size_t)width * parts.channels;
	for (uint32 y = 0; y < height; y++) {
		bytes row;
		for (size_t i = 0; i < samples; i++) {
			noise = noise * 1103515245 + 12345;
			uint32 x = (uint32)(i / parts.channels);
			uint32 value = (y % 3 == 0) ? (noise >> 16)
				: (x * 5 + y * 3 + (uint32)(i % parts.channels) * 70)
					^ (x % 7 == 0 ? 0xFF : 0);
			if (colourType == PNG_COLOR_TYPE_PALETTE)
				value %= 4;
			row.push_back((uint8)value);
			if (depth == 16)
				row.push_back((uint8)(value * 7));
		}
		parts.rows.push_back(row);
	}
	return parts;
}

// The zlib stream of the rows, each filtered as parts.filter says.
bytes
FilteredRows(const png_parts& parts)
{
	size_t bpp = (size_t)parts.channels * parts.depth / 8;
	bytes data;
	bytes prior(parts.rows.empty() ? 0 : parts.rows[0].size(), 0);
	for (size_t y = 0; y < parts.rows.size(); y++) {
		const bytes& row = parts.rows[y];
		int filter = parts.filter >= 0 ? parts.filter : (int)(y % 5);
		data.push_back((uint8)filter);
		for (size_t i = 0; i < row.size(); i++) {
			int a = i >= bpp ? row[i - bpp] : 0;
			int b = prior[i];
			int c = i >= bpp ? prior[i - bpp] : 0;
			int predictor = filter == 1 ? a : filter == 2 ? b
				: filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
			data.push_back((uint8)(row[i] - predictor));
		}
		prior = row;
	}
	return data;
}

bytes
Header(const png_parts& parts)
{
	bytes ihdr;
	AppendBE32(&ihdr, parts.width);
	AppendBE32(&ihdr, parts.height);
	ihdr.push_back((uint8)parts.depth);
	ihdr.push_back((uint8)parts.colourType);
	ihdr.push_back(0);
	ihdr.push_back(0);
	ihdr.push_back(0);
	return ihdr;
}

// The file of the parts with the given zlib stream as its picture data.
bytes
Assemble(const png_parts& parts, const bytes& stream)
{
	static const uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n',
		0x1A, '\n'};
	bytes file(kSignature, kSignature + 8);
	Append(&file, Chunk("IHDR", Header(parts)));
	for (const bytes& chunk : parts.before)
		Append(&file, chunk);
	if (parts.colourType == PNG_COLOR_TYPE_PALETTE) {
		bytes palette;
		for (int i = 0; i < 4; i++) {
			palette.push_back((uint8)(i * 80));
			palette.push_back((uint8)(255 - i * 60));
			palette.push_back((uint8)(i * 30));
		}
		Append(&file, Chunk("PLTE", palette));
	}
	size_t piece = parts.piece > 0 ? parts.piece : stream.size();
	for (size_t start = 0; start < stream.size() || start == 0;
			start += piece) {
		size_t end = std::min(stream.size(), start + piece);
		Append(&file, Chunk("IDAT", bytes(stream.begin() + start,
			stream.begin() + end)));
		if (piece == 0)
			break;
	}
	for (const bytes& chunk : parts.after)
		Append(&file, chunk);
	Append(&file, Chunk("IEND", bytes()));
	return file;
}

bytes
MakePNG(const png_parts& parts)
{
	return Assemble(parts, Compressed(FilteredRows(parts)));
}

bytes
GammaChunk(uint32 gamma)
{
	bytes data;
	AppendBE32(&data, gamma);
	return Chunk("gAMA", data);
}

bytes
AdobeChromaticities()
{
	static const uint32 kPoints[8] = {31270, 32900, 64000, 33000, 21000,
		71000, 15000, 6000};
	bytes data;
	for (uint32 point : kPoints)
		AppendBE32(&data, point);
	return Chunk("cHRM", data);
}

bytes
ProfileChunk(const bytes& compressed)
{
	bytes data = {'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
	Append(&data, compressed);
	return Chunk("iCCP", data);
}

class PNGReaderTest : public ScratchFolder {
protected:
	// The picture libpng's simplified reader gives for the file, as B, G,
	// R, A rows.
	bytes LibpngPixels(const std::string& path)
	{
		int width = 0, height = 0;
		bytes samples;
		EXPECT_TRUE(ReadPNGFile(path, PNG_FORMAT_BGRA, &width, &height,
			&samples)) << path;
		return samples;
	}

	bytes Pixels(const BBitmap* picture)
	{
		const uint8* bits = static_cast<const uint8*>(picture->Bits());
		bytes pixels;
		for (int32 y = 0; y < PictureHeight(picture); y++) {
			const uint8* row = bits + y * picture->BytesPerRow();
			pixels.insert(pixels.end(), row, row + 4 * PictureWidth(picture));
		}
		return pixels;
	}

	// The file's picture through the roster, from the file and from
	// memory, which must agree; B_OK and the pixels, or the reason.
	status_t Read(const std::string& name, const bytes& file, bytes* pixels)
	{
		WriteFile(Path(name), file);
		BBitmap* fromFile = NULL;
		status_t status = LoadPictureFile(Path(name).c_str(), &fromFile);
		BBitmap* fromMemory = NULL;
		EXPECT_EQ(status, LoadPictureBytes(file.data(), file.size(),
			&fromMemory))
			<< name;
		if (fromFile != NULL && fromMemory != NULL) {
			*pixels = Pixels(fromFile);
			EXPECT_TRUE(*pixels == Pixels(fromMemory)) << name;
		}
		delete fromFile;
		delete fromMemory;
		return status;
	}

	void ExpectDamageChecks(uint32 width);
};

// A light value as sRGB encodes it, 0 to 1.
double
SRGBFromLight(double light)
{
	return light <= 0.0031308 ? 12.92 * light
		: 1.055 * pow(light, 1 / 2.4) - 0.055;
}

// Every filter alone and all of them in turn, on each kind the reader
// unfilters itself, narrow and odd widths included, the data in one chunk
// or in pieces that cut zlib's header and check value apart: exactly
// libpng's picture. The kinds libpng keeps reading pass too.
TEST_F(PNGReaderTest, OwnRowsAreLibpngs)
{
	const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
		PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
	const uint32 kWidths[] = {1, 2, 5, 33, 301};
	for (int type : kTypes) {
		for (uint32 width : kWidths) {
			for (int filter = -1; filter <= 4; filter++) {
				for (size_t piece : {(size_t)0, (size_t)7}) {
					png_parts parts = Parts(width, 9, type);
					parts.filter = filter;
					parts.piece = piece;
					std::string name = "t" + std::to_string(type) + "-w"
						+ std::to_string(width) + "-f" + std::to_string(filter)
						+ "-p" + std::to_string(piece) + ".png";
					bytes pixels;
					ASSERT_EQ(B_OK, Read(name, MakePNG(parts), &pixels))
						<< name;
					EXPECT_TRUE(pixels == LibpngPixels(Path(name))) << name;
				}
			}
		}
	}

	// Pictures whose data spans many of the reader's windows, in one
	// chunk or in chunks whose headers fall across them.
	for (size_t piece : {(size_t)0, (size_t)1000}) {
		png_parts parts = Parts(700, 400, PNG_COLOR_TYPE_RGB_ALPHA);
		parts.piece = piece;
		std::string name = "large-" + std::to_string(piece) + ".png";
		bytes pixels;
		ASSERT_EQ(B_OK, Read(name, MakePNG(parts), &pixels)) << name;
		EXPECT_TRUE(pixels == LibpngPixels(Path(name))) << name;
	}

	// 8-bit kinds libpng reads: a palette, transparency, a gamma that is
	// applied, and one close enough to 1/2.2 to be left.
	const struct {
		const char* name;
		std::function<png_parts()> parts;
	} kOthers[] = {
		{"palette", [] { return Parts(40, 7, PNG_COLOR_TYPE_PALETTE); }},
		{"rgb-trns", [] {
			png_parts parts = Parts(40, 7, PNG_COLOR_TYPE_RGB);
			parts.before.push_back(Chunk("tRNS", {0, 5, 0, 8, 0, 11}));
			return parts;
		}},
		{"rgb-linear", [] {
			png_parts parts = Parts(40, 7, PNG_COLOR_TYPE_RGB);
			parts.before.push_back(GammaChunk(100000));
			return parts;
		}},
		{"rgba-near-srgb", [] {
			png_parts parts = Parts(40, 7, PNG_COLOR_TYPE_RGB_ALPHA);
			parts.before.push_back(GammaChunk(46000));
			return parts;
		}},
	};
	for (const auto& other : kOthers) {
		std::string name = std::string(other.name) + ".png";
		bytes pixels;
		ASSERT_EQ(B_OK, Read(name, MakePNG(other.parts()), &pixels)) << name;
		bytes expected = LibpngPixels(Path(name));
		if (strcmp(other.name, "rgb-linear") == 0) {
			// libpng's 2.2 power taken to light, then by sRGB's curve.
			ASSERT_EQ(expected.size(), pixels.size());
			for (size_t i = 0; i < pixels.size(); i++) {
				double light = pow(expected[i] / 255.0, i % 4 == 3 ? 1 : 2.2);
				ASSERT_NEAR(i % 4 == 3 ? expected[i]
					: SRGBFromLight(light) * 255, pixels[i], 1.0) << i;
			}
		} else
			EXPECT_TRUE(pixels == expected) << name;
	}
}

// The damage libpng refuses is refused in the rows read here too: a CRC,
// zlib's header and check value (wherever the check value lies), a
// stream or rows that end early, an unknown filter, a chunk amid the
// data. What libpng reads past, more rows or bytes after the stream, or
// no IEND, leaves the picture as it is. Both ways of reading the rows: a
// batch at a time, and (a picture wide enough for its rows to fit behind
// its pixels) all at once.
TEST_F(PNGReaderTest, OwnRowsKeepTheDamageChecks)
{
	for (uint32 width : {30u, 40u})
		ExpectDamageChecks(width);
}

void
PNGReaderTest::ExpectDamageChecks(uint32 width)
{
	png_parts parts = Parts(width, 12, PNG_COLOR_TYPE_RGB);
	bytes data = FilteredRows(parts);
	bytes stream = Compressed(data);
	bytes good = Assemble(parts, stream);
	size_t stride = width * 3 + 1;
	// Where the IDAT chunk starts in the good file.
	size_t idat = 8 + 25;

	auto mutated = [](bytes file, size_t at, uint8 flip) {
		file[at] ^= flip;
		return file;
	};
	auto split = [&](const bytes& s, size_t tail) {
		png_parts cut = parts;
		bytes file = Assemble(cut, bytes(s.begin(), s.end() - tail));
		bytes end = Chunk("IDAT", bytes(s.end() - tail, s.end()));
		file.insert(file.end() - 12, end.begin(), end.end());
		return file;
	};
	auto withoutEnd = [&](const bytes& rows) {
		z_stream z;
		memset(&z, 0, sizeof(z));
		deflateInit(&z, 6);
		bytes out(rows.size() + 1024);
		z.next_in = const_cast<Bytef*>(rows.data());
		z.avail_in = (uInt)rows.size();
		z.next_out = out.data();
		z.avail_out = (uInt)out.size();
		deflate(&z, Z_SYNC_FLUSH);
		out.resize(out.size() - z.avail_out);
		deflateEnd(&z);
		return out;
	};
	bytes badCheck = stream;
	badCheck.back() ^= 1;
	bytes moreRows = data;
	moreRows.insert(moreRows.end(), data.begin(), data.begin() + 2 * stride);
	bytes unknownFilter = data;
	unknownFilter[5 * stride] = 5;
	png_parts textAmid = parts;
	textAmid.piece = stream.size() / 2;
	bytes amid = Assemble(textAmid, stream);
	bytes text = Chunk("tEXt", {'a', 0, 'b'});
	amid.insert(amid.begin() + idat + 12 + textAmid.piece, text.begin(),
		text.end());

	const struct {
		const char* name;
		bytes file;
		status_t status;
	} kCases[] = {
		{"idat-crc", mutated(good, idat + 8 + stream.size(), 1), B_BAD_DATA},
		{"deflate-data", mutated(good, idat + 8 + stream.size() / 2, 0x10),
			B_BAD_DATA},
		{"header-check", mutated(good, idat + 9, 1), B_BAD_DATA},
		{"check-value", Assemble(parts, badCheck), B_BAD_DATA},
		{"check-value-in-own-idat", split(badCheck, 4), B_BAD_DATA},
		{"check-value-cut-apart", split(badCheck, 2), B_BAD_DATA},
		{"no-check-value", Assemble(parts, bytes(stream.begin(),
			stream.end() - 4)), B_BAD_DATA},
		{"stream-cut", Assemble(parts, bytes(stream.begin(),
			stream.begin() + stream.size() / 2)), B_BAD_DATA},
		{"row-missing", Assemble(parts, Compressed(bytes(data.begin(),
			data.end() - stride))), B_BAD_DATA},
		{"row-short", Assemble(parts, Compressed(bytes(data.begin(),
			data.end() - 1))), B_BAD_DATA},
		{"stream-without-end", Assemble(parts, withoutEnd(data)), B_BAD_DATA},
		{"unknown-filter", Assemble(parts, Compressed(unknownFilter)),
			B_BAD_DATA},
		{"text-amid-data", amid, B_BAD_DATA},
		{"good-in-pieces", split(stream, 4), B_OK},
		{"more-rows", Assemble(parts, Compressed(moreRows)), B_OK},
		// Past the rows, the data is not inflated, as libpng leaves it: it
		// may be far larger than the picture (here damaged after 64 KiB).
		{"data-past-the-rows", [&] {
			bytes rows = data;
			rows.resize(rows.size() + 65536, 0);
			bytes more = withoutEnd(rows);
			more.insert(more.end(), {0xFF, 0xFF, 0xFF, 0xFF});
			return Assemble(parts, more);
		}(), B_OK},
		{"bytes-after-stream", [&] {
			bytes more = stream;
			more.insert(more.end(), {1, 2, 3});
			return Assemble(parts, more);
		}(), B_OK},
		{"no-iend", bytes(good.begin(), good.end() - 12), B_OK},
	};
	bytes expected;
	ASSERT_EQ(B_OK, Read("good.png", good, &expected));
	for (const auto& test : kCases) {
		bytes pixels;
		std::string name = std::string(test.name) + "-w"
			+ std::to_string(width);
		status_t status = Read(name + ".png", test.file, &pixels);
		EXPECT_EQ(test.status, status) << name << ": "
			<< PictureStatusText(status);
		if (status == B_OK) {
			EXPECT_TRUE(pixels == expected) << name;
		}
	}
}

// Compressed text is never inflated, before the data or after it, in any
// kind of PNG: 300 zTXt and iTXt chunks of 5 MB of text each load as
// the picture without them, in a process that stays small.
TEST_F(PNGReaderTest, TextChunksAreNotInflated)
{
	bytes text(5 << 20, 'x');
	bytes compressed = Compressed(text);
	bytes zTXt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
	Append(&zTXt, compressed);
	bytes iTXt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0};
	Append(&iTXt, compressed);
	std::vector<bytes> chunks;
	for (int i = 0; i < 150; i++) {
		chunks.push_back(Chunk("zTXt", zTXt));
		chunks.push_back(Chunk("iTXt", iTXt));
	}
	const struct {
		const char* name;
		png_parts parts;
	} kKinds[] = {
		{"rgb", Parts(20, 10, PNG_COLOR_TYPE_RGB)},
		{"rgba-16", Parts(20, 10, PNG_COLOR_TYPE_RGB_ALPHA, 16)},
		{"palette", Parts(20, 10, PNG_COLOR_TYPE_PALETTE)},
	};
	std::vector<std::string> names;
	for (const auto& kind : kKinds) {
		png_parts plain = kind.parts;
		WriteFile(Path(std::string(kind.name) + ".png"), MakePNG(plain));
		png_parts texts = kind.parts;
		texts.before = chunks;
		texts.after = chunks;
		WriteFile(Path(std::string(kind.name) + "-text.png"), MakePNG(texts));
		names.push_back(kind.name);
	}

	// Read in a child, whose peak memory the parent learns.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		int failures = 0;
		for (const std::string& name : names) {
			BBitmap* plain = NULL;
			BBitmap* texts = NULL;
			if (LoadPictureFile(Path(name + ".png").c_str(), &plain) != B_OK
				|| LoadPictureFile(Path(name + "-text.png").c_str(), &texts)
					!= B_OK
				|| Pixels(plain) != Pixels(texts))
				failures++;
			delete plain;
			delete texts;
		}
		_exit(failures);
	}
	int status = 0;
	struct rusage usage;
	ASSERT_EQ(child, wait4(child, &status, 0, &usage));
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status)) << "files with text read differently";
	// The 3 GB of text, or any sizeable part of it, would show here.
	EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "KiB at the peak";
}

// Chunk headers are walked through the file's window: 200,000 empty
// chunks before the data are read past. A read that fails is an I/O
// error, a file shorter than it was is damaged.
TEST_F(PNGReaderTest, ChunkWalkAndReadErrors)
{
	png_parts parts = Parts(20, 10, PNG_COLOR_TYPE_RGB_ALPHA);
	bytes plain = MakePNG(parts);
	bytes empty = Chunk("prVt", bytes());
	for (int i = 0; i < 200000; i++)
		parts.before.push_back(empty);
	bytes expected, pixels;
	ASSERT_EQ(B_OK, Read("plain.png", plain, &expected));
	ASSERT_EQ(B_OK, Read("many-chunks.png", MakePNG(parts), &pixels));
	EXPECT_TRUE(pixels == expected);

	WriteFile(Path("cut.png"), bytes(plain.begin(),
		plain.begin() + plain.size() / 2));
	const struct {
		const char* name;
		int flags;
		status_t status;
	} kOpenings[] = {
		{"plain.png", O_WRONLY, B_IO_ERROR},
		{"cut.png", O_RDONLY, B_BAD_DATA},
	};
	for (const auto& opening : kOpenings) {
		int fd = open(Path(opening.name).c_str(), opening.flags);
		ASSERT_GE(fd, 0);
		BPrivate::color_description colour;
		BBitmap* picture = NULL;
		EXPECT_EQ(opening.status, BPrivate::DecodePNGFile(fd, plain.size(),
			&picture, &colour)) << opening.name;
		close(fd);
		EXPECT_EQ(nullptr, picture);
	}
}

// The same picture as each kind of PNG, 8 and 16 bits, with and without
// alpha, grey, palette, interlaced.
struct png_kind {
	const char* name;
	int colourType;
	int depth;
	bool interlaced;
};

const png_kind kKinds[] = {
	{"gray-8", PNG_COLOR_TYPE_GRAY, 8, false},
	{"gray-alpha-8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
	{"rgb-8", PNG_COLOR_TYPE_RGB, 8, false},
	{"rgba-8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
	{"gray-16", PNG_COLOR_TYPE_GRAY, 16, false},
	{"gray-alpha-16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
	{"rgb-16", PNG_COLOR_TYPE_RGB, 16, false},
	{"rgba-16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
	{"rgba-16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
	{"rgb-8-interlaced", PNG_COLOR_TYPE_RGB, 8, true},
	{"palette", PNG_COLOR_TYPE_PALETTE, 8, false},
};

// Grey patches of the given levels, 4 pixels each, as a PNG of the kind
// with the given chunks before the data (libpng writes it, interlaced or
// not).
constexpr uint8 kLevels[] = {0, 64, 128, 192, 255};

// The picture as a PNG of the kind with the given chunks after the
// signature and IHDR, before the data.
bytes
KindPNG(const png_kind& kind, const image& picture,
	const std::vector<bytes>& chunks)
{
	bytes file = kind.colourType == PNG_COLOR_TYPE_PALETTE
		? WritePalettePNG(picture, kind.interlaced)
		: WritePNG(picture, kind.colourType, kind.depth, kind.interlaced);
	bytes extra;
	for (const bytes& chunk : chunks)
		Append(&extra, chunk);
	file.insert(file.begin() + 33, extra.begin(), extra.end());
	return file;
}

bytes
LevelsPNG(const png_kind& kind, const std::vector<bytes>& chunks)
{
	image picture{4 * (int32)sizeof(kLevels), 4, {}};
	for (int32 y = 0; y < picture.height; y++) {
		for (uint8 level : kLevels) {
			for (int i = 0; i < 4; i++)
				picture.pixels.push_back({level, level, level, 255});
		}
	}
	return KindPNG(kind, picture, chunks);
}

// gAMA counts for every kind alike: a linear file is lighter than one
// without gAMA by the same amount, 16-bit ones with alpha included.
TEST_F(PNGReaderTest, GammaAppliesToEveryKind)
{
	for (const png_kind& kind : kKinds) {
		auto plain = Load(std::string(kind.name) + ".png",
			LevelsPNG(kind, {}));
		auto linear = Load(std::string(kind.name) + "-linear.png",
			LevelsPNG(kind, {GammaChunk(100000)}));
		ASSERT_NE(plain, nullptr) << kind.name;
		ASSERT_NE(linear, nullptr) << kind.name;
		for (int i = 0; i < (int)sizeof(kLevels); i++) {
			uint8 level = kLevels[i];
			// A linear value, encoded for the screen.
			int expected = (int)(pow(level / 255.0, 1 / 2.2) * 255 + 0.5);
			rgba got = PixelAt(linear.get(), 4 * i + 1, 1);
			EXPECT_NEAR(expected, got.g, 2) << kind.name << " level "
				<< (int)level;
			EXPECT_EQ(got.r, got.g) << kind.name;
			EXPECT_EQ(got.b, got.g) << kind.name;
			EXPECT_NEAR(level, PixelAt(plain.get(), 4 * i + 1, 1).g, 1)
				<< kind.name;
		}
	}
}

// An sRGB chunk whose CRC does not hold is dropped, as libpng drops it:
// the gAMA beside it then says how the values are stored.
TEST_F(PNGReaderTest, ADamagedSRGBChunkIsIgnored)
{
	bytes damaged = Chunk("sRGB", bytes{0});
	damaged[damaged.size() - 1] ^= 0xFF;
	for (const png_kind& kind : kKinds) {
		SCOPED_TRACE(kind.name);
		auto linear = Load(std::string(kind.name) + "-linear.png",
			LevelsPNG(kind, {GammaChunk(100000)}));
		auto withDamaged = Load(std::string(kind.name) + "-damaged-srgb.png",
			LevelsPNG(kind, {damaged, GammaChunk(100000)}));
		ASSERT_NE(linear, nullptr);
		ASSERT_NE(withDamaged, nullptr);
		for (int i = 0; i < (int)sizeof(kLevels); i++) {
			EXPECT_EQ(PixelAt(linear.get(), 4 * i + 1, 1).g,
				PixelAt(withDamaged.get(), 4 * i + 1, 1).g) << i;
		}
	}
}

// A 32 x 32 grey ramp, every level from 0 to 255 four times, as a PNG of
// the kind with the given chunks before the data.
bytes
RampPNG(const png_kind& kind, const std::vector<bytes>& chunks)
{
	image picture{32, 32, {}};
	for (int32 i = 0; i < 32 * 32; i++) {
		uint8 level = (uint8)(i / 4);
		picture.pixels.push_back({level, level, level, 255});
	}
	return KindPNG(kind, picture, chunks);
}

// A picture stored at gamma 1.0 holds light: its values are drawn by sRGB's
// curve (a stored 1 is 13, where a 2.2 power would make it 20), within a
// level of the exact value (libpng's own step to 8 bits on the way). A
// gAMA of 45455, 1/2.2 as PNG stores it, with nothing else said of the
// colours, is sRGB: the values stay.
TEST_F(PNGReaderTest, GammaGoesToLightThenBySRGBsCurve)
{
	for (const png_kind& kind : kKinds) {
		SCOPED_TRACE(kind.name);
		auto linear = Load(std::string(kind.name) + "-ramp-linear.png",
			RampPNG(kind, {GammaChunk(100000)}));
		auto srgb = Load(std::string(kind.name) + "-ramp-45455.png",
			RampPNG(kind, {GammaChunk(45455)}));
		ASSERT_NE(linear, nullptr);
		ASSERT_NE(srgb, nullptr);
		for (int32 i = 0; i < 32 * 32; i++) {
			int level = i / 4;
			rgba got = PixelAt(linear.get(), i % 32, i / 32);
			double exact = SRGBFromLight(level / 255.0) * 255;
			ASSERT_NEAR(exact, got.g, 1.5) << "level " << level;
			ASSERT_EQ(got.g, got.r);
			ASSERT_EQ(got.g, got.b);
			rgba kept = PixelAt(srgb.get(), i % 32, i / 32);
			ASSERT_EQ(level, kept.g) << "level " << level;
		}
		EXPECT_NEAR(13, PixelAt(linear.get(), 4, 0).g, 1);
	}
}

// A gamma libpng refuses (0, below 16, above 625000000) is no gamma: the
// picture is the one without gAMA, with cHRM or a profile beside it too.
TEST_F(PNGReaderTest, OutOfRangeGammaIsIgnored)
{
	bytes profile = MakeProfile(kProfileAdobeRGB);
	const struct {
		const char* name;
		std::vector<bytes> chunks;
	} kCompanions[] = {
		{"alone", {}},
		{"chrm", {AdobeChromaticities()}},
		{"iccp", {ProfileChunk(Compressed(profile))}},
	};
	const uint32 kGammas[] = {0, 1, 15, 625000001, 0xFFFFFFFF};
	for (const png_kind& kind : kKinds) {
		for (const auto& companion : kCompanions) {
			std::string base = std::string(kind.name) + "-" + companion.name;
			auto without = Load(base + ".png", LevelsPNG(kind,
				companion.chunks));
			ASSERT_NE(without, nullptr) << base;
			for (uint32 gamma : kGammas) {
				std::vector<bytes> chunks = companion.chunks;
				chunks.push_back(GammaChunk(gamma));
				std::string name = base + "-" + std::to_string(gamma);
				auto with = Load(name + ".png", LevelsPNG(kind, chunks));
				ASSERT_NE(with, nullptr) << name;
				EXPECT_EQ(0, memcmp(with->Bits(), without->Bits(),
					with->BitsLength())) << name;
			}
		}
	}
}

// A profile that cannot be inflated, or that is no profile, is ignored:
// cHRM and gAMA then say what they say, or the picture is sRGB. (After a
// profile cut short libpng ignores gAMA; the conversion applies it, with
// sRGB's curve where libpng would give a 2.2 power: within 2 levels.)
TEST_F(PNGReaderTest, DamagedProfileGivesWay)
{
	bytes junk(600, 0x5A);
	junk[0] = 0;
	junk[1] = 0;
	junk[2] = 600 >> 8;
	junk[3] = 600 & 0xFF;
	const struct {
		const char* name;
		bytes chunk;
	} kProfiles[] = {
		{"not-deflate", ProfileChunk(bytes(40, 0x33))},
		{"cut-short", [] {
			bytes compressed = Compressed(MakeProfile(kProfileAdobeRGB));
			compressed.resize(compressed.size() / 2);
			return ProfileChunk(compressed);
		}()},
		{"no-profile", ProfileChunk(Compressed(junk))},
	};
	const struct {
		const char* name;
		std::vector<bytes> chunks;
	} kOthers[] = {
		{"nothing", {}},
		{"chrm-gama", {AdobeChromaticities(), GammaChunk(45455)}},
		{"linear", {GammaChunk(100000)}},
	};
	const png_kind* kinds[] = {&kKinds[2], &kKinds[3], &kKinds[7]};
	for (const png_kind* kind : kinds) {
		for (const auto& other : kOthers) {
			std::string base = std::string(kind->name) + "-" + other.name;
			auto reference = Load(base + ".png", LevelsPNG(*kind,
				other.chunks));
			ASSERT_NE(reference, nullptr) << base;
			for (const auto& profile : kProfiles) {
				std::vector<bytes> chunks = other.chunks;
				chunks.insert(chunks.begin(), profile.chunk);
				std::string name = base + "-" + profile.name;
				auto loaded = Load(name + ".png", LevelsPNG(*kind, chunks));
				ASSERT_NE(loaded, nullptr) << name;
				const uint8* got = static_cast<const uint8*>(loaded->Bits());
				const uint8* expected = static_cast<const uint8*>(
					reference->Bits());
				int difference = 0;
				for (int32 i = 0; i < loaded->BitsLength(); i++)
					difference = std::max(difference, abs(got[i] - expected[i]));
				EXPECT_LE(difference, 2) << name;
			}
		}
	}
}

} // namespace
