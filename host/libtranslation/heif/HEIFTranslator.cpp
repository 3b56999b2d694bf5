// HEIF and AVIF through libheif, with its HEVC and AV1 decoders: the
// primary image, turned and mirrored as its irot and imir boxes say, with
// its alpha. Deeper samples are reduced to 8 bits by libheif, which is
// loaded when the first such file is decoded. For icons, the file's own
// thumbnail image stands in for the primary one where it is large enough
// and shows the same picture; an opaque primary image is otherwise
// reduced from its decoded planes.
#include <libheif/heif.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "ByteOrder.h"
#include "DecoderLibrary.h"
#include "InLoopFilters.h"
#include "KitsPrivate.h"
#include "PictureReader.h"
#include "QuietStandardError.h"
#include "Translators.h"

namespace BPrivate {

namespace {

#define HEIF_FUNCTIONS(F) \
	F(heif_context_alloc) \
	F(heif_context_free) \
	F(heif_context_get_primary_image_handle) \
	F(heif_context_get_primary_image_ID) \
	F(heif_context_read_from_memory_without_copy) \
	F(heif_context_set_max_decoding_threads) \
	F(heif_context_set_maximum_image_size_limit) \
	F(heif_decode_image) \
	F(heif_decoding_options_alloc) \
	F(heif_decoding_options_free) \
	F(heif_image_get_bits_per_pixel_range) \
	F(heif_image_get_chroma_format) \
	F(heif_image_get_colorspace) \
	F(heif_image_get_height) \
	F(heif_image_get_nclx_color_profile) \
	F(heif_image_get_plane_readonly) \
	F(heif_image_get_width) \
	F(heif_image_handle_get_chroma_bits_per_pixel) \
	F(heif_image_handle_get_height) \
	F(heif_image_handle_get_luma_bits_per_pixel) \
	F(heif_image_handle_get_list_of_thumbnail_IDs) \
	F(heif_image_handle_get_number_of_thumbnails) \
	F(heif_image_handle_get_thumbnail) \
	F(heif_image_handle_get_nclx_color_profile) \
	F(heif_image_handle_get_raw_color_profile) \
	F(heif_image_handle_get_raw_color_profile_size) \
	F(heif_image_handle_get_width) \
	F(heif_image_handle_has_alpha_channel) \
	F(heif_image_handle_is_premultiplied_alpha) \
	F(heif_image_handle_release) \
	F(heif_image_release) \
	F(heif_nclx_color_profile_free)

// libheif, with all it pulls in: HEIF() gives its functions, or NULL where it
// cannot be loaded.
MOSSVANE_DECODER_LIBRARY(heif_library, HEIF, MOSSVANE_HEIF_SONAME,
	HEIF_FUNCTIONS)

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
	// libheif tells a size over its limits as a failed allocation.
	if (error.code != heif_error_Ok
		&& error.subcode == heif_suberror_Security_limit_exceeded) {
		NoteLimitHit(B_DECODER_OWN_LIMIT, 0, 0);
		return B_NOT_ALLOWED;
	}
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
			return B_BAD_DATA;
	}
}

// The RGBA image into a new picture's B, G, R, A, its alpha straight.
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
	CopyRGBAPixels(picture, pixels, stride);
	picture_header header;
	header.premultiplied = premultiplied;
	FinishPicture(&picture, header);
	*_picture = picture;
	return B_OK;
}

