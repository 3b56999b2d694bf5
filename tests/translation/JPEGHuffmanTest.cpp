// The JPEG translator's own Huffman decoder of single-scan sequential
// files against libjpeg's, through the whole decode (reduced for icons,
// and whole): the same pixels for every sampling, restart interval and
// table, coefficients libjpeg takes in its own way (a run past the last
// coefficient, DC predictions past 16 bits, magnitudes of up to 15 bits),
// and the same refusals of damaged data, but for codes of no symbol: those
// are refused wherever they are.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jerror.h>

#include "PictureWriters.h"
#include "Translators.h"

namespace {

using BPrivate::kLibjpegHuffmanDecoder;
using BPrivate::kOwnHuffmanDecoder;

struct decoded {
	status_t status = B_ERROR;
	BPrivate::reduction shape = {};
	std::vector<uint8> pixels;
};

decoded
Decode(BPrivate::jpeg_huffman_decoder huffman, const bytes& file,
	uint32 minimumSide)
{
	decoded result;
	BBitmap* picture = NULL;
	BPrivate::color_description colour;
	result.status = BPrivate::DecodeJPEGReducedWith(huffman, file.data(),
		file.size(), minimumSide, &picture, &result.shape, &colour);
	if (picture != NULL) {
		const uint8* bits = static_cast<const uint8*>(picture->Bits());
		result.pixels.assign(bits, bits + picture->BitsLength());
		delete picture;
	}
	return result;
}

// libjpeg's reader, given the file a few bytes at a time as from a
// stream, tells every code of no symbol; given the whole file in memory,
// as the translator gives it, it tells those in the last kilobytes only.
// Whether a single-scan sequential file has one.
struct small_reads {
	struct jpeg_source_mgr manager;
	const bytes* file;
	size_t at;
	JOCTET eoi[2];
};

boolean
ReadSmallPiece(j_decompress_ptr info)
{
	small_reads* source = reinterpret_cast<small_reads*>(info->src);
	size_t left = source->file->size() - source->at;
	if (left == 0) {
		WARNMS(info, JWRN_JPEG_EOF);
		source->eoi[0] = 0xFF;
		source->eoi[1] = JPEG_EOI;
		source->manager.next_input_byte = source->eoi;
		source->manager.bytes_in_buffer = 2;
		return TRUE;
	}
	size_t count = left < 64 ? left : 64;
	source->manager.next_input_byte = source->file->data() + source->at;
	source->manager.bytes_in_buffer = count;
	source->at += count;
	return TRUE;
}

void
SkipSmallPieces(j_decompress_ptr info, long count)
{
	jpeg_source_mgr* source = info->src;
	while (count > (long)source->bytes_in_buffer) {
		count -= (long)source->bytes_in_buffer;
		ReadSmallPiece(info);
	}
	source->next_input_byte += count;
	source->bytes_in_buffer -= count;
}

struct bad_code_watch {
	struct jpeg_error_mgr manager;
	jmp_buf jump;
	bool badCode;
};

void
StopReading(j_common_ptr info)
{
	longjmp(reinterpret_cast<bad_code_watch*>(info->err)->jump, 1);
}

void
WatchForBadCodes(j_common_ptr info, int level)
{
	if (level < 0 && info->err->msg_code == JWRN_HUFF_BAD_CODE) {
		reinterpret_cast<bad_code_watch*>(info->err)->badCode = true;
		StopReading(info);
	}
}

bool
LibjpegFindsBadCode(const bytes& file)
{
	jpeg_decompress_struct info;
	bad_code_watch watch;
	small_reads source;
	info.err = jpeg_std_error(&watch.manager);
	watch.manager.error_exit = StopReading;
	watch.manager.emit_message = WatchForBadCodes;
	watch.badCode = false;
	jpeg_create_decompress(&info);
	if (setjmp(watch.jump) == 0) {
		source.manager.init_source = [](j_decompress_ptr) {};
		source.manager.fill_input_buffer = ReadSmallPiece;
		source.manager.skip_input_data = SkipSmallPieces;
		source.manager.resync_to_restart = jpeg_resync_to_restart;
		source.manager.term_source = [](j_decompress_ptr) {};
		source.manager.bytes_in_buffer = 0;
		source.manager.next_input_byte = NULL;
		source.file = &file;
		source.at = 0;
		info.src = &source.manager;
		jpeg_read_header(&info, TRUE);
		// Only single-scan sequential files are read by the translator's
		// own decoder.
		if (info.progressive_mode || jpeg_has_multiple_scans(&info))
			StopReading(reinterpret_cast<j_common_ptr>(&info));
		info.scale_num = 1;
		info.scale_denom = 8;
		jpeg_start_decompress(&info);
		// libjpeg's memory, which a longjmp does not leak.
		JSAMPARRAY rows = (*info.mem->alloc_sarray)(
			reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
			info.output_width * info.output_components, 1);
		while (info.output_scanline < info.output_height)
			jpeg_read_scanlines(&info, rows, 1);
		jpeg_finish_decompress(&info);
	}
	jpeg_destroy_decompress(&info);
	return watch.badCode;
}

// Both decoders, reduced (as for an icon) and whole: the same outcome and,
// where the file is read, the same pixels; but a file with a code of no
// symbol, which libjpeg's reader takes as symbol 0 where it does not look,
// is refused. The whole decode's outcome is returned.
status_t
ExpectSameDecodes(const bytes& file, const std::string& name)
{
	bool badCode = LibjpegFindsBadCode(file);
	status_t status = B_OK;
	for (uint32 minimumSide : {32u, 0u}) {
		decoded own = Decode(kOwnHuffmanDecoder, file, minimumSide);
		if (minimumSide == 0)
			status = own.status;
		std::string what = name + (minimumSide != 0 ? " reduced" : " whole");
		if (badCode) {
			EXPECT_EQ(B_BAD_DATA, own.status) << what;
			continue;
		}
		decoded libjpeg = Decode(kLibjpegHuffmanDecoder, file, minimumSide);
		EXPECT_EQ(libjpeg.status, own.status) << what;
		EXPECT_EQ(libjpeg.shape.step, own.shape.step) << what;
		EXPECT_EQ(libjpeg.shape.width, own.shape.width) << what;
		EXPECT_EQ(libjpeg.pixels.size(), own.pixels.size()) << what;
		EXPECT_TRUE(libjpeg.pixels == own.pixels) << what;
	}
	return status;
}

// Smooth areas, edges, fine detail and noise in light, gentle colour (so
// that the icons are made from the reduced decode), with sides no multiple
// of an MCU.
std::vector<uint8>
PhotoSamples(int32 width, int32 height, int components)
{
	std::vector<uint8> samples;
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			uint32 n = ((uint32)x * 2654435761u) ^ ((uint32)y * 2246822519u);
			n ^= n >> 15;
			int light = x * 150 / width + y * 50 / height + (int)(n % 9);
			if (x > width / 2 && (x / 3 + y / 3) % 2 == 0)
				light += 50;
			if ((x / 40 + y / 30) % 2 == 0)
				light += 30;
			uint8 v[4] = {(uint8)light, (uint8)(light * 9 / 10 + 10),
				(uint8)(light * 8 / 10 + 20), (uint8)(n % 256)};
			for (int c = 0; c < components; c++)
				samples.push_back(v[c]);
		}
	}
	return samples;
}

