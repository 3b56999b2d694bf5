// The reader skeleton: see PictureReader.h.
#include "PictureReader.h"

#include <string.h>

#include "KitsPrivate.h"

namespace BPrivate {

status_t
RunReader(PictureReader& reader, uint64 fileBytes, BBitmap** _picture,
	color_description* color, uint32 minimumSide, reduction* _reduction)
{
	// What reading the header takes must fit beside the file, and beside
	// the picture where its size is known; the header step gives the
	// picture's reason for anything else.
	uint64 width = 0, height = 0, headerBytes = 0;
	if (reader.HeaderNeeds(&width, &height, &headerBytes)) {
		if (fileBytes > kMaxLoadBytes
			|| headerBytes > kMaxLoadBytes - fileBytes) {
			uint64 held = headerBytes > UINT64_MAX - fileBytes ? UINT64_MAX
				: fileBytes + headerBytes;
			NoteLimitHit(B_LOAD_MEMORY_LIMIT, held, kMaxLoadBytes);
			return B_NOT_ALLOWED;
		}
		if (CheckLoadMemory(fileBytes, width, height, headerBytes)
				== B_NOT_ALLOWED)
			return B_NOT_ALLOWED;
	}

	picture_header header;
	status_t status = reader.ReadHeader(&header, color);
	if (status != B_OK)
		return status;
	// A transposing orientation turns the picture into a second one; a
	// side over the limit is refused below, before the product matters.
	uint64 working = header.workingBytes;
	if (OrientationTransposes(header.orientation)
		&& header.width <= kMaxPictureSide && header.height <= kMaxPictureSide)
		working += header.width * header.height * 4;
	status = CheckLoadMemory(fileBytes, header.width, header.height, working);
	if (status == B_OK)
		status = reader.CheckBody();
	if (status != B_OK)
		return status;

	uint32 columns = (uint32)header.width;
	uint32 rows = (uint32)header.height;
	uint32 step = header.reducible && minimumSide > 0
		? PowerOfTwoStep(columns, rows, minimumSide) : 1;
	BBitmap* picture;
	status = NewPicture((columns + step - 1) / step, (rows + step - 1) / step,
		&picture);
	if (status != B_OK)
		return status;
	status = step > 1 ? reader.DecodeReduced(picture, step, color)
		: reader.Decode(picture, color);
	if (status == B_OK)
		status = FinishPicture(&picture, header);
	if (status != B_OK) {
		delete picture;
		return status;
	}
	if (_reduction != NULL) {
		bool transposed = OrientationTransposes(header.orientation);
		*_reduction = {step, header.orientation,
			transposed ? rows : columns, transposed ? columns : rows, 0, 0};
	}
	*_picture = picture;
	return B_OK;
}

status_t
FinishPicture(BBitmap** picture, const picture_header& header)
{
	uint8* bits = static_cast<uint8*>((*picture)->Bits());
	int32 length = (*picture)->BitsLength();
	if (header.order == kOrderRGBA) {
		for (int32 i = 0; i + 3 < length; i += 4) {
			uint8 red = bits[i];
			bits[i] = bits[i + 2];
			bits[i + 2] = red;
		}
	} else if (header.order == kOrderPackedRGB) {
		// From the last pixel to the first, so that none is overwritten
		// before it is read.
		for (int32 i = length / 4; i-- > 0;) {
			const uint8* in = bits + 3 * (size_t)i;
			uint8 red = in[0], green = in[1], blue = in[2];
			uint8* out = bits + 4 * (size_t)i;
			out[0] = blue;
			out[1] = green;
			out[2] = red;
			out[3] = 255;
		}
	}
	if (!header.alpha) {
		for (int32 i = 3; i < length; i += 4)
			bits[i] = 255;
	} else if (header.premultiplied)
		UnpremultiplyPicture(*picture);
	return OrientPicture(picture, header.orientation);
}

void
CopyRGBAPixels(BBitmap* picture, const uint8* pixels, size_t stride)
{
	uint8* bits = static_cast<uint8*>(picture->Bits());
	size_t rowBytes = picture->BytesPerRow();
	int32 height = picture->Bounds().IntegerHeight() + 1;
	for (int32 y = 0; y < height; y++) {
		const uint8* in = pixels + (size_t)y * stride;
		uint8* out = bits + (size_t)y * rowBytes;
		for (size_t x = 0; x < rowBytes; x += 4) {
			out[x] = in[x + 2];
			out[x + 1] = in[x + 1];
			out[x + 2] = in[x];
			out[x + 3] = in[x + 3];
		}
	}
}

} // namespace BPrivate