// The decoded 8-bit R, G and B planes reduced by step into the picture:
// each reduced pixel the mean in linear light of its step x step pixels,
// the last ones of what the sides leave. B_OK, B_BAD_DATA, B_NO_MEMORY
// (and nothing made) or B_UNSUPPORTED for planes of another kind.
status_t
ReducePlanes(const heif_library& heif, const heif_image* image, int width,
	int height, uint32 step, BBitmap** _picture)
{
	if (heif.heif_image_get_colorspace(image) != heif_colorspace_RGB
		|| heif.heif_image_get_chroma_format(image) != heif_chroma_444)
		return B_UNSUPPORTED;
	const heif_channel channels[3] = {heif_channel_B, heif_channel_G,
		heif_channel_R};
	const uint8* planes[3];
	int strides[3];
	for (int c = 0; c < 3; c++) {
		if (heif.heif_image_get_bits_per_pixel_range(image, channels[c]) != 8)
			return B_UNSUPPORTED;
		planes[c] = heif.heif_image_get_plane_readonly(image, channels[c],
			&strides[c]);
		if (planes[c] == NULL
			|| heif.heif_image_get_width(image, channels[c]) != width
			|| heif.heif_image_get_height(image, channels[c]) != height)
			return B_BAD_DATA;
	}
	uint32 reducedWidth = ((uint32)width + step - 1) / step;
	uint32 reducedHeight = ((uint32)height + step - 1) / step;
	BBitmap* picture;
	status_t status = NewPicture(reducedWidth, reducedHeight, &picture);
	if (status != B_OK)
		return status;
	const linear_light& light = LinearLight();
	std::vector<float> sums(3 * (size_t)reducedWidth);
	for (uint32 y = 0; y < reducedHeight; y++) {
		std::fill(sums.begin(), sums.end(), 0.0f);
		uint32 first = y * step;
		uint32 last = std::min<uint32>(first + step, height);
		for (int c = 0; c < 3; c++) {
			float* sum = &sums[c * (size_t)reducedWidth];
			for (uint32 row = first; row < last; row++) {
				const uint8* in = planes[c] + (size_t)row * strides[c];
				uint32 x = 0;
				for (uint32 i = 0; i < reducedWidth; i++) {
					uint32 end = std::min<uint32>(x + step, width);
					float total = 0.0f;
					for (; x < end; x++)
						total += light.linear[in[x]];
					sum[i] += total;
				}
			}
		}
		uint8* out = static_cast<uint8*>(picture->Bits())
			+ (size_t)y * picture->BytesPerRow();
		for (uint32 i = 0; i < reducedWidth; i++, out += 4) {
			float count = (float)((std::min<uint32>((i + 1) * step, width)
				- i * step) * (last - first));
			for (int c = 0; c < 3; c++) {
				out[c] = light.encoded.Encoded(
					sums[c * (size_t)reducedWidth + i] / count);
			}
			out[3] = 255;
		}
	}
	*_picture = picture;
	return B_OK;
}

// Coded colour (an nclx box, or the one in the coded stream) as the
// description: primaries other than BT.709's and the transfer. The matrix
// is libheif's own business, which it has applied to give RGB. BT.709 and
// 601's camera curve is what every viewer shows as sRGB.
void
DescribeNclx(const heif_color_profile_nclx& nclx, color_description* color)
{
	if (nclx.color_primaries != heif_color_primaries_ITU_R_BT_709_5
		&& nclx.color_primaries != heif_color_primaries_unspecified) {
		color->hasPrimaries = true;
		color->red[0] = nclx.color_primary_red_x;
		color->red[1] = nclx.color_primary_red_y;
		color->green[0] = nclx.color_primary_green_x;
		color->green[1] = nclx.color_primary_green_y;
		color->blue[0] = nclx.color_primary_blue_x;
		color->blue[1] = nclx.color_primary_blue_y;
		color->white[0] = nclx.color_primary_white_x;
		color->white[1] = nclx.color_primary_white_y;
	}
	color->hasTransfer = true;
	switch (nclx.transfer_characteristics) {
		case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
			color->transfer = kTransferPQ;
			break;
		case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
			color->transfer = kTransferHLG;
			break;
		case heif_transfer_characteristic_linear:
			color->transfer = kTransferLinear;
			break;
		case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
			color->transfer = kTransferGamma;
			color->gamma = 2.2;
			break;
		case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
			color->transfer = kTransferGamma;
			color->gamma = 2.8;
			break;
		default:
			color->hasTransfer = false;
			break;
	}
}

// Whether an image item carries colour of its own (a profile or an nclx
// box), as a thumbnail may.
bool
HasOwnColor(const heif_library& heif, const heif_image_handle* handle)
{
	if (heif.heif_image_handle_get_raw_color_profile_size(handle) > 0)
		return true;
	heif_color_profile_nclx* nclx = NULL;
	bool has = heif.heif_image_handle_get_nclx_color_profile(handle, &nclx)
		.code == heif_error_Ok;
	heif.heif_nclx_color_profile_free(nclx);
	return has;
}

// The item's ICC profile, or else its coded colour (nclx box), or else the
// colour coded in the decoded image's stream.
void
ReadColor(const heif_library& heif, const heif_image_handle* handle,
	const heif_image* image, color_description* color)
{
	size_t size = heif.heif_image_handle_get_raw_color_profile_size(handle);
	if (size > 0) {
		uint8* profile = color->KeepProfile(size);
		if (profile != NULL && heif.heif_image_handle_get_raw_color_profile(
				handle, profile).code != heif_error_Ok)
			color->SetProfile(NULL, 0);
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
		DescribeNclx(*nclx, color);
		heif.heif_nclx_color_profile_free(nclx);
	}
}

