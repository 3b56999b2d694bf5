// The Huffman decoder of single-scan sequential JPEG files.
//
// The entropy-coded bytes are first unstuffed (FF 00 taken as FF, fill
// bytes before a marker dropped) into a chunk of some kilobytes, stopping
// at the first marker; the bits are then read from the chunk with no test
// for a marker or an end: the chunk is
// refilled between MCUs whenever it holds less than an MCU can take, and
// past the segment's end it is zero, as libjpeg reads past a marker. Codes
// of up to kLookupBits bits are found with one look-up, which for the
// common coefficients (a short code and few magnitude bits) gives the
// coefficient itself.
//
// What libjpeg's reader does, this one does the same way: the DC
// prediction in a 32-bit int (wrapping) stored truncated to a JCOEF, a run
// that reaches past the last coefficient writing the last one, a restart
// marker read by libjpeg's marker reader once the bits left are dropped,
// the warnings that damage raises (JWRN_HIT_MARKER once bits past the
// segment are used, not when they are only looked at, JWRN_HUFF_BAD_CODE
// for a code of no symbol, once the block is read), and the tables refused
// for the same faults.
#include "JPEGHuffman.h"

#include <stdint.h>
#include <string.h>

#include <jerror.h>
#include <jpegint.h>

#include <emmintrin.h>

namespace BPrivate {

namespace {

// Codes of up to this many bits take one look-up.
constexpr int kLookupBits = 10;

// A block reads at most 64 symbols (the DC's and 63 AC ones), each of at
// most 17 bits (a bad code is told after 17) and 15 magnitude bits.
constexpr uint32_t kMaxBlockBytes = 64 * 32 / 8;
// The unstuffed bytes held: a chunk read at once, and room for one more
// MCU's worth past a chunk's end. Reads take 4 bytes at a time; the
// buffer has spare bytes past its capacity for them.
constexpr uint32_t kChunkBytes = 16384;
constexpr uint32_t kMaxMCUBytes = D_MAX_BLOCKS_IN_MCU * kMaxBlockBytes + 8;
constexpr uint32_t kCapacity = kChunkBytes + kMaxMCUBytes;
constexpr uint32_t kSpareBytes = 16;

// The position of each coefficient of the zigzag order in the block.
struct natural_order {
	uint8_t position[DCTSIZE2];

	constexpr natural_order()
		:
		position()
	{
		int k = 0;
		for (int diagonal = 0; diagonal < 2 * DCTSIZE - 1; diagonal++) {
			for (int i = 0; i <= diagonal; i++) {
				// Even diagonals run up and to the right, odd ones down.
				int row = diagonal % 2 == 0 ? diagonal - i : i;
				int column = diagonal - row;
				if (row < DCTSIZE && column < DCTSIZE)
					position[k++] = (uint8_t)(row * DCTSIZE + column);
			}
		}
	}
};

constexpr natural_order kNaturalOrder;

// A look-up entry: the symbol of the code the next bits start with, or
// the coefficient itself where its magnitude bits are within the look-up.
//
// In an AC table most entries are whole: a coefficient, its run and the
// bits of both, or a ZRL or an EOB written as a zero (a ZRL's 15 places on,
// an EOB's past the last: the block's last coefficient), where nothing is
// written yet. The others are partial (the code's symbol, its magnitude
// bits still to read) or lead to the codes longer than the look-up.
//
// In a DC table an entry is the difference itself (symbol 0), or the
// magnitude bits still to read (symbol, in its high 4 bits), or leads to a
// longer code.
struct lookup_entry {
	int16_t value;    // whole: the coefficient (the DC difference);
	                  // a partial AC entry: its run, and its magnitude
	                  // bits' count times 256
	uint8_t length;   // the bits taken; 0 for a longer code or none
	uint8_t symbol;   // AC: the run, kEndOfBlockRun, or kPartial
};

// An EOB's run: from any coefficient it reaches past the last.
constexpr uint8_t kEndOfBlockRun = DCTSIZE2;
constexpr uint8_t kPartial = 0x80;

struct huffman_table {
	lookup_entry lookup[1 << kLookupBits];
	// The natural order, kept with the look-up that leads through it, and
	// the last coefficient for the places an EOB or a long run reach.
	uint8_t order[2 * DCTSIZE2];
	// The canonical code, for the codes longer than the look-up: the
	// largest code of each length (-1 where none) and what turns a code
	// of that length into the index of its symbol.
	int32_t maxCode[17];
	int32_t valueOffset[17];
	uint8_t symbols[256];
	const JHUFF_TBL* source;
};

struct huffman_decoder {
	struct jpeg_entropy_decoder pub;

