// JPEG through libjpeg-turbo: baseline, progressive, grayscale and CMYK
// (Adobe's inverted form included), turned upright by the EXIF orientation.
// A file cut short is refused rather than shown half gray.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "Translators.h"

namespace BPrivate {

namespace {

// More scans than any encoder writes: a progressive file made of endless
// tiny scans would otherwise take forever.
constexpr int kMaxScans = 1000;

struct jpeg_error_context {
	struct jpeg_error_mgr manager;
	jmp_buf jump;
	bool truncated;
};

void
ErrorExit(j_common_ptr info)
{
	longjmp(reinterpret_cast<jpeg_error_context*>(info->err)->jump, 1);
}

void
EmitMessage(j_common_ptr info, int level)
{
	if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
		reinterpret_cast<jpeg_error_context*>(info->err)->truncated = true;
}

void
OutputMessage(j_common_ptr)
{
}

void
Progress(j_common_ptr info)
{
	j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
	if (decompress->input_scan_number > kMaxScans) {
		info->err->msg_code = JERR_NOT_COMPILED;
		ErrorExit(info);
	}
}

// State that outlives a longjmp lives here, outside the function that
// calls setjmp.
struct jpeg_state {
	struct jpeg_decompress_struct info;
	jpeg_error_context error;
	struct jpeg_progress_mgr progress;
	BBitmap* picture;
	JSAMPLE* row;
	int32 orientation;
	status_t status;
};

void
StoreCMYK(const JSAMPLE* row, uint8* out, JDIMENSION width, bool inverted)
{
	for (JDIMENSION x = 0; x < width; x++, row += 4, out += 4) {
		uint32 c = row[0], m = row[1], y = row[2], k = row[3];
		if (!inverted) {
			c = 255 - c;
			m = 255 - m;
			y = 255 - y;
			k = 255 - k;
		}
		// Here each value is what remains of the light: 255 is no ink.
		out[0] = (uint8)((y * k + 127) / 255);
		out[1] = (uint8)((m * k + 127) / 255);
		out[2] = (uint8)((c * k + 127) / 255);
		out[3] = 255;
	}
}

void
Decode(jpeg_state* state, const uint8* data, size_t size)
{
	j_decompress_ptr info = &state->info;
	if (setjmp(state->error.jump) != 0) {
		state->status = B_BAD_DATA;
		return;
	}
	jpeg_create_decompress(info);
	info->progress = &state->progress;
	jpeg_mem_src(info, data, (unsigned long)size);
	jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
	if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
		state->status = B_BAD_DATA;
		return;
	}
	state->status = CheckPictureSize(info->image_width, info->image_height);
	if (state->status != B_OK)
		return;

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

	bool cmyk = info->jpeg_color_space == JCS_CMYK
		|| info->jpeg_color_space == JCS_YCCK;
	info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
	info->dct_method = JDCT_ISLOW;
	jpeg_start_decompress(info);

	state->status = NewPicture(info->output_width, info->output_height,
		&state->picture);
	if (state->status != B_OK)
		return;
	if (cmyk) {
		state->row = static_cast<JSAMPLE*>((*info->mem->alloc_small)(
			reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
			(size_t)info->output_width * 4));
	}
	uint8* bits = static_cast<uint8*>(state->picture->Bits());
	int32 bytesPerRow = state->picture->BytesPerRow();
	while (info->output_scanline < info->output_height) {
		uint8* out = bits + (size_t)info->output_scanline * bytesPerRow;
		JSAMPROW row = cmyk ? state->row : out;
		if (jpeg_read_scanlines(info, &row, 1) != 1 || state->error.truncated)
			break;
		if (cmyk)
			StoreCMYK(state->row, out, info->output_width,
				info->saw_Adobe_marker);
	}
	if (state->error.truncated
		|| info->output_scanline < info->output_height) {
		state->status = B_BAD_DATA;
		return;
	}
	jpeg_finish_decompress(info);
	state->status = state->error.truncated ? B_BAD_DATA : B_OK;
}

} // namespace

bool
IdentifyJPEG(const uint8* data, size_t size)
{
	return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

status_t
DecodeJPEG(const uint8* data, size_t size, BBitmap** _picture)
{
	jpeg_state state;
	memset(&state, 0, sizeof(state));
	state.info.err = jpeg_std_error(&state.error.manager);
	state.error.manager.error_exit = ErrorExit;
	state.error.manager.emit_message = EmitMessage;
	state.error.manager.output_message = OutputMessage;
	state.progress.progress_monitor = Progress;
	state.orientation = 1;
	state.status = B_BAD_DATA;

	Decode(&state, data, size);
	jpeg_destroy_decompress(&state.info);
	if (state.status != B_OK) {
		delete state.picture;
		return state.status;
	}
	status_t status = OrientPicture(&state.picture, state.orientation);
	if (status != B_OK) {
		delete state.picture;
		return status;
	}
	*_picture = state.picture;
	return B_OK;
}

} // namespace BPrivate