constexpr uint32
BoxType(const char (&name)[5])
{
	return (uint32)(uint8)name[0] << 24 | (uint32)(uint8)name[1] << 16
		| (uint32)(uint8)name[2] << 8 | (uint8)name[3];
}

struct box {
	uint32 type;
	const uint8* body;
	const uint8* end;
};

// The box at at (advanced past it), or false where none fits before end.
bool
NextBox(const uint8*& at, const uint8* end, box* _box)
{
	if (end - at < 8)
		return false;
	uint64 size = ReadBE32(at);
	uint32 type = ReadBE32(at + 4);
	size_t header = 8;
	if (size == 1) {
		if (end - at < 16)
			return false;
		size = (uint64)ReadBE32(at + 8) << 32 | ReadBE32(at + 12);
		header = 16;
	} else if (size == 0)
		size = end - at;
	if (size < header || size > (uint64)(end - at))
		return false;
	*_box = {type, at + header, at + size};
	at += size;
	return true;
}

bool
FindBox(const uint8* at, const uint8* end, uint32 type, box* _box)
{
	while (NextBox(at, end, _box)) {
		if (_box->type == type)
			return true;
	}
	return false;
}

// The most a transformation property holds (clap's eight words), and the
// most the transformations of one item take together.
constexpr ptrdiff_t kMaxTransformBody = 32;
constexpr size_t kMaxTransformBytes = 16 * (4 + kMaxTransformBody);

// The geometric transformations of an item (its irot, imir and clap
// properties in the order they apply, each as its type and payload), or
// false where the file's properties cannot be read so far. libheif applies
// each item's own, and says nothing of them.
bool
ItemTransforms(const uint8* data, size_t size, uint32 item,
	std::vector<uint8>* _transforms, bool* _cropped)
{
	const uint8* end = data + size;
	box meta, properties, container, associations;
	if (!FindBox(data, end, BoxType("meta"), &meta) || meta.end - meta.body < 4
		|| !FindBox(meta.body + 4, meta.end, BoxType("iprp"), &properties)
		|| !FindBox(properties.body, properties.end, BoxType("ipco"),
			&container)
		|| !FindBox(properties.body, properties.end, BoxType("ipma"),
			&associations)) {
		return false;
	}
	std::vector<box> all;
	const uint8* at = container.body;
	box property;
	while (NextBox(at, container.end, &property))
		all.push_back(property);
	if (at != container.end || associations.end - associations.body < 8)
		return false;
	uint8 version = associations.body[0];
	bool wideIndex = (associations.body[3] & 1) != 0;
	uint32 entries = ReadBE32(associations.body + 4);
	at = associations.body + 8;
	_transforms->clear();
	*_cropped = false;
	for (uint32 i = 0; i < entries; i++) {
		size_t idSize = version < 1 ? 2 : 4;
		if ((size_t)(associations.end - at) < idSize + 1)
			return false;
		uint32 id = version < 1 ? ReadBE16(at) : ReadBE32(at);
		uint8 count = at[idSize];
		at += idSize + 1;
		size_t indexSize = wideIndex ? 2 : 1;
		if ((size_t)(associations.end - at) < count * indexSize)
			return false;
		for (uint8 k = 0; k < count; k++, at += indexSize) {
			uint32 index = wideIndex ? ReadBE16(at) & 0x7fff : at[0] & 0x7f;
			if (id != item || index == 0)
				continue;
			if (index > all.size())
				return false;
			const box& used = all[index - 1];
			if (used.type != BoxType("irot") && used.type != BoxType("imir")
				&& used.type != BoxType("clap"))
				continue;
			// irot and imir hold a byte, clap eight words: anything larger,
			// or more of them than an item has kinds, is not read, so that
			// an association repeated many times cannot blow up the copy.
			if (used.end - used.body > kMaxTransformBody
				|| _transforms->size() >= kMaxTransformBytes)
				return false;
			*_cropped |= used.type == BoxType("clap");
			for (int shift = 24; shift >= 0; shift -= 8)
				_transforms->push_back((uint8)(used.type >> shift));
			_transforms->insert(_transforms->end(), used.body, used.end);
		}
	}
	return true;
}

