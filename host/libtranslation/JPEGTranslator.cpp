// JPEG through libjpeg-turbo: baseline, progressive, grayscale and CMYK
// (Adobe's inverted form included), turned upright by the EXIF orientation.
// A file cut short or with damaged entropy data is refused rather than
// shown half gray, and the work and memory a file may take are bounded.
#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "ByteOrder.h"
#include "Translators.h"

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
	bool damaged;
	bool overLimit;
	uint64 blockScans;
	int lastScan;
};

void
ErrorExit(j_common_ptr info)
{
	longjmp(reinterpret_cast<jpeg_error_context*>(info->err)->jump, 1);
}

void
EmitMessage(j_common_ptr info, int level)
{
	if (level >= 0)
		return;
	jpeg_error_context* context
		= reinterpret_cast<jpeg_error_context*>(info->err);
	for (int code : kDamageWarnings) {
		if (info->err->msg_code == code) {
			// Stop here: reading on through damage only costs time.
			context->damaged = true;
			ErrorExit(info);
		}
	}
}

void
OutputMessage(j_common_ptr)
{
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
		context->overLimit = true;
		ErrorExit(info);
	}
}

// The memory libjpeg keeps while decoding: a progressive file holds every
// coefficient of the picture (64 of 2 bytes per block); the rest is a few
// rows per component.
uint64
WorkingBytes(j_decompress_ptr info)
{
	uint64 bytes = 0;
	for (int i = 0; i < info->num_components; i++) {
		const jpeg_component_info& component = info->comp_info[i];
		uint64 columns = (uint64)component.width_in_blocks
			+ component.h_samp_factor;
		uint64 rows = (uint64)component.height_in_blocks
			+ component.v_samp_factor;
		if (info->progressive_mode || info->buffered_image)
			bytes += columns * rows * DCTSIZE2 * sizeof(JCOEF);
		bytes += columns * DCTSIZE * 4 * DCTSIZE * info->max_v_samp_factor;
	}
	return bytes;
}

// State that outlives a longjmp lives here, outside the function that
// calls setjmp.
struct jpeg_state {
	struct jpeg_decompress_struct info;
	jpeg_error_context error;
	struct jpeg_progress_mgr progress;
	BBitmap* picture;
	color_description* colour;
	JSAMPLE* row;
	uint32* transposedRow;
	int32 orientation;
	status_t status;
};

// An ICC profile is stored in APP2 blocks of "ICC_PROFILE\0", a sequence
// number from 1 and the count, each with a part in order. It is used only
// when every part is there exactly once and all agree on the count;
// anything else leaves the picture sRGB.
void
ReadProfile(j_decompress_ptr info, color_description* colour)
{
	static constexpr uint8 kICCHeader[12] = {'I', 'C', 'C', '_', 'P', 'R',
		'O', 'F', 'I', 'L', 'E', 0};
	constexpr size_t kPartHeader = sizeof(kICCHeader) + 2;
	jpeg_saved_marker_ptr parts[256] = {};
	int count = 0;
	size_t total = 0;
	for (jpeg_saved_marker_ptr marker = info->marker_list; marker != NULL;
			marker = marker->next) {
		if (marker->marker != JPEG_APP0 + 2 || marker->data_length < kPartHeader
			|| memcmp(marker->data, kICCHeader, sizeof(kICCHeader)) != 0)
			continue;
		int sequence = marker->data[12];
		int partCount = marker->data[13];
		if (partCount == 0 || (count != 0 && partCount != count)
			|| sequence == 0 || sequence > partCount
			|| parts[sequence - 1] != NULL)
			return;
		count = partCount;
		parts[sequence - 1] = marker;
		total += marker->data_length - kPartHeader;
	}
	for (int i = 0; i < count; i++) {
		if (parts[i] == NULL)
			return;
	}
	if (count == 0 || total > kMaxProfileSize)
		return;
	uint8* profile = colour->KeepProfile(total);
	if (profile == NULL)
		return;
	for (int i = 0; i < count; i++) {
		size_t length = parts[i]->data_length - kPartHeader;
		memcpy(profile, parts[i]->data + kPartHeader, length);
		profile += length;
	}
}

void
Decode(jpeg_state* state, const uint8* data, size_t size)
{
	j_decompress_ptr info = &state->info;
	if (setjmp(state->error.jump) != 0) {
		int code = info->err->msg_code;
		if (state->error.overLimit || code == JERR_NO_BACKING_STORE)
			state->status = B_NOT_ALLOWED;
		else if (code == JERR_OUT_OF_MEMORY)
			state->status = B_NO_MEMORY;
		else
			state->status = B_BAD_DATA;
		return;
	}
	jpeg_create_decompress(info);
	info->progress = &state->progress;
	jpeg_mem_src(info, data, (unsigned long)size);
	jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
	jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
	if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
		state->status = B_BAD_DATA;
		return;
	}
	// Refused before anything of the picture's size is allocated; libjpeg
	// itself gets what is left, so that it fails rather than grows.
	uint64 workingLimit;
	state->status = CheckLoadMemory(size, info->image_width,
		info->image_height, WorkingBytes(info), &workingLimit);
	if (state->status != B_OK)
		return;
	info->mem->max_memory_to_use = (long)(workingLimit > LONG_MAX
		? LONG_MAX : workingLimit);

	// APP1 holds XMP as well as Exif: the orientation is in the first block
	// that starts as Exif does.
	static constexpr uint8 kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
	for (jpeg_saved_marker_ptr marker = info->marker_list; marker != NULL;
			marker = marker->next) {
		if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6
			&& memcmp(marker->data, kExifHeader, 6) == 0) {
			state->orientation = ExifOrientation(marker->data,
				marker->data_length);
			break;
		}
	}

	// A profile of another colour space than the file's is ignored. CMYK
	// with its profile keeps the ink values for the conversion to sRGB;
	// without one, they are turned into light here.
	ReadProfile(info, state->colour);
	bool cmyk = info->jpeg_color_space == JCS_CMYK
		|| info->jpeg_color_space == JCS_YCCK;
	uint32 space = cmyk ? MakeFourCC('C', 'M', 'Y', 'K')
		: info->num_components == 1 ? MakeFourCC('G', 'R', 'A', 'Y')
		: MakeFourCC('R', 'G', 'B', ' ');
	color_description* colour = state->colour;
	if (ProfileColorSpace(colour->profile, colour->profileSize) != space)
		colour->SetProfile(NULL, 0);
	bool plainCMYK = cmyk && colour->profile == NULL;
	if (cmyk && !plainCMYK) {
		colour->layout = info->saw_Adobe_marker ? kLayoutInvertedCMYK
			: kLayoutCMYK;
	}
	info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
	info->dct_method = JDCT_ISLOW;
	jpeg_start_decompress(info);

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
		if (jpeg_read_scanlines(info, &row, 1) != 1 || state->error.damaged)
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
	if (state->error.damaged || info->output_scanline < height) {
		state->status = B_BAD_DATA;
		return;
	}
	jpeg_finish_decompress(info);
	state->status = state->error.damaged ? B_BAD_DATA : B_OK;
}

} // namespace

bool
IdentifyJPEG(const uint8* data, size_t size)
{
	return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

status_t
DecodeJPEG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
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
	state.colour = _colour;

	Decode(&state, data, size);
	jpeg_destroy_decompress(&state.info);
	if (state.status != B_OK) {
		delete state.picture;
		return state.status;
	}
	if (!OrientationTransposes(state.orientation))
		OrientPicture(&state.picture, state.orientation);
	*_picture = state.picture;
	return B_OK;
}

} // namespace BPrivate
