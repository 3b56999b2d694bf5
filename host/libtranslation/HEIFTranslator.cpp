// HEIF and AVIF through libheif, with its HEVC and AV1 decoders: the
// primary image, turned and mirrored as its irot and imir boxes say, with
// its alpha. Deeper samples are reduced to 8 bits by libheif, which is
// loaded when the first such file is decoded.
#include <libheif/heif.h>
#include <string.h>

#include "ByteOrder.h"
#include "DecoderLibrary.h"
#include "QuietStandardError.h"
#include "Translators.h"

namespace BPrivate {

namespace {

#define HEIF_FUNCTIONS(F) \
	F(heif_context_alloc) \
	F(heif_context_free) \
	F(heif_context_get_primary_image_handle) \
	F(heif_context_read_from_memory_without_copy) \
	F(heif_context_set_maximum_image_size_limit) \
	F(heif_decode_image) \
	F(heif_decoding_options_alloc) \
	F(heif_decoding_options_free) \
	F(heif_image_get_height) \
	F(heif_image_get_nclx_color_profile) \
	F(heif_image_get_plane_readonly) \
	F(heif_image_get_width) \
	F(heif_image_handle_get_height) \
	F(heif_image_handle_get_nclx_color_profile) \
	F(heif_image_handle_get_raw_color_profile) \
	F(heif_image_handle_get_raw_color_profile_size) \
	F(heif_image_handle_get_width) \
	F(heif_image_handle_is_premultiplied_alpha) \
	F(heif_image_handle_release) \
	F(heif_image_release) \
	F(heif_nclx_color_profile_free)

struct heif_library {
	HEIF_FUNCTIONS(MOSSVANE_DECODER_FUNCTION)
};

// libheif, with all it pulls in, or NULL where it cannot be loaded.
const heif_library*
HEIF()
{
	static heif_library sTable;
	static const bool sLoaded = MOSSVANE_FIND_DECODER_FUNCTIONS(
		"libheif.so.1", HEIF_FUNCTIONS, sTable);
	return sLoaded ? &sTable : NULL;
}

// Brands of the still-image files libheif reads: HEVC-coded (HEIC), AV1
// (AVIF), and the generic image-file brands they are also written with.
constexpr char kBrands[][5] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
	"hevm", "hevs", "avif", "avis", "mif1", "msf1"};

// libheif's own bound on each side of any image or tile it allocates,
// beside ours on the picture's size.
constexpr int kMaxSide = 1 << 15;

bool
IsKnownBrand(const uint8* brand)
{
	for (const char* known : kBrands) {
		if (memcmp(brand, known, 4) == 0)
			return true;
	}
	return false;
}

status_t
StatusFor(const heif_error& error)
{
	switch (error.code) {
		case heif_error_Ok:
			return B_OK;
		case heif_error_Memory_allocation_error:
			return B_NO_MEMORY;
		case heif_error_Unsupported_feature:
		case heif_error_Unsupported_filetype:
		case heif_error_Plugin_loading_error:
			return B_UNSUPPORTED;
		default:
			return error.subcode == heif_suberror_Security_limit_exceeded
				? B_NOT_ALLOWED : B_BAD_DATA;
	}
}

// The RGBA image into the picture's B, G, R, A.
status_t
CopyImage(const heif_library& heif, const heif_image* image,
	bool premultiplied, BBitmap** _picture)
{
	int width = heif.heif_image_get_width(image, heif_channel_interleaved);
	int height = heif.heif_image_get_height(image, heif_channel_interleaved);
	int stride;
	const uint8* pixels = heif.heif_image_get_plane_readonly(image,
		heif_channel_interleaved, &stride);
	if (pixels == NULL || width <= 0 || height <= 0)
		return B_BAD_DATA;
	BBitmap* picture;
	status_t status = NewPicture(width, height, &picture);
	if (status != B_OK)
		return status;
	for (int y = 0; y < height; y++) {
		const uint8* in = pixels + (size_t)y * stride;
		uint8* out = static_cast<uint8*>(picture->Bits())
			+ (size_t)y * picture->BytesPerRow();
		for (int x = 0; x < width; x++, in += 4, out += 4) {
			out[0] = in[2];
			out[1] = in[1];
			out[2] = in[0];
			out[3] = in[3];
		}
	}
	if (premultiplied)
		UnpremultiplyPicture(picture);
	*_picture = picture;
	return B_OK;
}

// Coded colour (an nclx box, or the one in the coded stream) as the
// description: primaries other than BT.709's and the transfer. The matrix
// is libheif's own business, which it has applied to give RGB. BT.709 and
// 601's camera curve is what every viewer shows as sRGB.
void
DescribeNclx(const heif_color_profile_nclx& nclx, color_description* colour)
{
	if (nclx.color_primaries != heif_color_primaries_ITU_R_BT_709_5
		&& nclx.color_primaries != heif_color_primaries_unspecified) {
		colour->hasPrimaries = true;
		colour->red[0] = nclx.color_primary_red_x;
		colour->red[1] = nclx.color_primary_red_y;
		colour->green[0] = nclx.color_primary_green_x;
		colour->green[1] = nclx.color_primary_green_y;
		colour->blue[0] = nclx.color_primary_blue_x;
		colour->blue[1] = nclx.color_primary_blue_y;
		colour->white[0] = nclx.color_primary_white_x;
		colour->white[1] = nclx.color_primary_white_y;
	}
	colour->hasTransfer = true;
	switch (nclx.transfer_characteristics) {
		case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
			colour->transfer = kTransferPQ;
			break;
		case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
			colour->transfer = kTransferHLG;
			break;
		case heif_transfer_characteristic_linear:
			colour->transfer = kTransferLinear;
			break;
		case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
			colour->transfer = kTransferGamma;
			colour->gamma = 2.2;
			break;
		case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
			colour->transfer = kTransferGamma;
			colour->gamma = 2.8;
			break;
		default:
			colour->hasTransfer = false;
			break;
	}
}

// The primary image's ICC profile, or else its coded colour.
void
ReadColour(const heif_library& heif, const heif_image_handle* handle,
	const heif_image* image, color_description* colour)
{
	size_t size = heif.heif_image_handle_get_raw_color_profile_size(handle);
	if (size > 0) {
		uint8* profile = colour->KeepProfile(size);
		if (profile != NULL && heif.heif_image_handle_get_raw_color_profile(
				handle, profile).code != heif_error_Ok)
			colour->SetProfile(NULL, 0);
		return;
	}
	// A failed call may still have allocated the profile it hands back.
	heif_color_profile_nclx* nclx = NULL;
	if (heif.heif_image_handle_get_nclx_color_profile(handle, &nclx).code
			!= heif_error_Ok) {
		heif.heif_nclx_color_profile_free(nclx);
		nclx = NULL;
		if (heif.heif_image_get_nclx_color_profile(image, &nclx).code
				!= heif_error_Ok) {
			heif.heif_nclx_color_profile_free(nclx);
			nclx = NULL;
		}
	}
	if (nclx != NULL) {
		DescribeNclx(*nclx, colour);
		heif.heif_nclx_color_profile_free(nclx);
	}
}

} // namespace