// A thumbnail the large icon and the mini icon can be drawn from in place
// of the primary image: large enough along its longer side (the icon fits
// the picture's longer side) that a thumbnail sampled without filtering,
// as libheif and heif-enc make them, still gives icons true to the
// primary's (one of 320 on wallpapers does not), smaller than the primary,
// its shorter side the primary's proportion of its longer one to within a
// pixel's rounding, with its alpha, and
// turned and mirrored as it is. A crop is not taken on trust: the
// thumbnail's would be its own pixels' and cannot be checked against the
// primary's. NULL where none is.
constexpr int kMinThumbnailSide = 640;

heif_image_handle*
ChooseThumbnail(const heif_library& heif, const uint8* data, size_t size,
	heif_context* context, const heif_image_handle* primary, int width,
	int height)
{
	int count = heif.heif_image_handle_get_number_of_thumbnails(primary);
	if (count <= 0)
		return NULL;
	heif_item_id primaryID;
	if (heif.heif_context_get_primary_image_ID(context, &primaryID).code
			!= heif_error_Ok)
		return NULL;
	std::vector<uint8> primaryTransforms;
	bool cropped;
	if (!ItemTransforms(data, size, primaryID, &primaryTransforms, &cropped)
		|| cropped)
		return NULL;
	std::vector<heif_item_id> ids(count);
	count = heif.heif_image_handle_get_list_of_thumbnail_IDs(primary,
		ids.data(), count);
	bool alpha = heif.heif_image_handle_has_alpha_channel(primary) != 0;
	heif_image_handle* chosen = NULL;
	int chosenSide = 0;
	for (int i = 0; i < count; i++) {
		heif_image_handle* thumbnail = NULL;
		if (heif.heif_image_handle_get_thumbnail(primary, ids[i], &thumbnail)
				.code != heif_error_Ok) {
			continue;
		}
		int w = heif.heif_image_handle_get_width(thumbnail);
		int h = heif.heif_image_handle_get_height(thumbnail);
		int side = w > h ? w : h;
		bool wide = width >= height;
		int64 across = wide ? (int64)h * width - (int64)w * height
			: (int64)w * height - (int64)h * width;
		std::vector<uint8> transforms;
			bool fits = w > 0 && h > 0 && w <= width && h <= height
			&& side >= kMinThumbnailSide && side < (width > height ? width
				: height)
			&& (across < 0 ? -across : across) <= (wide ? width : height)
			&& (!alpha || heif.heif_image_handle_has_alpha_channel(thumbnail))
			&& (chosen == NULL || side < chosenSide)
			&& ItemTransforms(data, size, ids[i], &transforms, &cropped)
			&& !cropped && transforms == primaryTransforms;
		if (!fits) {
			heif.heif_image_handle_release(thumbnail);
			continue;
		}
		// The smallest that serves costs least to decode.
		heif.heif_image_handle_release(chosen);
		chosen = thumbnail;
		chosenSide = side;
	}
	return chosen;
}

// dav1d, inside libheif, starts as many threads as the calling thread may
// run on CPUs, and libheif offers no way to say how many. Threads do not
// lower the CPU time an icon costs (they add to it), so the decode runs
// with the thread held to the CPU it is on, which dav1d counts as one.
// libde265 decodes on the thread libheif decodes the image on.
class OneCPU {
public:
	OneCPU()
		:
		fNarrowed(false)
	{
		int cpu = sched_getcpu();
		if (cpu < 0 || sched_getaffinity(0, sizeof(fOld), &fOld) != 0)
			return;
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(cpu, &one);
		fNarrowed = sched_setaffinity(0, sizeof(one), &one) == 0;
	}

	~OneCPU()
	{
		if (fNarrowed)
			sched_setaffinity(0, sizeof(fOld), &fOld);
	}

private:
	cpu_set_t fOld;
	bool fNarrowed;
};

// What one decode holds of libheif's, released in any case.
struct heif_decode {
	const heif_library& heif;
	heif_context* context = NULL;
	heif_image_handle* handle = NULL;
	heif_image_handle* thumbnail = NULL;
	heif_image* image = NULL;
	heif_decoding_options* options = NULL;

	explicit heif_decode(const heif_library& library) : heif(library) {}
	~heif_decode()
	{
		heif.heif_image_release(image);
		heif.heif_decoding_options_free(options);
		heif.heif_image_handle_release(thumbnail);
		heif.heif_image_handle_release(handle);
		heif.heif_context_free(context);
	}
};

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