	uint8_t* data;        // kCapacity + kSpareBytes unstuffed bytes
	uint32_t position;    // in bits, in data
	uint32_t filled;      // the bytes of data that are the segment's
	bool ended;           // at a marker or the end: zero past filled

	uint32_t restartsToGo;
	int32_t lastDC[MAX_COMPS_IN_SCAN];

	int blocks;
	const huffman_table* dcTable[D_MAX_BLOCKS_IN_MCU];
	const huffman_table* acTable[D_MAX_BLOCKS_IN_MCU];
	int component[D_MAX_BLOCKS_IN_MCU];
	bool dcNeeded[D_MAX_BLOCKS_IN_MCU];
	bool acNeeded[D_MAX_BLOCKS_IN_MCU];

	huffman_table dc[NUM_HUFF_TBLS];
	huffman_table ac[NUM_HUFF_TBLS];
};

inline int32_t
Extend(uint32_t bits, int size)
{
	return bits < (1u << (size - 1)) ? (int32_t)bits - (1 << size) + 1
		: (int32_t)bits;
}

// The table as the decoder takes it, refused where libjpeg refuses it:
// more than 256 codes, codes of a length that reach its all-ones code (or
// past), a DC magnitude over 15.
void
BuildTable(j_decompress_ptr info, const JHUFF_TBL* source, bool dc,
	huffman_table* table)
{
	table->source = source;
	memcpy(table->order, kNaturalOrder.position, DCTSIZE2);
	memset(table->order + DCTSIZE2, DCTSIZE2 - 1, DCTSIZE2);
	for (lookup_entry& entry : table->lookup)
		entry = {0, 0, dc ? (uint8_t)0 : kPartial};
	for (int length = 0; length <= 16; length++) {
		table->maxCode[length] = -1;
		table->valueOffset[length] = 0;
	}
	memcpy(table->symbols, source->huffval, sizeof(table->symbols));
	int count = 0;
	for (int length = 1; length <= 16; length++)
		count += source->bits[length];
	// (The error manager does not return; were it to, the table is left
	// without codes.)
	if (count > 256) {
		ERREXIT(info, JERR_BAD_HUFF_TABLE);
		return;
	}
	if (dc) {
		for (int i = 0; i < count; i++) {
			if (source->huffval[i] > 15) {
				ERREXIT(info, JERR_BAD_HUFF_TABLE);
				return;
			}
		}
	}

	uint32_t code = 0;
	int index = 0;
	for (int length = 1; length <= 16; length++) {
		int n = source->bits[length];
		if (n == 0) {
			code <<= 1;
			continue;
		}
		// The codes of a length end below its all-ones code.
		if (code + n >= (1u << length)) {
			ERREXIT(info, JERR_BAD_HUFF_TABLE);
			return;
		}
		table->valueOffset[length] = index - (int32_t)code;
		table->maxCode[length] = (int32_t)(code + n - 1);
		for (int i = 0; i < n; i++, index++, code++) {
			if (length > kLookupBits)
				continue;
			int symbol = source->huffval[index];
			int size = dc ? symbol : symbol & 15;
			int run = dc ? 0 : symbol >> 4;
			int spare = kLookupBits - length;
			for (uint32_t rest = 0; rest < (1u << spare); rest++) {
				lookup_entry& entry = table->lookup[code << spare | rest];
				entry.length = (uint8_t)length;
				entry.value = 0;
				entry.symbol = (uint8_t)run;
				if (size == 0) {
					if (!dc && run != 15)
						entry.symbol = kEndOfBlockRun;
				} else if (size <= spare) {
					entry.value = (int16_t)Extend(rest >> (spare - size)
						& ((1u << size) - 1), size);
					entry.length = (uint8_t)(length + size);
				} else if (dc)
					entry.symbol = (uint8_t)(size << 4);
				else {
					entry.value = (int16_t)(size << 8 | run);
					entry.symbol = kPartial;
				}
			}
		}
		code <<= 1;
	}
}

// The bits of the chunk from a position, in a 32-bit buffer refilled
// without a branch before each symbol (or two): count (24 to 31 after a refill) are
// the data's, the first at the top; the bits below them are the next ones
// of the chunk, so that refilling ORs in what is there already. The
// chunk does not change while a reader reads it (one MCU).
struct bit_reader {
	uint32_t bits;
	uint32_t count;
	const uint8_t* next;    // the byte the next refill reads from
	const uint8_t* data;

