// JPEG through libjpeg-turbo: baseline, progressive, grayscale and CMYK
// (Adobe's inverted form included), turned upright by the EXIF orientation.
// A file cut short or with damaged entropy data is refused rather than
// shown half gray, and the work and memory a file may take are bounded. A
// progressive file reduced to a pixel a block is read without the scans
// that refine its AC coefficients (LeaveOutACRefinements): damage that
// only those hold is found when its whole picture is asked for.
#include <limits.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>

#include <emmintrin.h>

#include "ByteOrder.h"
#include "JPEGHuffman.h"
#include "KitsPrivate.h"
#include "TransferFunctions.h"
#include "Translators.h"

// libjpeg's own accurate integer IDCT, exported by the library.
extern "C" void jpeg_idct_islow(j_decompress_ptr info,
	jpeg_component_info* component, JCOEFPTR coefficients,
	JSAMPARRAY output, JDIMENSION column);

namespace BPrivate {

namespace {

// More scans than any encoder writes.
constexpr int kMaxScans = 1000;
// The work of reading the entropy data, as the blocks each scan covers,
// summed over the scans: every scan walks all the blocks of its
// components, even an empty one, at some 60 ns a block. A real photograph
// stays far below: a 64 MP one has 1.5 M blocks, and the usual scripts'
// scans cover about four times its blocks in all.
constexpr uint64 kMaxBlockScans = (uint64)24 << 20;

// The warnings that mean image data is missing or wrong; the picture is
// then refused. Others, such as extraneous bytes between markers or an
// unknown marker, are carried by real files and ignored by every viewer.
constexpr int kDamageWarnings[] = {
	JWRN_HIT_MARKER,
	JWRN_HUFF_BAD_CODE,
	JWRN_ARITH_BAD_CODE,
	JWRN_MUST_RESYNC,
	JWRN_NOT_SEQUENTIAL,
	JWRN_JPEG_EOF,
	JWRN_BOGUS_PROGRESSION,
};

struct jpeg_error_context {
	struct jpeg_error_mgr manager;
	jmp_buf jump;
	bool overLimit;
	uint64 blockScans;
	int lastScan;
};

void
ErrorExit(j_common_ptr info)
{
	longjmp(reinterpret_cast<jpeg_error_context*>(info->err)->jump, 1);
}

// Whether bytes were left over after a scan's entropy data in an
// arithmetic-coded file: its decoder reads every byte a sound scan holds,
// and it reports no error of its own for data coded otherwise (Huffman
// data under an SOF9 header decodes to noise and ends early). Huffman
// files of some encoders carry padding there, and keep being read.
bool
IsArithmeticLeftover(j_common_ptr info)
{
	if (!info->is_decompressor || info->err->msg_code != JWRN_EXTRANEOUS_DATA)
		return false;
	j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
	return decompress->arith_code && decompress->input_scan_number > 0;
}

void
EmitMessage(j_common_ptr info, int level)
{
	if (level >= 0)
		return;
	// Stop here: reading on through damage only costs time.
	if (IsArithmeticLeftover(info))
		ErrorExit(info);
	for (int code : kDamageWarnings) {
		if (info->err->msg_code == code)
			ErrorExit(info);
	}
}

void
OutputMessage(j_common_ptr)
{
}

// What the error libjpeg stopped on means for the load.
status_t
ErrorStatus(j_common_ptr info)
{
	const jpeg_error_mgr* error = info->err;
	switch (error->msg_code) {
		// Its memory limit, and sides over its 65,500.
		case JERR_NO_BACKING_STORE:
			NoteLimitHit(B_DECODER_MEMORY_LIMIT, 0,
				(uint64)info->mem->max_memory_to_use);
			return B_NOT_ALLOWED;
		case JERR_IMAGE_TOO_BIG:
		case JERR_WIDTH_OVERFLOW: {
			j_decompress_ptr decompress
				= reinterpret_cast<j_decompress_ptr>(info);
			NoteLimitHit(B_DECODER_SIDE_LIMIT,
				decompress->image_width > decompress->image_height
					? decompress->image_width : decompress->image_height,
				JPEG_MAX_DIMENSION);
			return B_NOT_ALLOWED;
		}
		case JERR_OUT_OF_MEMORY:
			return B_NO_MEMORY;
		// Lossless, hierarchical and the other frame types it does not
		// read, and arithmetic coding where it is not built in.
		case JERR_SOF_UNSUPPORTED:
		case JERR_ARITH_NOTIMPL:
		case JERR_NOT_COMPILED:
			return B_UNSUPPORTED;
		// Only 8-bit samples are read; 12 bits is the other precision of
		// the DCT processes, any other value damage.
		case JERR_BAD_PRECISION:
			return error->msg_parm.i[0] == 12 ? B_UNSUPPORTED : B_BAD_DATA;
		// A hierarchical file's DHP and EXP, and JPEG-LS's frame.
		case JERR_UNKNOWN_MARKER:
			return error->msg_parm.i[0] == 0xDE || error->msg_parm.i[0] == 0xDF
				|| error->msg_parm.i[0] == 0xF7 ? B_UNSUPPORTED : B_BAD_DATA;
		default:
			return B_BAD_DATA;
	}
}

// Called as the entropy data is read; charges each new scan for the
// blocks it covers and stops a file that would take too long.
void
Progress(j_common_ptr info)
{
	j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
	jpeg_error_context* context
		= reinterpret_cast<jpeg_error_context*>(info->err);
	if (decompress->input_scan_number == context->lastScan)
		return;
	context->lastScan = decompress->input_scan_number;
	uint64 blocks = 0;
	for (int i = 0; i < decompress->comps_in_scan; i++) {
		const jpeg_component_info* component = decompress->cur_comp_info[i];
		blocks += (uint64)component->width_in_blocks
			* component->height_in_blocks;
	}
	context->blockScans += blocks;
	if (decompress->input_scan_number > kMaxScans
		|| context->blockScans > kMaxBlockScans) {
		if (decompress->input_scan_number > kMaxScans)
			NoteLimitHit(B_SCAN_LIMIT, decompress->input_scan_number, kMaxScans);
		else
			NoteLimitHit(B_SCAN_BLOCKS_LIMIT, context->blockScans,
				kMaxBlockScans);
		context->overLimit = true;
		ErrorExit(info);
	}
}

// The memory libjpeg keeps while decoding: a file of more than one scan
// (progressive, or sequential with the components in scans of their own)
// holds every coefficient of the picture (64 of 2 bytes per block); the
// rest is a few rows per component.
uint64
WorkingBytes(j_decompress_ptr info)
{
	bool allCoefficients = jpeg_has_multiple_scans(info)
		|| info->buffered_image;
	uint64 bytes = 0;
	for (int i = 0; i < info->num_components; i++) {
		const jpeg_component_info& component = info->comp_info[i];
		uint64 columns = (uint64)component.width_in_blocks
			+ component.h_samp_factor;
		uint64 rows = (uint64)component.height_in_blocks
			+ component.v_samp_factor;
		if (allCoefficients)
			bytes += columns * rows * DCTSIZE2 * sizeof(JCOEF);
		bytes += columns * DCTSIZE * 4 * DCTSIZE * info->max_v_samp_factor;
	}
	return bytes;
}

// A reduced decode takes one pixel per 8 x 8 block, or 2 x 2 where that
// would leave the picture too small, which libjpeg makes from the block's
// lowest frequencies: averages in encoded values, darker than the average
// of their light wherever the block holds detail (text, thin lines, a
// checkerboard turn grey). Blocks that vary more than this
// (a variance in 8-bit levels squared; 16 is a standard deviation of 4
// levels, whose error stays under a tenth of a level) are corrected.
constexpr uint32 kFlatVariance = 16;
// Up to this variance (a standard deviation of 24 levels) the error is
// small enough to be corrected from the variance alone: the curve's
// second derivative times it. Above, the block is decoded whole.
constexpr uint32 kSmoothVariance = 576;
// Above this mean variance of the chroma blocks, a picture is decoded
// whole, for chroma at the resolution of the light; a chroma block that
// covers more of the picture (subsampled) varies more within itself for the
// same detail, and the limit grows with the square root of the area it
// covers. Measured with the light corrected as above: photographs stay far
// under it (of the wallpapers measured, at full chroma resolution 24,
// subsampled 90, whose icons move by less than a hundredth of a unit of
// colour difference); small pure red text on cream, whose reduced icons are
// off by up to 0.3, is at 115 and 242; coloured lines one pixel wide at 610
// and 1,378, a red and green checkerboard at 5,300, off by 2 to 10 units.
constexpr double kColorVariance = 80.0;
constexpr uint32 kReducedStep = 4;
// One pixel per block, for the files whose every coefficient reaches the
// reduction whatever the scale: progressive ones (libjpeg keeps them all),
// and sequential ones in a single Huffman-coded scan (whose decoder is
// told to keep the AC coefficients at this scale too; see
// KeepACCoefficients). Others (several sequential scans, arithmetic
// coding) are decoded with the DC coefficient alone at this scale, and
// are reduced by kReducedStep.
constexpr uint32 kBlockStep = 8;

// A progressive file reduced to one pixel a block needs each block's DC
// coefficient exactly, and of its AC coefficients only enough to tell how
// much the block varies: the scans that refine AC coefficients by a bit
// (most of such a file's entropy data, and the slowest to decode) are left
// out, and the AC coefficients stay at the precision of their first scan.
// The bytes libjpeg is given are then the file's in a few ranges, the left
// out scans (their headers and entropy data) between them; markers and
// tables between the scans are all kept. A file whose scans cannot be told
// apart this way (cut short, restart markers in a scan left out, more
// ranges than this) is read whole, so that its damage is found as ever.
constexpr int kMaxKeptRanges = 32;

struct kept_source {
	struct jpeg_source_mgr pub;
	const uint8* begin[kMaxKeptRanges];
	const uint8* end[kMaxKeptRanges];
	int count;
	int next;
};

// A component's quantisation table as ACEnergy takes it.
struct energy_table {
	int16 step[DCTSIZE2];   // the quantisation steps, the DC's 0
	int16 limit[DCTSIZE2];  // the largest quantised value counted
};

// State that outlives a longjmp lives here, outside the function that
// calls setjmp. The decompressor comes first: libjpeg's callbacks find
// the rest from it.
struct jpeg_state {
	struct jpeg_decompress_struct info;
	jpeg_error_context error;
	struct jpeg_progress_mgr progress;
	BBitmap* picture;
	color_description* color;
	JSAMPLE* row;
	uint32* transposedRow;
	int32 orientation;
	status_t status;
	uint32 minimumSide;     // 0: the whole picture
	jpeg_huffman_decoder huffman;
	uint32 step;
	double colorEnergy;    // of the chroma blocks' AC coefficients
	double colorLimit;     // of their mean variance, from the header
	uint64 colorBlocks;    // measured
	uint32 colorSeen[MAX_COMPONENTS];
	const JQUANT_TBL* energyTableOf[MAX_COMPONENTS];
	energy_table energyTable[MAX_COMPONENTS];
	inverse_DCT_method_ptr reduction[MAX_COMPONENTS];  // libjpeg's own
	kept_source keptSource;
	// With the AC refinements left out: half the step each coefficient
	// (in natural order) was last read at, per component.
	bool coarse;
	int16 midpoint[MAX_COMPONENTS][DCTSIZE2];
};

// The energy of a block's AC coefficients, in 8-bit levels squared: the
// DCT is orthonormal, so over the 64 samples it is 64 times their
// variance. Each dequantised coefficient counts at most as 4,095 (larger
// ones only come with a block far from flat): the quantised value is first
// held within 4,095 over its step, so that the product fits 16 bits and a
// crafted coefficient cannot wrap to a small one.
inline uint32
ACEnergy(const JCOEF* coefficients, const energy_table& table)
{
	__m128i sum = _mm_setzero_si128();
	for (int k = 0; k < DCTSIZE2; k += 8) {
		__m128i limit = _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(table.limit + k));
		__m128i value = _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(coefficients + k));
		value = _mm_max_epi16(_mm_min_epi16(value, limit),
			_mm_sub_epi16(_mm_setzero_si128(), limit));
		value = _mm_mullo_epi16(value, _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(table.step + k)));
		sum = _mm_add_epi32(sum, _mm_madd_epi16(value, value));
	}
	sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
	sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
	return (uint32)_mm_cvtsi128_si32(sum);
}

