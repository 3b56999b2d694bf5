// GIF through giflib: the first frame on its logical screen, with the
// transparency its graphic control block names. What the frame leaves
// uncovered is transparent, as in every current viewer.
#include <gif_lib.h>
#include <stdlib.h>
#include <string.h>

#include "Translators.h"

namespace BPrivate {

namespace {

struct gif_source {
	const uint8* data;
	size_t size;
	size_t position;
};

int
ReadSource(GifFileType* gif, GifByteType* buffer, int length)
{
	gif_source* source = static_cast<gif_source*>(gif->UserData);
	if (length <= 0)
		return 0;
	size_t count = source->size - source->position;
	if ((size_t)length < count)
		count = (size_t)length;
	memcpy(buffer, source->data + source->position, count);
	source->position += count;
	return (int)count;
}

// Reads the first frame of an open file into a new picture.
status_t
ReadFirstFrame(GifFileType* gif, BBitmap** _picture)
{
	int transparent = NO_TRANSPARENT_COLOR;
	while (true) {
		GifRecordType type;
		if (DGifGetRecordType(gif, &type) != GIF_OK)
			return B_BAD_DATA;
		if (type == TERMINATE_RECORD_TYPE)
			return B_BAD_DATA;
		if (type == EXTENSION_RECORD_TYPE) {
			int code;
			GifByteType* extension;
			if (DGifGetExtension(gif, &code, &extension) != GIF_OK)
				return B_BAD_DATA;
			if (code == GRAPHICS_EXT_FUNC_CODE && extension != NULL
				&& extension[0] >= 4) {
				GraphicsControlBlock control;
				if (DGifExtensionToGCB(extension[0], extension + 1, &control)
						== GIF_OK) {
					transparent = control.TransparentColor;
				}
			}
			while (extension != NULL) {
				if (DGifGetExtensionNext(gif, &extension) != GIF_OK)
					return B_BAD_DATA;
			}
			continue;
		}
		if (type == IMAGE_DESC_RECORD_TYPE)
			break;
	}

	if (DGifGetImageDesc(gif) != GIF_OK)
		return B_BAD_DATA;
	const GifImageDesc& frame = gif->Image;
	const ColorMapObject* colors = frame.ColorMap != NULL ? frame.ColorMap
		: gif->SColorMap;
	if (colors == NULL || colors->Colors == NULL || frame.Width <= 0
		|| frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
		return B_BAD_DATA;

	// A frame reaching past the logical screen widens the picture rather
	// than lose its pixels. One that lies wholly outside a screen is the
	// picture alone: a few bytes must not make a picture of millions of
	// pixels, nearly all transparent.
	uint64 width = gif->SWidth > 0 ? (uint64)gif->SWidth : 0;
	uint64 height = gif->SHeight > 0 ? (uint64)gif->SHeight : 0;
	int left = frame.Left;
	int top = frame.Top;
	if (width > 0 && height > 0
		&& ((uint64)left >= width || (uint64)top >= height)) {
		left = 0;
		top = 0;
		width = 0;
		height = 0;
	}
	if ((uint64)left + frame.Width > width)
		width = (uint64)left + frame.Width;
	if ((uint64)top + frame.Height > height)
		height = (uint64)top + frame.Height;
	const gif_source* source = static_cast<const gif_source*>(gif->UserData);
	status_t status = CheckLoadMemory(source->size, width, height,
		(uint64)frame.Width);
	if (status != B_OK)
		return status;

	GifPixelType* line = static_cast<GifPixelType*>(malloc(frame.Width));
	if (line == NULL)
		return B_NO_MEMORY;
	BBitmap* picture;
	status = NewPicture((uint32)width, (uint32)height, &picture);
	if (status != B_OK) {
		free(line);
		return status;
	}

	// Interlaced frames store rows in four passes.
	static constexpr int kPassStart[4] = {0, 4, 2, 1};
	static constexpr int kPassStep[4] = {8, 8, 4, 2};
	int passes = frame.Interlace ? 4 : 1;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	for (int pass = 0; pass < passes; pass++) {
		int start = frame.Interlace ? kPassStart[pass] : 0;
		int step = frame.Interlace ? kPassStep[pass] : 1;
		for (int row = start; row < frame.Height; row += step) {
			if (DGifGetLine(gif, line, frame.Width) != GIF_OK) {
				free(line);
				delete picture;
				return B_BAD_DATA;
			}
			uint8* out = bits + (size_t)(top + row) * bytesPerRow
				+ (size_t)left * 4;
			// Indices beyond the colour table stay transparent.
			for (int x = 0; x < frame.Width; x++, out += 4) {
				int index = line[x];
				if (index == transparent || index >= colors->ColorCount)
					continue;
				const GifColorType& color = colors->Colors[index];
				out[0] = color.Blue;
				out[1] = color.Green;
				out[2] = color.Red;
				out[3] = 255;
			}
		}
	}
	free(line);
	*_picture = picture;
	return B_OK;
}

} // namespace

bool
IdentifyGIF(const uint8* data, size_t size)
{
	return size >= 6 && (memcmp(data, "GIF87a", 6) == 0
		|| memcmp(data, "GIF89a", 6) == 0);
}

status_t
DecodeGIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	gif_source source = {data, size, 0};
	int error;
	GifFileType* gif = DGifOpen(&source, ReadSource, &error);
	if (gif == NULL)
		return B_BAD_DATA;
	status_t status = ReadFirstFrame(gif, _picture);
	DGifCloseFile(gif, &error);
	return status;
}

} // namespace BPrivate