// A picture compressed by libjpeg once adjust has set its options (the
// components' sampling, restarts, tables).
bytes
Compress(int components, J_COLOR_SPACE space, int quality,
	const std::function<void(jpeg_compress_struct*)>& adjust,
	int32 width = 301, int32 height = 203)
{
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, width, height, components, space, quality);
	if (adjust)
		adjust(&writer.info);
	jpeg_compress_struct& info = writer.info;
	jpeg_start_compress(&info, TRUE);
	std::vector<uint8> samples = PhotoSamples(width, height, components);
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = &samples[(size_t)info.next_scanline * width
			* components];
		jpeg_write_scanlines(&info, &row, 1);
	}
	return FinishJPEGWriter(&writer);
}

std::function<void(jpeg_compress_struct*)>
Sampling(int h, int v)
{
	return [=](jpeg_compress_struct* info) {
		info->comp_info[0].h_samp_factor = h;
		info->comp_info[0].v_samp_factor = v;
		for (int i = 1; i < info->num_components; i++)
			info->comp_info[i].h_samp_factor = info->comp_info[i].v_samp_factor = 1;
	};
}

// A table of the given code lengths, the symbols in order.
JHUFF_TBL*
Table(jpeg_compress_struct* info, const std::vector<int>& lengths,
	const std::vector<uint8>& symbols)
{
	JHUFF_TBL* table = jpeg_alloc_huff_table(
		reinterpret_cast<j_common_ptr>(info));
	memset(table->bits, 0, sizeof(table->bits));
	for (size_t i = 0; i < lengths.size(); i++) {
		table->bits[lengths[i]]++;
		table->huffval[i] = symbols[i];
	}
	return table;
}