// A component's quantisation table as ACEnergy takes it, made again when
// the component's table changes.
inline const energy_table&
EnergyTable(jpeg_state* state, const jpeg_component_info* component)
{
	int index = component->component_index;
	if (state->energyTableOf[index] != component->quant_table) {
		state->energyTableOf[index] = component->quant_table;
		energy_table& table = state->energyTable[index];
		for (int k = 0; k < DCTSIZE2; k++) {
			UINT16 value = component->quant_table->quantval[k];
			int16 step = (int16)(value > 4095 ? 4095 : value);
			table.step[k] = k == 0 ? 0 : step;
			table.limit[k] = k == 0 || step == 0 ? 0 : (int16)(4095 / step);
		}
	}
	return state->energyTable[index];
}

// Where the AC refinements were left out, a coefficient read at a coarser
// precision stands for the interval its bits leave open: one not zero is
// taken at the interval's middle rather than at its end nearest zero (a
// detailed block would otherwise come out too flat, and too dark once
// averaged in light); one read as zero stays zero. Returns the
// coefficients to use, in scratch where they are moved.
inline JCOEFPTR
Midpoints(const jpeg_state* state, const jpeg_component_info* component,
	JCOEFPTR coefficients, JCOEF* scratch)
{
	if (!state->coarse)
		return coefficients;
	const int16* midpoint = state->midpoint[component->component_index];
	const __m128i zero = _mm_setzero_si128();
	for (int k = 0; k < DCTSIZE2; k += 8) {
		__m128i value = _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(coefficients + k));
		__m128i half = _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(midpoint + k));
		__m128i up = _mm_and_si128(_mm_cmpgt_epi16(value, zero), half);
		__m128i down = _mm_and_si128(_mm_cmplt_epi16(value, zero), half);
		_mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + k),
			_mm_sub_epi16(_mm_add_epi16(value, up), down));
	}
	return scratch;
}

