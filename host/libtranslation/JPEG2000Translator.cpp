// JPEG 2000 through openjpeg: JP2 files and bare codestreams; gray, RGB and
// YCbCr, with an alpha component, of any precision and subsampling.
// Truncated codestreams are damage here (openjpeg's strict mode), not a
// blurred picture.
#include <openjpeg.h>
#include <string.h>

#include "ByteReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr uint8 kJP2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D,
	0x0A, 0x87, 0x0A};
constexpr uint8 kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// openjpeg holds every decoded component as 32-bit samples: their total is
// bounded as well as the picture's size.
constexpr uint64 kMaxSampleBytes = (uint64)1 << 30;
constexpr uint32 kMaxComponents = 4;
// openjpeg allocates its state for every tile while reading the headers,
// before their size can be asked: the tile grid is read here first.
constexpr uint64 kMaxTiles = (uint64)1 << 16;
constexpr int kMaxThreads = 4;

struct memory_stream {
	const uint8* data;
	size_t size;
	size_t position;
};

OPJ_SIZE_T
StreamRead(void* buffer, OPJ_SIZE_T count, void* user)
{
	memory_stream* stream = static_cast<memory_stream*>(user);
	size_t left = stream->size - stream->position;
	if (left == 0)
		return (OPJ_SIZE_T)-1;
	if (count > left)
		count = left;
	memcpy(buffer, stream->data + stream->position, count);
	stream->position += count;
	return count;
}

OPJ_OFF_T
StreamSkip(OPJ_OFF_T count, void* user)
{
	memory_stream* stream = static_cast<memory_stream*>(user);
	if (count < 0 || (uint64)count > stream->size - stream->position)
		return -1;
	stream->position += (size_t)count;
	return count;
}

OPJ_BOOL
StreamSeek(OPJ_OFF_T offset, void* user)
{
	memory_stream* stream = static_cast<memory_stream*>(user);
	if (offset < 0 || (uint64)offset > stream->size)
		return OPJ_FALSE;
	stream->position = (size_t)offset;
	return OPJ_TRUE;
}

void
Quiet(const char*, void*)
{
}

// A component's sample nearest to the picture's (x, y), as 8 bits.
uint8
Sample(const opj_image_comp_t& component, uint64 x, uint64 y, uint64 width,
	uint64 height)
{
	uint64 cx = x * component.w / width;
	uint64 cy = y * component.h / height;
	int64 value = component.data[cy * component.w + cx];
	if (component.sgnd)
		value += (int64)1 << (component.prec - 1);
	int64 maximum = ((int64)1 << component.prec) - 1;
	if (value <= 0)
		return 0;
	if (value >= maximum)
		return 255;
	return (uint8)((value * 255 + maximum / 2) / maximum);
}

uint8
Clamp(float value)
{
	return value <= 0 ? 0 : value >= 255 ? 255 : (uint8)(value + 0.5f);
}

// The decoded components into the picture: 1 or 2 are gray (and alpha),
// 3 or more colour (and alpha in the fourth).
status_t
CopyImage(const opj_image_t* image, BBitmap** _picture)
{
	uint32 width = image->x1 - image->x0;
	uint32 height = image->y1 - image->y0;
	uint32 count = image->numcomps < kMaxComponents
		? image->numcomps : kMaxComponents;
	for (uint32 i = 0; i < count; i++) {
		const opj_image_comp_t& component = image->comps[i];
		if (component.data == NULL || component.w == 0 || component.h == 0
			|| component.prec == 0 || component.prec > 31)
			return B_BAD_DATA;
	}
	bool color = count >= 3;
	bool alpha = count == 2 || count == 4;
	bool ycc = color && (image->color_space == OPJ_CLRSPC_SYCC
		|| image->color_space == OPJ_CLRSPC_EYCC);
	BBitmap* picture;
	status_t status = NewPicture(width, height, &picture);
	if (status != B_OK)
		return status;
	for (uint32 y = 0; y < height; y++) {
		uint8* out = static_cast<uint8*>(picture->Bits())
			+ (size_t)y * picture->BytesPerRow();
		for (uint32 x = 0; x < width; x++, out += 4) {
			uint8 first = Sample(image->comps[0], x, y, width, height);
			if (!color)
				out[0] = out[1] = out[2] = first;
			else {
				uint8 second = Sample(image->comps[1], x, y, width, height);
				uint8 third = Sample(image->comps[2], x, y, width, height);
				if (ycc) {
					float cb = second - 128.0f;
					float cr = third - 128.0f;
					out[2] = Clamp(first + 1.402f * cr);
					out[1] = Clamp(first - 0.344136f * cb - 0.714136f * cr);
					out[0] = Clamp(first + 1.772f * cb);
				} else {
					out[2] = first;
					out[1] = second;
					out[0] = third;
				}
			}
			out[3] = alpha
				? Sample(image->comps[count - 1], x, y, width, height) : 255;
		}
	}
	*_picture = picture;
	return B_OK;
}

// The size from the headers is checked before anything is decoded.
status_t
CheckImage(const opj_image_t* image, size_t fileSize)
{
	if (image->x1 <= image->x0 || image->y1 <= image->y0
		|| image->numcomps == 0)
		return B_BAD_DATA;
	status_t status = CheckPictureSize(image->x1 - image->x0,
		image->y1 - image->y0);
	if (status != B_OK)
		return status;
	if (image->color_space == OPJ_CLRSPC_CMYK)
		return B_UNSUPPORTED;
	uint64 bytes = 0;
	for (uint32 i = 0; i < image->numcomps; i++) {
		const opj_image_comp_t& component = image->comps[i];
		if (component.dx == 0 || component.dy == 0)
			return B_BAD_DATA;
		uint64 width = (image->x1 - image->x0 + component.dx - 1)
			/ component.dx;
		uint64 height = (image->y1 - image->y0 + component.dy - 1)
			/ component.dy;
		bytes += width * height * 4;
	}
	if (bytes > kMaxSampleBytes)
		return B_NOT_ALLOWED;
	// The samples stand beside the file's bytes and the picture.
	return CheckLoadMemory(fileSize, image->x1 - image->x0, image->y1 - image->y0,
		bytes);
}