	inline void Refill()
	{
		uint32_t word;
		memcpy(&word, next, sizeof(word));
		bits |= __builtin_bswap32(word) >> count;
		next += (31 - count) >> 3;
		count |= 24;
	}

	inline void Skip(uint32_t length)
	{
		bits <<= length;
		count -= length;
	}

	// Up to 16 bits; there must be as many in the buffer.
	inline uint32_t Take(int length)
	{
		uint32_t value = bits >> (32 - length);
		Skip(length);
		return value;
	}

	inline void Start(const uint8_t* chunk, uint32_t position)
	{
		data = chunk;
		next = chunk + (position >> 3);
		bits = 0;
		count = 0;
		Refill();
		Skip(position & 7);
	}

	inline uint32_t Position() const
	{
		return (uint32_t)(next - data) * 8 - count;
	}
};

// The symbol of a code longer than the look-up and the code's length,
// from the buffer's next 16 bits (length << 8 | symbol); 0 where the bits
// are no code.
inline uint32_t
LongCode(const huffman_table& table, uint32_t bits)
{
	uint32_t next = bits >> 16;
	for (int length = kLookupBits + 1; length <= 16; length++) {
		int32_t code = (int32_t)(next >> (16 - length));
		if (code <= table.maxCode[length]) {
			return (uint32_t)length << 8
				| table.symbols[(code + table.valueOffset[length]) & 0xFF];
		}
	}
	return 0;
}

// The symbol of a code longer than the look-up; bits that are no code are
// taken after 17 of them, as libjpeg reads them, as symbol 0, and noted
// in bad (told once the block is read: nothing is called while it is).
inline int
SlowSymbol(const huffman_table& table, bit_reader& reader, bool& bad)
{
	uint32_t code = LongCode(table, reader.bits);
	if (code != 0) {
		reader.Skip(code >> 8);
		return (int)(code & 0xFF);
	}
	reader.Skip(16);
	reader.Refill();
	reader.Skip(1);
	bad = true;
	return 0;
}

// A coefficient's magnitude bits, at most 15.
inline int32_t
Receive(bit_reader& reader, int size)
{
	reader.Refill();
	return Extend(reader.Take(size), size);
}

// A whole entry of the look-up put in its place; false once it was the
// block's last coefficient.
inline bool
PlaceWhole(const lookup_entry* entry, bit_reader& reader,
	const huffman_table& table, int& k, JCOEF* coefficients)
{
	reader.Skip(entry->length);
	k += entry->symbol;
	coefficients[table.order[k]] = entry->value;
	return ++k < DCTSIZE2;
}

// One block's coefficients; lastDC is NULL where the DC is not needed,
// acCoefficients where the AC ones are not needed scratch space. False
// where the block had a code of no symbol.
inline bool
DecodeBlock(bit_reader& reader,
	const huffman_table& dcTable, const huffman_table& acTable,
	JCOEF* block, int32_t* lastDC, JCOEF* acCoefficients)
{
	bool bad = false;
	reader.Refill();
	const lookup_entry* entry
		= &dcTable.lookup[reader.bits >> (32 - kLookupBits)];
	int32_t difference;
	if (entry->length != 0) {
		reader.Skip(entry->length);
		difference = entry->value;
		if (entry->symbol != 0)
			difference = Receive(reader, entry->symbol >> 4);
	} else {
		int size = SlowSymbol(dcTable, reader, bad);
		difference = size != 0 ? Receive(reader, size) : 0;
	}
	if (lastDC != NULL) {
		int32_t value = (int32_t)((uint32_t)*lastDC + (uint32_t)difference);
		*lastDC = value;
		block[0] = (JCOEF)value;
	}

	// The next coefficient in zigzag order (its place in the block from the
	// table); two whole coefficients of the look-up fit in a refill.
	static_assert(2 * kLookupBits <= 24, "two look-ups to a refill");
	int k = 1;
	for (;;) {
		reader.Refill();
		entry = &acTable.lookup[reader.bits >> (32 - kLookupBits)];
		if (entry->symbol != kPartial) {
			if (!PlaceWhole(entry, reader, acTable, k, acCoefficients))
				break;
			entry = &acTable.lookup[reader.bits >> (32 - kLookupBits)];
			if (entry->symbol != kPartial) {
				if (!PlaceWhole(entry, reader, acTable, k, acCoefficients))
					break;
				continue;
			}
			reader.Refill();
		}
		int run;
		int size;
		if (entry->length != 0) {
			reader.Skip(entry->length);
			run = entry->value & 15;
			size = entry->value >> 8;
		} else {
			int symbol = SlowSymbol(acTable, reader, bad);
			run = symbol >> 4;
			size = symbol & 15;
		}
		if (size != 0) {
			k += run;
			acCoefficients[acTable.order[k]] = (JCOEF)Receive(reader, size);
		} else if (run == 15)
			k += 15;
		else
			break;
		if (++k >= DCTSIZE2)
			break;
	}
	return !bad;
}

// The next byte of the source, -1 if there is none (a source that would
// suspend; the memory source gives a fake EOI past the end instead).
int
NextByte(j_decompress_ptr info)
{
	jpeg_source_mgr* source = info->src;
	if (source->bytes_in_buffer == 0 && (!source->fill_input_buffer(info)
			|| source->bytes_in_buffer == 0)) {
		return -1;
	}
	source->bytes_in_buffer--;
	return *source->next_input_byte++;
}

// Unstuffs the segment's bytes from the source after those held, up to the
// capacity or the segment's end: a marker (left in unread_marker, the
// source past it, as libjpeg's reader leaves it) or no more data.
void
Fill(j_decompress_ptr info, huffman_decoder* decoder)
{
	jpeg_source_mgr* source = info->src;
	uint8_t* out = decoder->data + decoder->filled;
	uint8_t* end = decoder->data + kCapacity;
	// Nothing is read past a marker.
	if (info->unread_marker != 0)
		decoder->ended = true;
	const __m128i ff = _mm_set1_epi8((char)0xFF);
	while (!decoder->ended && out < end) {
		if (source->bytes_in_buffer == 0 && (!source->fill_input_buffer(info)
				|| source->bytes_in_buffer == 0)) {
			decoder->ended = true;
			break;
		}
		const uint8_t* in = source->next_input_byte;
		size_t count = source->bytes_in_buffer;
		if (count > (size_t)(end - out))
			count = end - out;
		const uint8_t* inEnd = in + count;
		// As many bytes go out as come in, and count bytes fit: the 16
		// bytes stored at a time stay within the capacity.
		while (inEnd - in >= 16) {
			__m128i bytes = _mm_loadu_si128(
				reinterpret_cast<const __m128i*>(in));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
			int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ff));
			if (found != 0) {
				int n = __builtin_ctz((unsigned)found);
				in += n;
				out += n;
				break;
			}
			in += 16;
			out += 16;
		}
		while (in < inEnd && *in != 0xFF)
			*out++ = *in++;
		source->bytes_in_buffer -= in - source->next_input_byte;
		source->next_input_byte = in;
		if (in == inEnd)
			continue;
		// An 0xFF: a stuffed FF, or fill bytes and a marker.
		source->next_input_byte++;
		source->bytes_in_buffer--;
		int c;
		do
			c = NextByte(info);
		while (c == 0xFF);
		if (c == 0)
			*out++ = 0xFF;
		else {
			if (c > 0)
				info->unread_marker = c;
			decoder->ended = true;
		}
	}
	decoder->filled = (uint32_t)(out - decoder->data);
	if (decoder->ended) {
		memset(decoder->data + decoder->filled, 0,
			kCapacity + kSpareBytes - decoder->filled);
	}
}