// 8-bit sRGB values in linear light and the way back (LinearLight), with
// half the curve's second derivative at each value (per level squared).
struct linear_table {
	const float* linear = LinearLight().linear;
	const SRGB8Table& encoded = LinearLight().encoded;
	float curvature[256];

	linear_table()
	{
		for (int i = 0; i < 256; i++) {
			int at = i < 1 ? 1 : i > 254 ? 254 : i;
			curvature[i] = 0.5f * (linear[at + 1] - 2.0f * linear[at]
				+ linear[at - 1]);
		}
	}

	uint8 Encoded(float value) const { return encoded.Encoded(value); }
};

inline const linear_table&
LinearTable()
{
	static const linear_table table;
	return table;
}

// A block's mean in encoded values, as libjpeg's one-pixel IDCT makes it
// from the DC coefficient (held to the range of a sample).
inline int
BlockMean(const JCOEF* coefficients, const jpeg_component_info* component)
{
	int64 value = (int64)coefficients[0] * component->quant_table->quantval[0];
	int64 level = ((value + 4) >> 3) + CENTERJSAMPLE;
	return level < 0 ? 0 : level > MAXJSAMPLE ? MAXJSAMPLE : (int)level;
}

// Every reduced pixel of a block takes one value: the icons are drawn from
// many blocks per pixel, and the block's mean is what they need of it.
inline void
FillBlock(JSAMPARRAY output, JDIMENSION column, int size, int value)
{
	for (int y = 0; y < size; y++)
		memset(output[y] + column, value, size);
}