// Every symbol of baseline data: the DC sizes 0 to 11, the AC runs 0 to 15
// of sizes 1 to 10, EOB and ZRL. longest gives the code lengths from 2
// up: the EOB's 2 bits, then each length up to longest holds as many
// codes as fit while all the remaining symbols still find one of 16 bits.
void
LongCodes(jpeg_compress_struct* info, int longest)
{
	std::vector<uint8> ac = {0x00, 0xF0};
	for (int run = 0; run < 16; run++) {
		for (int size = 1; size <= 10; size++)
			ac.push_back((uint8)(run << 4 | size));
	}
	std::vector<uint8> dc;
	for (int size = 0; size <= 11; size++)
		dc.push_back((uint8)size);
	auto lengths = [&](size_t count, int first) {
		std::vector<int> result;
		// Codes of a length taken in order; the room left in units of
		// 16-bit codes, less the all-ones code of 16 bits.
		uint32 room = 65536 - 1;
		for (size_t i = 0; i < count; i++) {
			int length = first + (int)i;
			if (length > longest)
				length = longest;
			uint32 left = (uint32)(count - i - 1);
			while (room - (65536u >> length) < left && length < 16)
				length++;
			room -= 65536u >> length;
			result.push_back(length);
		}
		return result;
	};
	// The chroma's tables are the same codes, each sent in its own DHT.
	for (int i = 0; i < 2; i++) {
		info->dc_huff_tbl_ptrs[i] = Table(info, lengths(dc.size(), 2), dc);
		info->ac_huff_tbl_ptrs[i] = Table(info, lengths(ac.size(), 2), ac);
	}
	info->optimize_coding = FALSE;
}

struct made_case {
	const char* name;
	std::function<bytes()> make;
};

