// GIF through giflib: the first frame on its logical screen, with the
// transparency its graphic control block names. What the frame leaves
// uncovered is transparent, as in every current viewer.
#include <gif_lib.h>
#include <string.h>

#include <memory>
#include <new>

#include "MemorySource.h"
#include "PictureReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

int
ReadSource(GifFileType* gif, GifByteType* buffer, int length)
{
	memory_source* source = static_cast<memory_source*>(gif->UserData);
	return length > 0 ? (int)source->Read(buffer, (size_t)length) : 0;
}

// The records up to the first frame's descriptor, then the frame's rows
// on its logical screen.
class GIFReader : public PictureReader {
public:
	GIFReader(const uint8* data, size_t size)
		: fSource{data, size, 0}
	{
	}

	~GIFReader() override
	{
		int error;
		if (fGIF != NULL)
			DGifCloseFile(fGIF, &error);
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		int error;
		fGIF = DGifOpen(&fSource, ReadSource, &error);
		if (fGIF == NULL)
			return B_BAD_DATA;
		while (true) {
			GifRecordType type;
			if (DGifGetRecordType(fGIF, &type) != GIF_OK)
				return B_BAD_DATA;
			if (type == TERMINATE_RECORD_TYPE)
				return B_BAD_DATA;
			if (type == EXTENSION_RECORD_TYPE) {
				status_t status = _ReadExtension();
				if (status != B_OK)
					return status;
				continue;
			}
			if (type == IMAGE_DESC_RECORD_TYPE)
				break;
		}

		if (DGifGetImageDesc(fGIF) != GIF_OK)
			return B_BAD_DATA;
		const GifImageDesc& frame = fGIF->Image;
		fColors = frame.ColorMap != NULL ? frame.ColorMap : fGIF->SColorMap;
		if (fColors == NULL || fColors->Colors == NULL || frame.Width <= 0
			|| frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
			return B_BAD_DATA;

		// A frame reaching past the logical screen widens the picture
		// rather than lose its pixels. One that lies wholly outside a
		// screen is the picture alone: a few bytes must not make a picture
		// of millions of pixels, nearly all transparent.
		uint64 width = fGIF->SWidth > 0 ? (uint64)fGIF->SWidth : 0;
		uint64 height = fGIF->SHeight > 0 ? (uint64)fGIF->SHeight : 0;
		fLeft = frame.Left;
		fTop = frame.Top;
		if (width > 0 && height > 0
			&& ((uint64)fLeft >= width || (uint64)fTop >= height)) {
			fLeft = 0;
			fTop = 0;
			width = 0;
			height = 0;
		}
		if ((uint64)fLeft + frame.Width > width)
			width = (uint64)fLeft + frame.Width;
		if ((uint64)fTop + frame.Height > height)
			height = (uint64)fTop + frame.Height;
		header->width = width;
		header->height = height;
		header->workingBytes = (uint64)frame.Width;
		return B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		const GifImageDesc& frame = fGIF->Image;
		std::unique_ptr<GifPixelType[]> line(
			new (std::nothrow) GifPixelType[frame.Width]);
		if (line == NULL)
			return B_NO_MEMORY;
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
				if (DGifGetLine(fGIF, line.get(), frame.Width) != GIF_OK)
					return B_BAD_DATA;
				uint8* out = bits + (size_t)(fTop + row) * bytesPerRow
					+ (size_t)fLeft * 4;
				// Indices beyond the colour table stay transparent.
				for (int x = 0; x < frame.Width; x++, out += 4) {
					int index = line[x];
					if (index == fTransparent || index >= fColors->ColorCount)
						continue;
					const GifColorType& color = fColors->Colors[index];
					out[0] = color.Blue;
					out[1] = color.Green;
					out[2] = color.Red;
					out[3] = 255;
				}
			}
		}
		return B_OK;
	}

private:
	// An extension's blocks; a graphic control block names the
	// transparent index.
	status_t _ReadExtension()
	{
		int code;
		GifByteType* extension;
		if (DGifGetExtension(fGIF, &code, &extension) != GIF_OK)
			return B_BAD_DATA;
		if (code == GRAPHICS_EXT_FUNC_CODE && extension != NULL
			&& extension[0] >= 4) {
			GraphicsControlBlock control;
			if (DGifExtensionToGCB(extension[0], extension + 1, &control)
					== GIF_OK) {
				fTransparent = control.TransparentColor;
			}
		}
		while (extension != NULL) {
			if (DGifGetExtensionNext(fGIF, &extension) != GIF_OK)
				return B_BAD_DATA;
		}
		return B_OK;
	}

	memory_source fSource;
	GifFileType* fGIF = NULL;
	const ColorMapObject* fColors = NULL;
	int fTransparent = NO_TRANSPARENT_COLOR;
	int fLeft = 0;
	int fTop = 0;
};

} // namespace

bool
IdentifyGIF(const uint8* data, size_t size)
{
	return size >= 6 && (memcmp(data, "GIF87a", 6) == 0
		|| memcmp(data, "GIF89a", 6) == 0);
}

status_t
DecodeGIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<GIFReader>(data, size, _picture, _color);
}

} // namespace BPrivate