// The reduced pixels of a block of a component whose values are light
// (gray, or the luma of YCbCr, taken as gray): the average of the block's
// light. A flat block takes its mean as it is; one of moderate detail its
// mean moved to the average of its light by the curve's curvature times
// the block's variance. A busier one is first reduced as libjpeg does,
// into parts: where they differ among themselves much more than within
// (an edge, a gradient), each part is corrected by the variance left
// within it; otherwise (fine detail: text, a checkerboard) the block is
// decoded whole and its parts averaged in linear light.
template<int kReducedBlock>
void
LinearBlockAverage(j_decompress_ptr info, jpeg_component_info* component,
	JCOEFPTR coefficients, JSAMPARRAY output, JDIMENSION column)
{
	jpeg_state* state = reinterpret_cast<jpeg_state*>(info);
	JCOEF scratch[DCTSIZE2];
	coefficients = Midpoints(state, component, coefficients, scratch);
	uint32 energy = ACEnergy(coefficients, EnergyTable(state, component));
	const linear_table& table = LinearTable();
	if (energy <= kSmoothVariance * DCTSIZE2) {
		int mean = BlockMean(coefficients, component);
		if (energy > kFlatVariance * DCTSIZE2) {
			mean = table.Encoded(table.linear[mean]
				+ table.curvature[mean] * ((float)energy / DCTSIZE2));
		}
		FillBlock(output, column, kReducedBlock, mean);
		return;
	}
	if (kReducedBlock > 1) {
		state->reduction[component->component_index](info, component,
			coefficients, output, column);
		int32 sum = 0;
		int32 squares = 0;
		for (int y = 0; y < kReducedBlock; y++) {
			for (int x = 0; x < kReducedBlock; x++) {
				int32 value = output[y][column + x];
				sum += value;
				squares += value * value;
			}
		}
		constexpr int kCount = kReducedBlock * kReducedBlock;
		float between = ((float)squares - (float)sum * sum / kCount) / kCount;
		float within = (float)energy / DCTSIZE2 - between;
		if (within <= (float)kSmoothVariance) {
			if (within > (float)kFlatVariance) {
				for (int y = 0; y < kReducedBlock; y++) {
					for (int x = 0; x < kReducedBlock; x++) {
						JSAMPLE& value = output[y][column + x];
						value = table.Encoded(table.linear[value]
							+ table.curvature[value] * within);
					}
				}
			}
			return;
		}
	}
	constexpr int kQuarter = DCTSIZE / kReducedBlock;
	JSAMPLE samples[DCTSIZE2];
	JSAMPROW rows[DCTSIZE];
	for (int i = 0; i < DCTSIZE; i++)
		rows[i] = samples + i * DCTSIZE;
	jpeg_idct_islow(info, component, coefficients, rows, 0);
	for (int qy = 0; qy < kReducedBlock; qy++) {
		for (int qx = 0; qx < kReducedBlock; qx++) {
			float sum = 0.0f;
			for (int y = 0; y < kQuarter; y++) {
				const JSAMPLE* row = rows[qy * kQuarter + y] + qx * kQuarter;
				for (int x = 0; x < kQuarter; x++)
					sum += table.linear[row[x]];
			}
			output[qy][column + qx] = table.Encoded(sum
				/ (kQuarter * kQuarter));
		}
	}
}

// Chroma blocks are reduced as libjpeg does (their parts' values, with the
// light's, keep colour and light together where both vary, as in coloured
// text), their detail measured: fine detail in colour (coloured lines, a
// red and green checkerboard) cannot be averaged from them, and such a
// picture is decoded whole.
void
MeasuredBlockAverage(j_decompress_ptr info, jpeg_component_info* component,
	JCOEFPTR coefficients, JSAMPARRAY output, JDIMENSION column)
{
	jpeg_state* state = reinterpret_cast<jpeg_state*>(info);
	// One block in four of each component tells the mean well enough.
	if ((state->colorSeen[component->component_index]++ & 3) == 0) {
		JCOEF scratch[DCTSIZE2];
		state->colorEnergy += ACEnergy(Midpoints(state, component,
			coefficients, scratch), EnergyTable(state, component));
		state->colorBlocks++;
	}
	state->reduction[component->component_index](info, component,
		coefficients, output, column);
}

// The mean chroma variance above which a picture is decoded whole, from
// how much of the picture a chroma block covers.
double
ColorVarianceLimit(j_decompress_ptr info)
{
	double area = 1.0;
	if (info->num_components > 1) {
		const jpeg_component_info& chroma = info->comp_info[1];
		area = (double)info->max_h_samp_factor * info->max_v_samp_factor
			/ ((double)chroma.h_samp_factor * chroma.v_samp_factor);
	}
	return kColorVariance * sqrt(area);
}