// An ISO base media file whose first box is its file type box, naming one
// of the image brands as its major brand or a compatible one.
bool
IdentifyHEIF(const uint8* data, size_t size)
{
	if (size < 16 || memcmp(data + 4, "ftyp", 4) != 0)
		return false;
	uint32 boxSize = ReadBE32(data);
	if (boxSize < 16)
		return false;
	size_t end = boxSize < size ? boxSize : size;
	if (IsKnownBrand(data + 8))
		return true;
	for (size_t brand = 16; brand + 4 <= end; brand += 4) {
		if (IsKnownBrand(data + brand))
			return true;
	}
	return false;
}

status_t
DecodeHEIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	const heif_library* library = HEIF();
	if (library == NULL)
		return B_UNSUPPORTED;
	const heif_library& heif = *library;
	// dav1d, inside libheif, tells of its frame size limit on every AVIF,
	// and libheif offers no way to set its logger.
	QuietStandardError quiet;
	heif_context* context = heif.heif_context_alloc();
	if (context == NULL)
		return B_NO_MEMORY;
	heif.heif_context_set_maximum_image_size_limit(context, kMaxSide);
	heif_image_handle* handle = NULL;
	heif_image* image = NULL;
	heif_decoding_options* options = NULL;
	status_t status = StatusFor(
		heif.heif_context_read_from_memory_without_copy(context, data, size,
			NULL));
	if (status == B_OK) {
		status = StatusFor(heif.heif_context_get_primary_image_handle(
			context, &handle));
	}
	// The handle's size is the upright one, after any turn.
	if (status == B_OK) {
		int width = heif.heif_image_handle_get_width(handle);
		int height = heif.heif_image_handle_get_height(handle);
		status = CheckPictureSize(width > 0 ? width : 0,
			height > 0 ? height : 0);
		// libheif decodes into an interleaved image of its own first.
		if (status == B_OK) {
			status = CheckLoadMemory(size, width, height,
				(uint64)width * height * 4);
		}
	}
	if (status == B_OK) {
		options = heif.heif_decoding_options_alloc();
		if (options == NULL)
			status = B_NO_MEMORY;
	}
	if (status == B_OK) {
		options->ignore_transformations = 0;
		options->convert_hdr_to_8bit = 1;
		options->strict_decoding = 1;
		status = StatusFor(heif.heif_decode_image(handle, &image,
			heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options));
	}
	if (status == B_OK) {
		status = CopyImage(heif, image,
			heif.heif_image_handle_is_premultiplied_alpha(handle) != 0,
			_picture);
	}
	if (status == B_OK)
		ReadColour(heif, handle, image, _colour);
	heif.heif_image_release(image);
	heif.heif_decoding_options_free(options);
	heif.heif_image_handle_release(handle);
	heif.heif_context_free(context);
	return status;
}

} // namespace BPrivate