const made_case kMadeCases[] = {
	{"ycc-444", [] { return Compress(3, JCS_RGB, 90, Sampling(1, 1)); }},
	{"ycc-422", [] { return Compress(3, JCS_RGB, 90, Sampling(2, 1)); }},
	{"ycc-420", [] { return Compress(3, JCS_RGB, 90, Sampling(2, 2)); }},
	{"ycc-440", [] { return Compress(3, JCS_RGB, 90, Sampling(1, 2)); }},
	{"ycc-411", [] { return Compress(3, JCS_RGB, 90, Sampling(4, 1)); }},
	{"gray", [] { return Compress(1, JCS_GRAYSCALE, 90, NULL); }},
	{"rgb", [] {
		return Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
			jpeg_set_colorspace(info, JCS_RGB);
		});
	}},
	{"cmyk", [] { return Compress(4, JCS_CMYK, 90, NULL); }},
	// Large coefficients and magnitudes of many bits; many stuffed FFs.
	{"quality-100", [] { return Compress(3, JCS_RGB, 100, NULL); }},
	{"optimized-tables", [] {
		return Compress(3, JCS_RGB, 75, [](jpeg_compress_struct* info) {
			info->optimize_coding = TRUE;
		});
	}},
	// Every segment's end is met, some without padding: bits past the
	// marker are looked at, never used.
	{"restart-every-mcu", [] {
		return Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
			info->restart_interval = 1;
		});
	}},
	{"restart-every-row-gray", [] {
		return Compress(1, JCS_GRAYSCALE, 90, [](jpeg_compress_struct* info) {
			info->restart_in_rows = 1;
		});
	}},
	{"restart-every-7-mcus-444", [] {
		return Compress(3, JCS_RGB, 95, [](jpeg_compress_struct* info) {
			Sampling(1, 1)(info);
			info->restart_interval = 7;
		});
	}},
	// Codes longer than any look-up, and lengths all through it.
	{"codes-up-to-16-bits", [] {
		return Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
			LongCodes(info, 16);
			info->restart_interval = 5;
		});
	}},
	{"codes-up-to-9-bits", [] {
		return Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
			LongCodes(info, 9);
		});
	}},
	{"codes-up-to-12-bits", [] {
		return Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
			LongCodes(info, 12);
		});
	}},
	// One MCU, and one row of MCUs.
	{"one-block", [] { return Compress(1, JCS_GRAYSCALE, 90, NULL, 8, 8); }},
	{"one-row", [] { return Compress(3, JCS_RGB, 90, NULL, 777, 9); }},
};

TEST(JPEGHuffman, MadeFilesDecodeAsLibjpegDoes)
{
	int reduced = 0;
	for (const made_case& c : kMadeCases) {
		bytes file = c.make();
		EXPECT_EQ(B_OK, ExpectSameDecodes(file, c.name)) << c.name;
		if (Decode(kOwnHuffmanDecoder, file, 32).shape.step > 1)
			reduced++;
	}
	// The blocks averaged as the icons take them, for most.
	EXPECT_GE(reduced, 12);
}

bytes
ReadWholeFile(const std::filesystem::path& path)
{
	std::ifstream in(path, std::ios::binary);
	return bytes(std::istreambuf_iterator<char>(in),
		std::istreambuf_iterator<char>());
}

// The shipped samples and every JPEG among the fixtures, read or refused.
TEST(JPEGHuffman, ShippedFilesDecodeAsLibjpegDoes)
{
	std::filesystem::path root = MOSSVANE_SOURCE_DIR;
	int count = 0;
	for (const char* folder : {"samples", "tests/translation/corpus",
			"fuzz/regressions/picture"}) {
		for (const auto& entry
				: std::filesystem::directory_iterator(root / folder)) {
			bytes file = ReadWholeFile(entry.path());
			if (!BPrivate::IdentifyJPEG(file.data(), file.size()))
				continue;
			ExpectSameDecodes(file, entry.path().filename().string());
			count++;
		}
	}
	EXPECT_GE(count, 4);
}

// A grayscale file written bit by bit, for what no encoder writes: a table
// (the DC sizes 0 to 15, and AC symbols of runs and sizes up to 15, EOB,
// ZRL and the EOBn of progressive files) and blocks of symbols.
struct symbol {
	uint8 code;     // the table's symbol
	int32 value;    // its magnitude bits' value (sizes from the symbol)
};

struct handmade_block {
	int32 dcDifference;
	std::vector<symbol> ac;
};

class bit_writer {
public:
	void Put(uint32 bits, int length)
	{
		for (int i = length - 1; i >= 0; i--) {
			fByte = (uint8)(fByte << 1 | ((bits >> i) & 1));
			if (++fCount == 8)
				Flush();
		}
	}

	// The value's magnitude bits in size bits, as the DCT's coding has them.
	void PutValue(int32 value, int size)
	{
		if (size > 0)
			Put((uint32)(value < 0 ? value + (1 << size) - 1 : value), size);
	}