// Whether a reduced decode is made, and its step: only for the colour
// spaces whose components are light or carry it in the first one, and only
// where both sides stay at least minimumSide.
uint32
ReducedStep(j_decompress_ptr info, uint32 minimumSide)
{
	if (minimumSide == 0 || (info->jpeg_color_space != JCS_YCbCr
			&& info->jpeg_color_space != JCS_GRAYSCALE
			&& info->jpeg_color_space != JCS_RGB)) {
		return 1;
	}
	bool everyCoefficient = info->progressive_mode
		|| (!info->arith_code && !jpeg_has_multiple_scans(info));
	uint32 steps[] = {kBlockStep, kReducedStep};
	for (uint32 step : steps) {
		if (step == kBlockStep && !everyCoefficient)
			continue;
		if ((info->image_width + step - 1) / step >= minimumSide
			&& (info->image_height + step - 1) / step >= minimumSide) {
			return step;
		}
	}
	return 1;
}

// libjpeg's Huffman decoder of a sequential scan drops the AC coefficients
// of the components reduced to a sample a block, which the reduction
// needs: its pass is started again (before any of the scan's data is
// read) with the components taken as larger, so that it keeps them.
void
KeepACCoefficients(j_decompress_ptr info)
{
	int sizes[MAX_COMPONENTS];
	int count = info->num_components < MAX_COMPONENTS
		? info->num_components : MAX_COMPONENTS;
	for (int i = 0; i < count; i++) {
		sizes[i] = info->comp_info[i].DCT_scaled_size;
		info->comp_info[i].DCT_scaled_size = DCTSIZE;
	}
	(*info->entropy->start_pass)(info);
	for (int i = 0; i < count; i++)
		info->comp_info[i].DCT_scaled_size = sizes[i];
}

// After the decompressor has chosen its IDCTs: those of the components
// that carry light average their blocks in linear light.
void
AverageBlocksLinearly(jpeg_state* state)
{
	j_decompress_ptr info = &state->info;
	int light = info->jpeg_color_space == JCS_RGB ? info->num_components : 1;
	for (int i = 0; i < info->num_components && i < MAX_COMPONENTS; i++) {
		int block = DCTSIZE / (int)state->step;
		if (i < light && info->comp_info[i].DCT_scaled_size != block)
			continue;
		state->reduction[i] = info->idct->inverse_DCT[i];
		info->idct->inverse_DCT[i] = i >= light ? MeasuredBlockAverage
			: block == 1 ? LinearBlockAverage<1> : LinearBlockAverage<2>;
	}
}

constexpr uint8 kStartOfImage = 0xD8;
constexpr uint8 kLastRestart = 0xD7;
constexpr uint8 kStartOfScan = 0xDA;
constexpr uint8 kTemporary = 0x01;

// The next marker at or after from that ends entropy data (not a stuffed
// byte, a fill byte or a restart marker), NULL where the bytes end first;
// sawRestart tells whether restart markers were passed over.
const uint8*
NextMarker(const uint8* from, const uint8* end, bool* sawRestart)
{
	while (from < end) {
		const uint8* at = static_cast<const uint8*>(memchr(from, 0xFF,
			(size_t)(end - from)));
		if (at == NULL || end - at < 2)
			return NULL;
		uint8 code = at[1];
		if (code == 0xFF) {
			from = at + 1;
			continue;
		}
		if (code == 0 || (code >= JPEG_RST0 && code <= kLastRestart)) {
			*sawRestart |= code != 0;
			from = at + 2;
			continue;
		}
		return at;
	}
	return NULL;
}

// Whether the scan whose header starts at marker (its SOS) refines AC
// coefficients; false where the header cannot hold a scan's, with
// _headerEnd left NULL.
bool
RefinesAC(const uint8* marker, const uint8* end, const uint8** _headerEnd)
{
	if (end - marker < 4)
		return false;
	uint32 length = (uint32)marker[2] << 8 | marker[3];
	uint32 components = end - marker > 4 ? marker[4] : 0;
	if (components == 0 || components > MAX_COMPS_IN_SCAN
		|| length != 6 + 2 * components
		|| (size_t)(end - marker) < 2 + length) {
		return false;
	}
	*_headerEnd = marker + 2 + length;
	uint8 start = marker[5 + 2 * components];
	uint8 high = marker[7 + 2 * components] >> 4;
	return start > 0 && high > 0;
}