// Makes room for the next MCU: at least bytes of the segment (or the zeros
// past its end) after the position.
void
Prepare(j_decompress_ptr info, huffman_decoder* decoder, uint32_t bytes)
{
	uint32_t start = decoder->position >> 3;
	if (decoder->ended ? start + bytes <= kCapacity
			: decoder->filled >= start + bytes) {
		return;
	}
	// The bytes not yet read go to the front.
	if (start > decoder->filled)
		start = decoder->filled;
	memmove(decoder->data, decoder->data + start, decoder->filled - start);
	decoder->filled -= start;
	decoder->position -= start * 8;
	if (decoder->ended) {
		memset(decoder->data + decoder->filled, 0,
			kCapacity + kSpareBytes - decoder->filled);
	} else
		Fill(info, decoder);
}

void
StartPass(j_decompress_ptr info)
{
	huffman_decoder* decoder = reinterpret_cast<huffman_decoder*>(
		info->entropy);
	// What a scan of a sequential file holds at most (libjpeg's own limits,
	// held again where they size this decoder's arrays).
	if (info->comps_in_scan < 1 || info->comps_in_scan > MAX_COMPS_IN_SCAN
		|| info->blocks_in_MCU < 1
		|| info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU) {
		ERREXIT(info, JERR_BAD_MCU_SIZE);
		return;
	}
	for (int i = 0; i < NUM_HUFF_TBLS; i++) {
		decoder->dc[i].source = NULL;
		decoder->ac[i].source = NULL;
	}
	for (int i = 0; i < info->comps_in_scan; i++) {
		const jpeg_component_info* component = info->cur_comp_info[i];
		int numbers[2] = {component->dc_tbl_no, component->ac_tbl_no};
		for (int j = 0; j < 2; j++) {
			int number = numbers[j];
			// The error manager does not return; were it to, nothing is
			// read of a table that is not there.
			if (number < 0 || number >= NUM_HUFF_TBLS) {
				ERREXIT1(info, JERR_NO_HUFF_TABLE, number);
				return;
			}
			const JHUFF_TBL* source = j == 0
				? info->dc_huff_tbl_ptrs[number]
				: info->ac_huff_tbl_ptrs[number];
			if (source == NULL) {
				ERREXIT1(info, JERR_NO_HUFF_TABLE, number);
				return;
			}
			huffman_table* table = j == 0 ? &decoder->dc[number]
				: &decoder->ac[number];
			if (table->source != source)
				BuildTable(info, source, j == 0, table);
		}
		decoder->lastDC[i] = 0;
	}
	decoder->blocks = info->blocks_in_MCU;
	for (int b = 0; b < info->blocks_in_MCU; b++) {
		int index = info->MCU_membership[b];
		const jpeg_component_info* component = info->cur_comp_info[index];
		decoder->component[b] = index;
		decoder->dcTable[b] = &decoder->dc[component->dc_tbl_no];
		decoder->acTable[b] = &decoder->ac[component->ac_tbl_no];
		// As libjpeg reads them: a component not output keeps nothing, and
		// one reduced to a sample a block only its DC.
		decoder->dcNeeded[b] = component->component_needed;
		decoder->acNeeded[b] = component->component_needed
			&& component->DCT_scaled_size > 1;
	}
	decoder->position = 0;
	decoder->filled = 0;
	decoder->ended = false;
	decoder->restartsToGo = info->restart_interval;
	decoder->pub.insufficient_data = FALSE;
}