	// Padded with 1 bits to a whole byte; or cut, to the last whole byte
	// before the end, so that the last code lacks bits.
	bytes Finish(bool cut)
	{
		if (!cut) {
			while (fCount != 0)
				Put(1, 1);
		} else if (fCount == 0 && !fOut.empty()) {
			if (fOut.back() == 0 && fOut.size() > 1
				&& fOut[fOut.size() - 2] == 0xFF) {
				fOut.pop_back();
			}
			fOut.pop_back();
		}
		return fOut;
	}

private:
	void Flush()
	{
		fOut.push_back(fByte);
		if (fByte == 0xFF)
			fOut.push_back(0);
		fByte = 0;
		fCount = 0;
	}

	bytes fOut;
	uint8 fByte = 0;
	int fCount = 0;
};

struct handmade_table {
	std::vector<uint8> lengths;   // of each symbol, in order
	std::vector<uint8> symbols;

	// The canonical code of each symbol.
	uint32 Code(uint8 wanted, int* length) const
	{
		uint32 code = 0;
		size_t i = 0;
		for (int l = 1; l <= 16; l++) {
			for (size_t j = 0; j < symbols.size(); j++) {
				if (lengths[j] != l)
					continue;
				if (symbols[j] == wanted) {
					*length = l;
					return code;
				}
				code++;
				i++;
			}
			code <<= 1;
		}
		ADD_FAILURE() << "no code for symbol " << (int)wanted;
		*length = 1;
		return 0;
	}

	void Segment(bytes& out, uint8 tableClass) const
	{
		uint8 counts[16] = {};
		for (uint8 l : lengths)
			counts[l - 1]++;
		// In the order of their codes: by length, then as listed.
		bytes values;
		for (int l = 1; l <= 16; l++) {
			for (size_t j = 0; j < symbols.size(); j++) {
				if (lengths[j] == l)
					values.push_back(symbols[j]);
			}
		}
		size_t length = 2 + 1 + 16 + values.size();
		out.insert(out.end(), {0xFF, 0xC4, (uint8)(length >> 8),
			(uint8)length, tableClass});
		out.insert(out.end(), counts, counts + 16);
		out.insert(out.end(), values.begin(), values.end());
	}
};

