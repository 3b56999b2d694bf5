// The reader skeleton: what a format's reader gives, a header step and a
// decode step into a picture it is handed, and what the roster does around
// them, once for every reader: the load's budget, the picture's
// allocation, the opaque fill, the channel order, straight alpha, the
// orientation, and (in DecodeClaimedBytes) the colour conversion.
//
// A reader that streams, decodes reduced or decodes into its own
// library's buffers keeps a decode function of its own instead, an
// escape:
//   PNG        streamed from the file, rows as they come (decodeFile)
//   JPEG       reduced by libjpeg's scaling, turned upright as rows come
//   WebP       reduced, and an animation's first frame on its canvas
//   JPEG 2000  reduced by resolution level
//   JPEG XL    libjxl's events: the size, then frames whose layers may be
//              larger than the picture, then the pixels
//   HEIF       libheif's own image, or the file's thumbnail in its place
// It still asks the roster for the budget (CheckLoadMemory) before
// anything of the picture's size is allocated, its library's buffers
// counted as working memory, and leaves the pixel work to NewPicture,
// FinishPicture and CopyRGBAPixels.
#ifndef MOSSVANE_PICTURE_READER_H
#define MOSSVANE_PICTURE_READER_H

#include "ColorConversion.h"
#include "Picture.h"

namespace BPrivate {

// The order of a pixel's bytes as a reader leaves them: four each, or
// R, G, B packed three each from the start of the bits (an opaque picture
// a decoder writes without alpha), spread to four by the roster.
enum pixel_order {
	kOrderBGRA,
	kOrderRGBA,
	kOrderPackedRGB
};

// What a reader's header step says of the picture it is about to decode.
struct picture_header {
	// The picture as stored, before its orientation is applied; checked
	// by the roster (an empty side is damage, a large one over a limit).
	uint64 width = 0;
	uint64 height = 0;
	// False: the reader leaves alpha as it likes and the roster makes the
	// picture opaque after the decode.
	bool alpha = true;
	// Alpha the colour is premultiplied by, made straight by the roster.
	bool premultiplied = false;
	pixel_order order = kOrderBGRA;
	// The EXIF/TIFF orientation the roster turns the picture upright by.
	int32 orientation = 1;
	// The reader can decode the picture reduced by any power-of-two step
	// (DecodeReduced), which the roster takes for a picture drawn much
	// smaller than itself.
	bool reducible = false;
	// The decoder's own memory beside the file and the picture (buffers,
	// tables, what its library allocates); the second picture a
	// transposing orientation needs is counted by the roster.
	uint64 workingBytes = 0;
};

class PictureReader {
public:
	virtual ~PictureReader() = default;

	// For a reader whose library takes memory of its own to read the
	// header (libtiff its tables of strips or tiles): that memory in
	// *workingBytes, and in *width and *height the picture's size as far as
	// the reader can tell without the library (0 where it cannot), which the
	// roster asks of the budget before the header step. False: the header
	// step needs nothing of note.
	virtual bool HeaderNeeds(uint64* /*width*/, uint64* /*height*/,
		uint64* /*workingBytes*/)
	{
		return false;
	}

	// Reads as much of the file as the picture's size, layout and colours
	// need, and nothing of the picture's size is allocated yet. B_OK, or
	// the file's reason (B_BAD_DATA, B_UNSUPPORTED, B_NOT_ALLOWED for a
	// limit of the format's own, B_NO_MEMORY).
	virtual status_t ReadHeader(picture_header* header,
		color_description* color) = 0;

	// After the roster has checked the header's size against the limits
	// and the budget, before anything of the picture's size is allocated:
	// whether the file's bytes can hold the picture the header describes,
	// so that a truncated file is refused without it. B_OK, or the file's
	// reason.
	virtual status_t CheckBody() { return B_OK; }

	// Decodes into picture, header.width x header.height B_RGBA32 pixels,
	// fully transparent. B_OK or the file's reason; whatever the reader
	// holds is released by its destructor.
	virtual status_t Decode(BBitmap* picture, color_description* color) = 0;

	// For a reducible header: decodes into picture the stored picture
	// reduced by step (above 1), (width + step - 1) / step x (height +
	// step - 1) / step pixels, each the mean in linear light of the step x
	// step pixels it stands for (fewer at the right and bottom edges), in
	// the header's order and alpha. As Decode otherwise.
	virtual status_t DecodeReduced(BBitmap* /*picture*/, uint32 /*step*/,
		color_description* /*colour*/)
	{
		return B_UNSUPPORTED;
	}
};

// Runs a reader over a file of fileBytes: what its header step needs and
// the header step, the budget, the body's check, the picture, the decode
// step, the picture finished as the header says. B_OK and the picture in
// *_picture, or the reason and nothing. With minimumSide above 0 and a
// reducible header, the picture may be decoded reduced (as
// decode_reduced_function says, *_reduction telling how); the budget is
// still the whole picture's, which a caller may ask for next.
status_t RunReader(PictureReader& reader, uint64 fileBytes,
	BBitmap** _picture, color_description* color, uint32 minimumSide = 0,
	reduction* _reduction = NULL);

// A translator's decode function for a reader made from the file's bytes.
template<class Reader>
status_t
DecodeWithReader(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	Reader reader(data, size);
	return RunReader(reader, size, _picture, _color);
}

// A translator's decode_reduced_function for such a reader.
template<class Reader>
status_t
DecodeReducedWithReader(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _color)
{
	Reader reader(data, size);
	return RunReader(reader, size, _picture, _color, minimumSide,
		_reduction);
}

// What the roster does to a decoded picture, as its header says: the
// channel order, straight alpha, the opaque fill, the orientation. B_OK,
// or B_NO_MEMORY (for a transposing orientation; the picture is then left
// as it was).
status_t FinishPicture(BBitmap** picture, const picture_header& header);

// Copies a library's own buffer of the picture's size, R, G, B, A pixels
// in rows stride bytes apart, into the picture's B, G, R, A.
void CopyRGBAPixels(BBitmap* picture, const uint8* pixels, size_t stride);

} // namespace BPrivate

#endif // MOSSVANE_PICTURE_READER_H