// At a restart: the bits left are dropped, libjpeg's marker reader reads
// the marker (and refuses a wrong one), and the predictions start again.
bool
ProcessRestart(j_decompress_ptr info, huffman_decoder* decoder)
{
	uint32_t used = (decoder->position + 7) >> 3;
	if (decoder->filled > used)
		info->marker->discarded_bytes += decoder->filled - used;
	decoder->position = 0;
	decoder->filled = 0;
	decoder->ended = false;
	if (!info->marker->read_restart_marker(info))
		return false;
	for (int i = 0; i < info->comps_in_scan; i++)
		decoder->lastDC[i] = 0;
	decoder->restartsToGo = info->restart_interval;
	// A marker already met is the next segment's end: it stays empty.
	if (info->unread_marker == 0)
		decoder->pub.insufficient_data = FALSE;
	return true;
}

boolean
DecodeMCU(j_decompress_ptr info, JBLOCKROW* data)
{
	huffman_decoder* decoder = reinterpret_cast<huffman_decoder*>(
		info->entropy);
	if (info->restart_interval != 0 && decoder->restartsToGo == 0
		&& !ProcessRestart(info, decoder)) {
		return FALSE;
	}
	// Once the data ran out, the rest of the segment is left zero.
	if (!decoder->pub.insufficient_data) {
		Prepare(info, decoder, decoder->blocks * kMaxBlockBytes + 8);
		bit_reader reader;
		reader.Start(decoder->data, decoder->position);
		JCOEF scratch[DCTSIZE2];
		for (int b = 0; b < decoder->blocks; b++) {
			JCOEF* block = data != NULL ? data[b][0] : scratch;
			bool good = DecodeBlock(reader, *decoder->dcTable[b],
				*decoder->acTable[b], block, decoder->dcNeeded[b]
					? &decoder->lastDC[decoder->component[b]] : NULL,
				decoder->acNeeded[b] && data != NULL ? block : scratch);
			if (!good)
				WARNMS(info, JWRN_HUFF_BAD_CODE);
		}
		uint32_t position = reader.Position();
		decoder->position = position;
		if (decoder->ended && position > decoder->filled * 8) {
			WARNMS(info, JWRN_HIT_MARKER);
			decoder->pub.insufficient_data = TRUE;
		}
	}
	if (info->restart_interval != 0)
		decoder->restartsToGo--;
	return TRUE;
}

} // namespace