const handmade_table kDCTable = {
	{3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
	{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const handmade_table kACTable = {
	{2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 16},
	{0x00, 0x01, 0x11, 0x02, 0xF0, 0xF1, 0x0F, 0x21, 0x3B, 0x30, 0xE5, 0x1F}};

// blocksWide x blocksHigh blocks in order, quantised by step.
bytes
HandmadeJPEG(int blocksWide, int blocksHigh,
	const std::vector<handmade_block>& blocks, uint8 step, bool cut = false)
{
	bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
	out.insert(out.end(), 64, step);
	uint16 width = (uint16)(blocksWide * 8);
	uint16 height = (uint16)(blocksHigh * 8);
	out.insert(out.end(), {0xFF, 0xC0, 0, 11, 8, (uint8)(height >> 8),
		(uint8)height, (uint8)(width >> 8), (uint8)width, 1, 1, 0x11, 0});
	kDCTable.Segment(out, 0x00);
	kACTable.Segment(out, 0x10);
	out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
	bit_writer data;
	for (int i = 0; i < blocksWide * blocksHigh; i++) {
		const handmade_block& block = blocks[i % blocks.size()];
		int32 difference = block.dcDifference;
		int size = 0;
		while (size < 15 && (difference < 0 ? -difference : difference)
				>= (1 << size)) {
			size++;
		}
		int length;
		uint32 code = kDCTable.Code((uint8)size, &length);
		data.Put(code, length);
		data.PutValue(difference, size);
		for (const symbol& s : block.ac) {
			code = kACTable.Code(s.code, &length);
			data.Put(code, length);
			data.PutValue(s.value, s.code & 15);
		}
	}
	bytes entropy = data.Finish(cut);
	out.insert(out.end(), entropy.begin(), entropy.end());
	out.insert(out.end(), {0xFF, 0xD9});
	return out;
}

// What libjpeg's reader makes of coefficients no encoder writes: the
// decoders must agree on every one.
TEST(JPEGHuffman, UnusualCoefficientsAsLibjpegTakesThem)
{
	struct {
		const char* name;
		std::vector<handmade_block> blocks;
		uint8 step;
		bool cut = false;
	} cases[] = {
		// A run of 15 from the 60th coefficient: it lands on the last one,
		// and the block ends there; a ZRL from the 60th ends it too.
		{"run-past-the-end", {{5, {{0x01, 3}, {0x02, -2}, {0xF0, 0}, {0xF0, 0},
			{0xF0, 0}, {0x11, 1}, {0x01, -1}, {0x01, 1}, {0x01, 1}, {0x01, 1},
			{0x01, 1}, {0x01, 1}, {0x01, 1}, {0xF1, -1}}},
			{-3, {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0x11, 1},
			{0x01, 1}, {0x01, 1}, {0x01, 1}, {0x01, 1}, {0x01, 1}, {0x01, 1},
			{0x01, 1}, {0xF0, 0}}}}, 3},
		// 63 coefficients and no EOB, then ZRLs past the end.
		{"no-eob", {{-7, std::vector<symbol>(63, {0x01, 1})},
			{2, {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0xF0, 0}}}}, 2},
		// DC differences of 15 bits that take the prediction past what a
		// coefficient holds: it is kept whole, the coefficient truncated.
		{"dc-past-16-bits", {{32767, {{0x00, 0}}}, {32767, {{0x00, 0}}},
			{-32767, {{0x0F, -32767}, {0x00, 0}}}}, 1},
		// Magnitudes beyond baseline's, and an EOBn, which ends the block.
		{"long-magnitudes", {{-30000, {{0x1F, 20000}, {0x3B, -1500},
			{0x21, 1}, {0xE5, 17}, {0x30, 0}}}, {9, {{0x0F, 16384}, {0x00, 0}}}}, 1},
		// The last code lacks bits: they are read past the data's end,
		// which is damage.
		{"last-code-cut", {{3, {{0x01, 1}, {0x00, 0}}}}, 4, true},
	};
	for (const auto& c : cases) {
		bytes file = HandmadeJPEG(40, 16, c.blocks, c.step, c.cut);
		EXPECT_EQ(c.cut ? B_BAD_DATA : B_OK, ExpectSameDecodes(file, c.name))
			<< c.name;
	}
}

// The start of the entropy data after the (first) SOS segment.
size_t
EntropyStart(const bytes& file)
{
	for (size_t i = 2; i + 3 < file.size(); i++) {
		if (file[i] == 0xFF && file[i + 1] == 0xDA)
			return i + 2 + (file[i + 2] << 8 | file[i + 3]);
	}
	ADD_FAILURE() << "no SOS";
	return file.size();
}

// The offset of the first DHT segment.
size_t
FindTable(const bytes& file)
{
	for (size_t i = 2; i + 1 < file.size(); i++) {
		if (file[i] == 0xFF && file[i + 1] == 0xC4)
			return i;
	}
	ADD_FAILURE() << "no DHT";
	return 0;
}

// The offsets of the restart markers.
std::vector<size_t>
RestartMarkers(const bytes& file)
{
	std::vector<size_t> found;
	for (size_t i = EntropyStart(file); i + 1 < file.size(); i++) {
		if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7)
			found.push_back(i);
	}
	return found;
}

bytes
Replaced(bytes file, size_t at, std::initializer_list<uint8> with)
{
	std::copy(with.begin(), with.end(), file.begin() + at);
	return file;
}