// Where the codestream starts: at once, or in a JP2 file's jp2c box.
bool
FindCodestream(const uint8* data, size_t size, size_t* _start)
{
	if (size >= sizeof(kCodestreamStart)
		&& memcmp(data, kCodestreamStart, sizeof(kCodestreamStart)) == 0) {
		*_start = 0;
		return true;
	}
	ByteReader reader(data, size);
	while (reader.Remaining() >= 8) {
		size_t start = reader.Position();
		uint32 length, type;
		if (!reader.ReadBE32(&length) || !reader.ReadBE32(&type))
			return false;
		if (type == MakeFourCC('j', 'p', '2', 'c')) {
			*_start = reader.Position() + (length == 1 ? 8 : 0);
			return true;
		}
		uint64 boxLength = length;
		if (length == 1) {
			uint32 high, low;
			if (!reader.ReadBE32(&high) || !reader.ReadBE32(&low))
				return false;
			boxLength = (uint64)high << 32 | low;
		}
		if (length == 0 || boxLength < reader.Position() - start
			|| !RangeFits(start, boxLength, size))
			return false;
		reader.Seek(start + boxLength);
	}
	return false;
}

// The number of tiles the SIZ marker segment lays out; false if it is not
// there or not whole.
bool
CountTiles(const uint8* data, size_t size, uint64* _tiles)
{
	size_t start;
	if (!FindCodestream(data, size, &start))
		return false;
	ByteReader reader(data, size);
	uint16 soc, siz, length, capabilities;
	uint32 width, height, left, top, tileWidth, tileHeight, tileLeft,
		tileTop;
	if (!reader.Seek(start) || !reader.ReadBE16(&soc)
		|| !reader.ReadBE16(&siz) || soc != 0xFF4F || siz != 0xFF51
		|| !reader.ReadBE16(&length) || !reader.ReadBE16(&capabilities)
		|| !reader.ReadBE32(&width) || !reader.ReadBE32(&height)
		|| !reader.ReadBE32(&left) || !reader.ReadBE32(&top)
		|| !reader.ReadBE32(&tileWidth) || !reader.ReadBE32(&tileHeight)
		|| !reader.ReadBE32(&tileLeft) || !reader.ReadBE32(&tileTop))
		return false;
	if (tileWidth == 0 || tileHeight == 0 || width <= tileLeft
		|| height <= tileTop)
		return false;
	*_tiles = ((uint64)width - tileLeft + tileWidth - 1) / tileWidth
		* (((uint64)height - tileTop + tileHeight - 1) / tileHeight);
	return true;
}

} // namespace

bool
IdentifyJPEG2000(const uint8* data, size_t size)
{
	return (size >= sizeof(kJP2Signature)
			&& memcmp(data, kJP2Signature, sizeof(kJP2Signature)) == 0)
		|| (size >= sizeof(kCodestreamStart)
			&& memcmp(data, kCodestreamStart, sizeof(kCodestreamStart)) == 0);
}

status_t
DecodeJPEG2000(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	bool jp2 = size >= sizeof(kJP2Signature)
		&& memcmp(data, kJP2Signature, sizeof(kJP2Signature)) == 0;
	uint64 tiles;
	if (!CountTiles(data, size, &tiles))
		return B_BAD_DATA;
	if (tiles > kMaxTiles)
		return B_NOT_ALLOWED;
	opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2
		: OPJ_CODEC_J2K);
	if (codec == NULL)
		return B_NO_MEMORY;
	opj_set_error_handler(codec, Quiet, NULL);
	opj_set_warning_handler(codec, Quiet, NULL);
	opj_set_info_handler(codec, Quiet, NULL);

	memory_stream source = {data, size, 0};
	opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE,
		OPJ_TRUE);
	if (stream == NULL) {
		opj_destroy_codec(codec);
		return B_NO_MEMORY;
	}
	opj_stream_set_user_data(stream, &source, NULL);
	opj_stream_set_user_data_length(stream, size);
	opj_stream_set_read_function(stream, StreamRead);
	opj_stream_set_skip_function(stream, StreamSkip);
	opj_stream_set_seek_function(stream, StreamSeek);

	opj_dparameters_t parameters;
	opj_set_default_decoder_parameters(&parameters);
	opj_image_t* image = NULL;
	status_t status = B_BAD_DATA;
	// Threads only speed it up: an openjpeg built without them refuses
	// the count and decodes on this thread.
	int threads = opj_get_num_cpus();
	if (opj_setup_decoder(codec, &parameters)
		&& opj_decoder_set_strict_mode(codec, OPJ_TRUE)) {
		opj_codec_set_threads(codec, threads < kMaxThreads ? threads
			: kMaxThreads);
		if (opj_read_header(stream, codec, &image))
			status = CheckImage(image, size);
	}
	if (status == B_OK) {
		if (!opj_decode(codec, stream, image)
			|| !opj_end_decompress(codec, stream))
			status = B_BAD_DATA;
		else
			status = CopyImage(image, _picture);
	}
	opj_image_destroy(image);
	opj_stream_destroy(stream);
	opj_destroy_codec(codec);
	return status;
}

} // namespace BPrivate