bool
InstallHuffmanDecoder(j_decompress_ptr info)
{
	if (info->progressive_mode || info->arith_code
		|| info->data_precision != 8 || info->buffered_image
		|| jpeg_has_multiple_scans(info) || info->Ss != 0
		|| info->Se != DCTSIZE2 - 1 || info->Ah != 0 || info->Al != 0
		|| info->comps_in_scan < 1 || info->comps_in_scan > MAX_COMPS_IN_SCAN
		|| info->blocks_in_MCU < 1
		|| info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU) {
		return false;
	}
	j_common_ptr common = reinterpret_cast<j_common_ptr>(info);
	huffman_decoder* decoder = static_cast<huffman_decoder*>(
		(*info->mem->alloc_small)(common, JPOOL_IMAGE,
			sizeof(huffman_decoder)));
	decoder->data = static_cast<uint8_t*>((*info->mem->alloc_small)(common,
		JPOOL_IMAGE, kCapacity + kSpareBytes));
	// Reads may look at bytes past those filled (never using them).
	memset(decoder->data, 0, kCapacity + kSpareBytes);
	decoder->pub.start_pass = StartPass;
	decoder->pub.decode_mcu = DecodeMCU;
	info->entropy = &decoder->pub;
	StartPass(info);
	return true;
}

} // namespace BPrivate