// Damage where the entropy data is: both decoders refuse the same files,
// and read the others alike.
TEST(JPEGHuffman, DamageIsRefusedAsLibjpegRefusesIt)
{
	bytes plain = Compress(3, JCS_RGB, 90, NULL, 640, 480);
	bytes restarts = Compress(3, JCS_RGB, 90, [](jpeg_compress_struct* info) {
		info->restart_interval = 4;
	}, 640, 480);
	bytes gray = Compress(1, JCS_GRAYSCALE, 85, [](jpeg_compress_struct* info) {
		info->restart_in_rows = 2;
	}, 640, 480);
	struct damaged {
		std::string name;
		bytes file;
		bool refused;   // by every reader (-1: as may be)
	};
	std::vector<damaged> cases;
	for (const bytes* file : {&plain, &restarts, &gray}) {
		std::string kind = file == &plain ? "plain" : file == &restarts
			? "restarts" : "gray";
		size_t start = EntropyStart(*file);
		size_t size = file->size() - 2 - start;
		for (int i = 0; i < 8; i++) {
			size_t at = start + size * i / 8 + 5;
			cases.push_back({kind + "-cut-at-" + std::to_string(i),
				bytes(file->begin(), file->begin() + at), true});
			// A marker that does not belong, and FF before a byte that is
			// no marker's.
			cases.push_back({kind + "-rst-at-" + std::to_string(i),
				Replaced(*file, at, {0xFF, 0xD3}), true});
			cases.push_back({kind + "-dht-at-" + std::to_string(i),
				Replaced(*file, at, {0xFF, 0xC4}), true});
			cases.push_back({kind + "-junk-at-" + std::to_string(i),
				Replaced(*file, at, {0xFF, 0x13}), true});
		}
		cases.push_back({kind + "-no-eoi", bytes(file->begin(),
			file->end() - 2), true});
		cases.push_back({kind + "-cut-at-the-data", bytes(file->begin(),
			file->begin() + start), true});
	}
	std::vector<size_t> markers = RestartMarkers(restarts);
	ASSERT_GT(markers.size(), 10u);
	size_t middle = markers[markers.size() / 2];
	cases.push_back({"wrong-restart-number", Replaced(restarts, middle + 1,
		{(uint8)(0xD0 + (restarts[middle + 1] - 0xD0 + 3) % 8)}), true});
	bytes missing = restarts;
	missing.erase(missing.begin() + middle, missing.begin() + middle + 2);
	cases.push_back({"missing-restart", missing, true});
	// Tables libjpeg refuses: a DC magnitude over 15, and code lengths
	// that more codes take than there are (the first DHT is the luma's DC
	// table: class and number, 16 counts, the symbols).
	size_t table = FindTable(plain);
	ASSERT_EQ(0x00, plain[table + 4]);
	ASSERT_EQ(1, plain[table + 6]);
	cases.push_back({"dc-magnitude-16", Replaced(plain, table + 21, {16}),
		true});
	bytes oversubscribed = plain;
	oversubscribed[table + 6] += oversubscribed[table + 7];
	oversubscribed[table + 7] = 0;
	cases.push_back({"oversubscribed-lengths", oversubscribed, true});
	// Fill bytes before a restart marker are allowed.
	bytes filled = restarts;
	filled.insert(filled.begin() + middle, {0xFF, 0xFF, 0xFF});
	cases.push_back({"fill-before-restart", filled, false});

	for (const damaged& c : cases) {
		status_t status = ExpectSameDecodes(c.file, c.name);
		if (c.refused)
			EXPECT_EQ(B_BAD_DATA, status) << c.name;
		else
			EXPECT_EQ(B_OK, status) << c.name;
	}
}

// Bytes changed anywhere in the entropy data: a code of no symbol is
// refused wherever it is; otherwise both decoders agree.
TEST(JPEGHuffman, ChangedBytesAreReadOrRefusedAlike)
{
	bytes plain = Compress(3, JCS_RGB, 90, NULL, 640, 480);
	size_t start = EntropyStart(plain);
	size_t size = plain.size() - 2 - start;
	for (int i = 0; i < 64; i++) {
		size_t at = start + size * i / 64 + 3;
		bytes changed = plain;
		changed[at] ^= (uint8)(0x5A + i);
		if (changed[at] == 0xFF)
			changed[at] = 0xFE;
		ExpectSameDecodes(changed, "changed-at-" + std::to_string(i));
	}
}

} // namespace