// Finds, from the first scan's entropy data at from to the file's end, the
// ranges that leave out the scans refining AC coefficients; false (the
// file read whole) where there is none to leave out or the file's
// structure is not plain: see kMaxKeptRanges.
bool
FindKeptRanges(kept_source* source, const uint8* from, const uint8* end)
{
	source->count = 0;
	const uint8* rangeBegin = from;
	bool leftOut = false;
	for (const uint8* at = from;;) {
		bool sawRestart = false;
		const uint8* marker = NextMarker(at, end, &sawRestart);
		if (marker == NULL)
			return false;
		uint8 code = marker[1];
		if (code == JPEG_EOI)
			break;
		const uint8* headerEnd = NULL;
		if (code == kStartOfScan) {
			if (!RefinesAC(marker, end, &headerEnd)) {
				// Another scan kept, or a header libjpeg refuses itself.
				at = headerEnd != NULL ? headerEnd : marker + 2;
				continue;
			}
			// Restart markers in the kept scans before it do not count.
			sawRestart = false;
			const uint8* next = NextMarker(headerEnd, end, &sawRestart);
			if (next == NULL || sawRestart || source->count == kMaxKeptRanges)
				return false;
			if (marker > rangeBegin) {
				source->begin[source->count] = rangeBegin;
				source->end[source->count++] = marker;
			}
			rangeBegin = next;
			at = next;
			leftOut = true;
			continue;
		}
		// A marker segment between the scans (tables, a restart interval,
		// comments): libjpeg reads it where it is.
		if (code == kStartOfImage || code == kTemporary || end - marker < 4)
			at = marker + 2;
		else
			at = marker + 2 + ((uint32)marker[2] << 8 | marker[3]);
		if (at > end)
			return false;
	}
	if (!leftOut || source->count == kMaxKeptRanges)
		return false;
	source->begin[source->count] = rangeBegin;
	source->end[source->count++] = end;
	return true;
}

void
InitKeptSource(j_decompress_ptr)
{
}

// The next range; past the last, an end marker, as libjpeg's own memory
// source gives (with the same warning, which refuses the file).
boolean
FillKeptSource(j_decompress_ptr info)
{
	static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
	kept_source* source = reinterpret_cast<kept_source*>(info->src);
	if (source->next < source->count) {
		source->pub.next_input_byte = source->begin[source->next];
		source->pub.bytes_in_buffer = (size_t)(source->end[source->next]
			- source->begin[source->next]);
		source->next++;
		return TRUE;
	}
	WARNMS(info, JWRN_JPEG_EOF);
	source->pub.next_input_byte = kEnd;
	source->pub.bytes_in_buffer = sizeof(kEnd);
	return TRUE;
}

void
SkipKeptSource(j_decompress_ptr info, long count)
{
	jpeg_source_mgr* source = info->src;
	if (count <= 0)
		return;
	while ((size_t)count > source->bytes_in_buffer) {
		count -= (long)source->bytes_in_buffer;
		FillKeptSource(info);
	}
	source->next_input_byte += count;
	source->bytes_in_buffer -= (size_t)count;
}

void
TermKeptSource(j_decompress_ptr)
{
}

// After the header of a progressive file reduced to one pixel a block:
// the source from here on leaves out the scans that refine AC
// coefficients, where the file allows it. libjpeg's block smoothing, which
// would guess the bits left out, stays off: the blocks are averaged.
void
LeaveOutACRefinements(jpeg_state* state, const uint8* data, size_t size)
{
	j_decompress_ptr info = &state->info;
	kept_source* source = &state->keptSource;
	if (!FindKeptRanges(source, info->src->next_input_byte, data + size))
		return;
	source->pub.init_source = InitKeptSource;
	source->pub.fill_input_buffer = FillKeptSource;
	source->pub.skip_input_data = SkipKeptSource;
	source->pub.resync_to_restart = jpeg_resync_to_restart;
	source->pub.term_source = TermKeptSource;
	source->pub.next_input_byte = source->begin[0];
	source->pub.bytes_in_buffer = (size_t)(source->end[0] - source->begin[0]);
	source->next = 1;
	info->src = &source->pub;
	info->do_block_smoothing = FALSE;
}

// Once every scan is read: half the step of each coefficient's last scan.
void
NoteMidpoints(jpeg_state* state)
{
	j_decompress_ptr info = &state->info;
	if (info->coef_bits == NULL)
		return;
	for (int i = 0; i < info->num_components && i < MAX_COMPONENTS; i++) {
		for (int k = 0; k < DCTSIZE2; k++) {
			int bits = info->coef_bits[i][k];
			state->midpoint[i][jpeg_natural_order[k]] = (int16)(k > 0
				&& bits > 0 && bits < 15 ? 1 << (bits - 1) : 0);
		}
	}
	state->coarse = true;
}

// The APP1 and APP2 blocks that are used, found as libjpeg reads the
// header: the first Exif block (for the orientation) and the parts of an
// ICC profile. They point into the file's bytes, which are the source;
// every other block, XMP among them, is passed over and costs nothing.
//
// A profile is stored in APP2 blocks of "ICC_PROFILE\0", a sequence number
// from 1 and the count, each with a part in order. It is used only when
// every part is there exactly once and all agree on the count; anything
// else leaves the picture sRGB.
struct jpeg_used_blocks {
	const uint8* exif;
	size_t exifSize;
	const uint8* profileParts[256];
	size_t profilePartSizes[256];
	int profileCount;
	bool profileUnusable;
};

constexpr uint8 kICCHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F',
	'I', 'L', 'E', 0};
constexpr size_t kICCPartHeader = sizeof(kICCHeader) + 2;