// minimumSide 0 decodes the primary image; any other lets a thumbnail that
// serves the icons stand in for it (step 0: a picture of its own size,
// spread evenly over the whole one).
status_t
DecodeHEIFReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _color)
{
	const heif_library* library = HEIF();
	if (library == NULL)
		return B_UNSUPPORTED;
	const heif_library& heif = *library;
	// dav1d, inside libheif, tells of its frame size limit on every AVIF,
	// and libheif offers no way to set its logger.
	QuietStandardError quiet;
	heif_decode decode(heif);
	decode.context = heif.heif_context_alloc();
	if (decode.context == NULL)
		return B_NO_MEMORY;
	heif.heif_context_set_maximum_image_size_limit(decode.context, kMaxSide);
	// The tiles of a grid image, decoded side by side, cost more CPU time
	// together than one after the other: they are decoded on this thread
	// (0; 1 would be one thread of libheif's own), which is also the
	// thread the decoders are started on, so that a reduced decode's
	// choices reach them.
	heif.heif_context_set_max_decoding_threads(decode.context, 0);
	status_t status = StatusFor(
		heif.heif_context_read_from_memory_without_copy(decode.context, data,
			size, NULL));
	if (status == B_OK) {
		status = StatusFor(heif.heif_context_get_primary_image_handle(
			decode.context, &decode.handle));
	}
	// The handle's size is the upright one, after any turn.
	int width = 0;
	int height = 0;
	if (status == B_OK) {
		width = heif.heif_image_handle_get_width(decode.handle);
		height = heif.heif_image_handle_get_height(decode.handle);
		// libheif decodes into an interleaved image of its own first. The
		// whole picture is checked even for a thumbnail, since a caller may
		// still ask for it.
		uint64 columns = width > 0 ? (uint64)width : 0;
		uint64 rows = height > 0 ? (uint64)height : 0;
		status = CheckLoadMemory(size, columns, rows, columns * rows * 4);
	}
	if (status == B_OK) {
		decode.options = heif.heif_decoding_options_alloc();
		if (decode.options == NULL)
			status = B_NO_MEMORY;
	}
	if (status != B_OK)
		return status;
	if (minimumSide > 0) {
		decode.thumbnail = ChooseThumbnail(heif, data, size, decode.context,
			decode.handle, width, height);
	}
	const heif_image_handle* source = decode.thumbnail != NULL
		? decode.thumbnail : decode.handle;
	decode.options->ignore_transformations = 0;
	decode.options->convert_hdr_to_8bit = 1;
	decode.options->strict_decoding = 1;
	// Without a thumbnail, an opaque 8-bit primary image drawn much
	// smaller is reduced from the R, G and B planes libheif converts the
	// decoded image to in any case, without its further interleaving of
	// every pixel into RGBA and our whole-size copy of that.
	uint32 step = minimumSide > 0 && decode.thumbnail == NULL
			&& !heif.heif_image_handle_has_alpha_channel(source)
			&& heif.heif_image_handle_get_luma_bits_per_pixel(source) == 8
			&& heif.heif_image_handle_get_chroma_bits_per_pixel(source) == 8
		? PowerOfTwoStep(width, height, minimumSide) : 1;
	if (step > 1) {
		{
			OneCPU one;
			UnfilteredDecode unfiltered;
			status = StatusFor(heif.heif_decode_image(source, &decode.image,
				heif_colorspace_RGB, heif_chroma_444, decode.options));
		}
		if (status == B_OK)
			status = ReducePlanes(heif, decode.image, width, height, step,
				_picture);
		if (status == B_OK) {
			ReadColor(heif, source, decode.image, _color);
			*_reduction = {step, 1, (uint32)width, (uint32)height, 0, 0};
			return B_OK;
		}
		if (status != B_UNSUPPORTED)
			return status;
		// Deeper planes than asked for: libheif interleaves them after all.
		heif.heif_image_release(decode.image);
		decode.image = NULL;
	}
	{
		OneCPU one;
		status = StatusFor(heif.heif_decode_image(source, &decode.image,
			heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
			decode.options));
	}
	if (status == B_OK) {
		status = CopyImage(heif, decode.image,
			heif.heif_image_handle_is_premultiplied_alpha(source) != 0,
			_picture);
	}
	if (status != B_OK)
		return status;
	// A thumbnail without colour of its own has the primary image's.
	ReadColor(heif, decode.thumbnail != NULL
			&& !HasOwnColor(heif, decode.thumbnail)
			? decode.handle : source,
		decode.image, _color);
	*_reduction = {decode.thumbnail != NULL ? 0u : 1u, 1, (uint32)width,
		(uint32)height, 0, 0};
	return B_OK;
}

status_t
DecodeHEIF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	reduction whole;
	return DecodeHEIFReduced(data, size, 0, _picture, &whole, _color);
}

} // namespace BPrivate