void
UseBlock(jpeg_used_blocks* used, int marker, const uint8* block, size_t size)
{
	static constexpr uint8 kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
	if (marker == JPEG_APP0 + 1) {
		if (used->exif == NULL && size >= sizeof(kExifHeader)
			&& memcmp(block, kExifHeader, sizeof(kExifHeader)) == 0) {
			used->exif = block;
			used->exifSize = size;
		}
		return;
	}
	if (size < kICCPartHeader || memcmp(block, kICCHeader,
			sizeof(kICCHeader)) != 0 || used->profileUnusable)
		return;
	int sequence = block[12];
	int partCount = block[13];
	if (partCount == 0 || (used->profileCount != 0
			&& partCount != used->profileCount)
		|| sequence == 0 || sequence > partCount
		|| used->profileParts[sequence - 1] != NULL) {
		used->profileUnusable = true;
		return;
	}
	used->profileCount = partCount;
	used->profileParts[sequence - 1] = block + kICCPartHeader;
	used->profilePartSizes[sequence - 1] = size - kICCPartHeader;
}

// libjpeg's processor of APP1 and APP2: reads the block's length, notes a
// block that is used and passes over its bytes. A block that would reach
// past the end of the file is skipped as libjpeg skips, which then meets
// the end of the file: damage, as when libjpeg reads a block itself.
boolean
ReadAppBlock(j_decompress_ptr info)
{
	jpeg_source_mgr* source = info->src;
	uint32 length = 0;
	for (int i = 0; i < 2; i++) {
		if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(info))
			return FALSE;
		length = length << 8 | *source->next_input_byte++;
		source->bytes_in_buffer--;
	}
	// The length counts its own two bytes.
	size_t size = length > 2 ? length - 2 : 0;
	if (size > source->bytes_in_buffer) {
		source->skip_input_data(info, (long)size);
		return TRUE;
	}
	UseBlock(static_cast<jpeg_used_blocks*>(info->client_data),
		info->unread_marker, source->next_input_byte, size);
	source->next_input_byte += size;
	source->bytes_in_buffer -= size;
	return TRUE;
}

// Before the header is read: room for the used blocks, kept with the
// decompressor, and the processor that fills it.
void
UseAppBlocks(j_decompress_ptr info)
{
	void* used = (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(
		info), JPOOL_PERMANENT, sizeof(jpeg_used_blocks));
	memset(used, 0, sizeof(jpeg_used_blocks));
	info->client_data = used;
	jpeg_set_marker_processor(info, JPEG_APP0 + 1, ReadAppBlock);
	jpeg_set_marker_processor(info, JPEG_APP0 + 2, ReadAppBlock);
}

void
ReadProfile(const jpeg_used_blocks* used, color_description* color)
{
	if (used->profileCount == 0 || used->profileUnusable)
		return;
	size_t total = 0;
	for (int i = 0; i < used->profileCount; i++) {
		if (used->profileParts[i] == NULL)
			return;
		total += used->profilePartSizes[i];
	}
	if (total > kMaxProfileSize)
		return;
	uint8* profile = color->KeepProfile(total);
	if (profile == NULL)
		return;
	for (int i = 0; i < used->profileCount; i++) {
		memcpy(profile, used->profileParts[i], used->profilePartSizes[i]);
		profile += used->profilePartSizes[i];
	}
}

void
Decode(jpeg_state* state, const uint8* data, size_t size)
{
	j_decompress_ptr info = &state->info;
	if (setjmp(state->error.jump) != 0) {
		state->status = state->error.overLimit ? B_NOT_ALLOWED
			: ErrorStatus(reinterpret_cast<j_common_ptr>(info));
		return;
	}
	jpeg_create_decompress(info);
	info->progress = &state->progress;
	jpeg_mem_src(info, data, (unsigned long)size);
	UseAppBlocks(info);
	if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
		state->status = B_BAD_DATA;
		return;
	}
	// The components' description is freed with the picture's memory when
	// decoding finishes.
	state->colorLimit = ColorVarianceLimit(info);
	// Refused before anything of the picture's size is allocated; libjpeg
	// itself gets what is left, so that it fails rather than grows.
	uint64 workingLimit;
	state->status = CheckLoadMemory(size, info->image_width,
		info->image_height, WorkingBytes(info), &workingLimit);
	if (state->status != B_OK)
		return;
	info->mem->max_memory_to_use = (long)(workingLimit > LONG_MAX
		? LONG_MAX : workingLimit);

	const jpeg_used_blocks* used
		= static_cast<const jpeg_used_blocks*>(info->client_data);
	if (used->exif != NULL)
		state->orientation = ExifOrientation(used->exif, used->exifSize);

	// A profile of another colour space than the file's is ignored. CMYK
	// with its profile keeps the ink values for the conversion to sRGB;
	// without one, they are turned into light here.
	ReadProfile(used, state->color);
	bool cmyk = info->jpeg_color_space == JCS_CMYK
		|| info->jpeg_color_space == JCS_YCCK;
	uint32 space = cmyk ? MakeFourCC('C', 'M', 'Y', 'K')
		: info->num_components == 1 ? MakeFourCC('G', 'R', 'A', 'Y')
		: MakeFourCC('R', 'G', 'B', ' ');
	color_description* color = state->color;
	if (ProfileColorSpace(color->profile, color->profileSize) != space)
		color->SetProfile(NULL, 0);
	bool plainCMYK = cmyk && color->profile == NULL;
	if (cmyk && !plainCMYK) {
		color->layout = info->saw_Adobe_marker ? kLayoutInvertedCMYK
			: kLayoutCMYK;
	}
	info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
	info->dct_method = JDCT_ISLOW;
	state->step = ReducedStep(info, state->minimumSide);
	if (state->step > 1) {
		info->scale_num = 1;
		info->scale_denom = state->step;
	}
	if (state->step == kBlockStep && info->progressive_mode
		&& !info->arith_code) {
		LeaveOutACRefinements(state, data, size);
	}
	jpeg_start_decompress(info);
	bool own = state->huffman == kOwnHuffmanDecoder
		&& InstallHuffmanDecoder(info);
	if (state->step == kBlockStep && !info->progressive_mode && !own)
		KeepACCoefficients(info);
	if (state->step > 1)
		AverageBlocksLinearly(state);
	if (info->src == &state->keptSource.pub)
		NoteMidpoints(state);

	// A transposing orientation is applied row by row as the rows come,
	// into the upright picture.
	bool transposed = OrientationTransposes(state->orientation);
	uint32 width = info->output_width;
	uint32 height = info->output_height;
	state->status = transposed ? NewPicture(height, width, &state->picture)
		: NewPicture(width, height, &state->picture);
	if (state->status != B_OK)
		return;
	if (plainCMYK || transposed) {
		state->row = static_cast<JSAMPLE*>((*info->mem->alloc_small)(
			reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
			(size_t)width * 4));
	}
	if (plainCMYK && transposed) {
		state->transposedRow = static_cast<uint32*>((*info->mem->alloc_small)(
			reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
			(size_t)width * 4));
	}
	uint8* bits = static_cast<uint8*>(state->picture->Bits());
	int32 bytesPerRow = state->picture->BytesPerRow();
	while (info->output_scanline < height) {
		int32 y = (int32)info->output_scanline;
		uint8* out = transposed ? NULL : bits + (size_t)y * bytesPerRow;
		JSAMPROW row = plainCMYK || transposed ? state->row : out;
		if (jpeg_read_scanlines(info, &row, 1) != 1)
			break;
		uint32* pixels = reinterpret_cast<uint32*>(state->row);
		if (plainCMYK) {
			if (transposed)
				pixels = state->transposedRow;
			ConvertPlainCMYK(state->row, transposed
				? reinterpret_cast<uint8*>(pixels) : out, width,
				info->saw_Adobe_marker);
		}
		if (transposed)
			StoreTransposedRow(state->picture, pixels, y, width, height,
				state->orientation);
	}
	if (info->output_scanline < height) {
		state->status = B_BAD_DATA;
		return;
	}
	jpeg_finish_decompress(info);
	state->status = B_OK;
}

} // namespace

bool
IdentifyJPEG(const uint8* data, size_t size)
{
	return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

status_t
DecodeJPEGReducedWith(jpeg_huffman_decoder huffman, const uint8* data,
	size_t size, uint32 minimumSide, BBitmap** _picture,
	reduction* _reduction, color_description* _color)
{
	jpeg_state state;
	memset(&state, 0, sizeof(state));
	state.info.err = jpeg_std_error(&state.error.manager);
	state.error.manager.error_exit = ErrorExit;
	state.error.manager.emit_message = EmitMessage;
	state.error.manager.output_message = OutputMessage;
	state.progress.progress_monitor = Progress;
	state.orientation = 1;
	state.error.lastScan = -1;
	state.status = B_BAD_DATA;
	state.color = _color;
	state.minimumSide = minimumSide;
	state.huffman = huffman;
	state.step = 1;

	Decode(&state, data, size);
	bool transposed = OrientationTransposes(state.orientation);
	uint32 width = transposed ? state.info.image_height
		: state.info.image_width;
	uint32 height = transposed ? state.info.image_width
		: state.info.image_height;
	bool colorful = state.status == B_OK && state.colorBlocks > 0
		&& state.colorEnergy / ((double)DCTSIZE2 * state.colorBlocks)
			> state.colorLimit;
	jpeg_destroy_decompress(&state.info);
	if (colorful) {
		delete state.picture;
		return DecodeJPEGReducedWith(huffman, data, size, 0, _picture,
			_reduction, _color);
	}
	if (state.status == B_OK && !transposed)
		state.status = OrientPicture(&state.picture, state.orientation);
	if (state.status != B_OK) {
		delete state.picture;
		return state.status;
	}
	*_picture = state.picture;
	*_reduction = {state.step, state.orientation, width, height, 0, 0};
	return B_OK;
}

status_t
DecodeJPEGReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _color)
{
	return DecodeJPEGReducedWith(kOwnHuffmanDecoder, data, size, minimumSide,
		_picture, _reduction, _color);
}

status_t
DecodeJPEG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	reduction whole;
	return DecodeJPEGReduced(data, size, 0, _picture, &whole, _color);
}

} // namespace BPrivate
