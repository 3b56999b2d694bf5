// JPEG XL through libjxl, bare codestreams and the container alike: the
// first frame (of an animation too), turned upright by the decoder as the
// orientation field says, with its alpha made straight, as 8-bit sRGB where
// the file is coded in the format's own colour space, otherwise in its own
// colours with their description. libjxl and its thread pool are loaded
// when the first such file is decoded.
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>
#include <stdlib.h>
#include <string.h>

#include "DecoderLibrary.h"
#include "Translators.h"

namespace BPrivate {

namespace {

#define JXL_FUNCTIONS(F) \
	F(JxlColorEncodingSetToSRGB) \
	F(JxlDecoderCloseInput) \
	F(JxlDecoderCreate) \
	F(JxlDecoderDestroy) \
	F(JxlDecoderGetBasicInfo) \
	F(JxlDecoderGetColorAsEncodedProfile) \
	F(JxlDecoderGetColorAsICCProfile) \
	F(JxlDecoderGetFrameHeader) \
	F(JxlDecoderGetICCProfileSize) \
	F(JxlDecoderImageOutBufferSize) \
	F(JxlDecoderProcessInput) \
	F(JxlDecoderSetImageOutBuffer) \
	F(JxlDecoderSetInput) \
	F(JxlDecoderSetParallelRunner) \
	F(JxlDecoderSetPreferredColorProfile) \
	F(JxlDecoderSetUnpremultiplyAlpha) \
	F(JxlDecoderSubscribeEvents)

#define JXL_THREADS_FUNCTIONS(F) \
	F(JxlResizableParallelRunner) \
	F(JxlResizableParallelRunnerCreate) \
	F(JxlResizableParallelRunnerDestroy) \
	F(JxlResizableParallelRunnerSetThreads) \
	F(JxlResizableParallelRunnerSuggestThreads)

struct jxl_library {
	JXL_FUNCTIONS(MOSSVANE_DECODER_FUNCTION)
	JXL_THREADS_FUNCTIONS(MOSSVANE_DECODER_FUNCTION)
};

// libjxl and libjxl_threads, with all they pull in, or NULL where either
// cannot be loaded.
const jxl_library*
JXL()
{
	static jxl_library sTable;
	static const bool sLoaded = MOSSVANE_FIND_DECODER_FUNCTIONS(
			"libjxl.so.0.7", JXL_FUNCTIONS, sTable)
		&& MOSSVANE_FIND_DECODER_FUNCTIONS("libjxl_threads.so.0.7",
			JXL_THREADS_FUNCTIONS, sTable);
	return sLoaded ? &sTable : NULL;
}

// The signatures the format begins with: a bare codestream's, and the
// container's signature box.
constexpr uint8 kCodestreamSignature[] = {0xFF, 0x0A};
constexpr uint8 kContainerSignature[] = {0x00, 0x00, 0x00, 0x0C, 'J', 'X',
	'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// What the decoder may allocate through us beside the picture. libjxl
// keeps its image planes outside the memory manager, so their size is
// bounded before decoding too: one 32-bit plane per channel, colour and
// extra channels alike.
constexpr size_t kMaxDecoderMemory = (size_t)1 << 30;

// Counts what the decoder holds; each block carries its size in front.
struct memory_budget {
	size_t used;
};

constexpr size_t kBlockHeader = 16;

// Threads the decoder may use for one picture, as many as its size
// suggests up to this.
constexpr uint64 kMaxThreads = 4;

void*
BudgetAlloc(void* opaque, size_t size)
{
	memory_budget* budget = static_cast<memory_budget*>(opaque);
	if (size > kMaxDecoderMemory - kBlockHeader
		|| size + kBlockHeader > kMaxDecoderMemory - budget->used)
		return NULL;
	uint8* block = static_cast<uint8*>(malloc(size + kBlockHeader));
	if (block == NULL)
		return NULL;
	*reinterpret_cast<size_t*>(block) = size + kBlockHeader;
	budget->used += size + kBlockHeader;
	return block + kBlockHeader;
}

void
BudgetFree(void* opaque, void* address)
{
	if (address == NULL)
		return;
	memory_budget* budget = static_cast<memory_budget*>(opaque);
	uint8* block = static_cast<uint8*>(address) - kBlockHeader;
	budget->used -= *reinterpret_cast<size_t*>(block);
	free(block);
}

// R, G, B, A as decoded to the picture's B, G, R, A.
void
SwapRedBlue(BBitmap* picture)
{
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (int32 i = 0; i + 3 < picture->BitsLength(); i += 4) {
		uint8 red = bits[i];
		bits[i] = bits[i + 2];
		bits[i + 2] = red;
	}
}

// Coded colour as the description; the primaries and white points the
// format names by number are its own table's.
void
DescribeEncoding(const JxlColorEncoding& encoding, color_description* colour)
{
	static constexpr double kPrimaries[][3][2] = {
		{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}},
		{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}},
		{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}};
	const double (*primaries)[2] = NULL;
	if (encoding.color_space == JXL_COLOR_SPACE_RGB) {
		switch (encoding.primaries) {
			case JXL_PRIMARIES_2100:
				primaries = kPrimaries[1];
				break;
			case JXL_PRIMARIES_P3:
				primaries = kPrimaries[2];
				break;
			case JXL_PRIMARIES_CUSTOM:
				primaries = NULL;
				colour->hasPrimaries = true;
				memcpy(colour->red, encoding.primaries_red_xy, 2 * sizeof(double));
				memcpy(colour->green, encoding.primaries_green_xy,
					2 * sizeof(double));
				memcpy(colour->blue, encoding.primaries_blue_xy,
					2 * sizeof(double));
				break;
			default:
				primaries = kPrimaries[0];
				break;
		}
		if (primaries != NULL) {
			colour->hasPrimaries = true;
			memcpy(colour->red, primaries[0], 2 * sizeof(double));
			memcpy(colour->green, primaries[1], 2 * sizeof(double));
			memcpy(colour->blue, primaries[2], 2 * sizeof(double));
		}
		if (encoding.white_point == JXL_WHITE_POINT_CUSTOM)
			memcpy(colour->white, encoding.white_point_xy, 2 * sizeof(double));
		else if (encoding.white_point == JXL_WHITE_POINT_E)
			colour->white[0] = colour->white[1] = 1.0 / 3;
		else if (encoding.white_point == JXL_WHITE_POINT_DCI) {
			colour->white[0] = 0.314;
			colour->white[1] = 0.351;
		}
	}
	colour->hasTransfer = true;
	switch (encoding.transfer_function) {
		case JXL_TRANSFER_FUNCTION_LINEAR:
			colour->transfer = kTransferLinear;
			break;
		case JXL_TRANSFER_FUNCTION_PQ:
			colour->transfer = kTransferPQ;
			break;
		case JXL_TRANSFER_FUNCTION_HLG:
			colour->transfer = kTransferHLG;
			break;
		case JXL_TRANSFER_FUNCTION_DCI:
			colour->transfer = kTransferGamma;
			colour->gamma = 2.6;
			break;
		case JXL_TRANSFER_FUNCTION_GAMMA:
			// The encoding's exponent, below 1.
			colour->transfer = kTransferGamma;
			colour->gamma = encoding.gamma > 0 ? 1 / encoding.gamma : 1;
			break;
		default:
			colour->hasTransfer = false;
			break;
	}
}

// The colours of the pixels the decoder gives. A file coded in the
// format's own space (XYB, every lossy one from libjxl) is given as the
// sRGB asked for, by libjxl itself from its full precision; any other
// keeps its own colours, described by its ICC profile or coded colour.
void
ReadColour(const jxl_library& jxl, JxlDecoder* decoder,
	color_description* colour)
{
	JxlColorEncoding encoding;
	if (jxl.JxlDecoderGetColorAsEncodedProfile(decoder, NULL,
			JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS) {
		DescribeEncoding(encoding, colour);
		return;
	}
	size_t size = 0;
	if (jxl.JxlDecoderGetICCProfileSize(decoder, NULL,
			JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS)
		return;
	uint8* profile = colour->KeepProfile(size);
	if (profile != NULL && jxl.JxlDecoderGetColorAsICCProfile(decoder,
			NULL, JXL_COLOR_PROFILE_TARGET_DATA, profile, size)
			!= JXL_DEC_SUCCESS)
		colour->SetProfile(NULL, 0);
}

// Runs the decoder over the whole file up to the first frame's pixels.
status_t
RunDecoder(const jxl_library& jxl, JxlDecoder* decoder, void* runner,
	const uint8* data, size_t size, BBitmap** _picture,
	color_description* colour)
{
	static constexpr JxlPixelFormat kFormat = {4, JXL_TYPE_UINT8,
		JXL_NATIVE_ENDIAN, 0};
	if (jxl.JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO
			| JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE)
			!= JXL_DEC_SUCCESS
		|| jxl.JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE)
			!= JXL_DEC_SUCCESS
		|| jxl.JxlDecoderSetInput(decoder, data, size) != JXL_DEC_SUCCESS)
		return B_NO_MEMORY;
	jxl.JxlDecoderCloseInput(decoder);

	JxlBasicInfo info;
	BBitmap* picture = NULL;
	status_t status = B_BAD_DATA;
	while (true) {
		JxlDecoderStatus event = jxl.JxlDecoderProcessInput(decoder);
		if (event == JXL_DEC_BASIC_INFO) {
			if (jxl.JxlDecoderGetBasicInfo(decoder, &info)
					!= JXL_DEC_SUCCESS)
				break;
			// The stored size; orientations 5 to 8 turn it a quarter.
			uint32 width = info.orientation >= 5 ? info.ysize : info.xsize;
			uint32 height = info.orientation >= 5 ? info.xsize : info.ysize;
			uint64 planes = (uint64)info.num_color_channels
				+ info.num_extra_channels;
			status = CheckPictureSize(width, height);
			if (status == B_OK
				&& planes * width * height * 4 > kMaxDecoderMemory)
				status = B_NOT_ALLOWED;
			if (status == B_OK) {
				status = CheckLoadMemory(size, width, height,
					planes * width * height * 4);
			}
			if (status == B_OK)
				status = NewPicture(width, height, &picture);
			if (status != B_OK)
				break;
			uint64 threads = jxl.JxlResizableParallelRunnerSuggestThreads(
				info.xsize, info.ysize);
			jxl.JxlResizableParallelRunnerSetThreads(runner,
				threads < kMaxThreads ? threads : kMaxThreads);
			status = B_BAD_DATA;
		} else if (event == JXL_DEC_COLOR_ENCODING) {
			// HDR is left in its own transfer, which ConvertToSRGB
			// tone-maps; libjxl would only clip it.
			JxlColorEncoding original;
			bool hdr = jxl.JxlDecoderGetColorAsEncodedProfile(decoder, NULL,
					JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original)
					== JXL_DEC_SUCCESS
				&& (original.transfer_function == JXL_TRANSFER_FUNCTION_PQ
					|| original.transfer_function
						== JXL_TRANSFER_FUNCTION_HLG);
			JxlColorEncoding sRGB;
			jxl.JxlColorEncodingSetToSRGB(&sRGB,
				info.num_color_channels == 1);
			if (!hdr)
				jxl.JxlDecoderSetPreferredColorProfile(decoder, &sRGB);
			ReadColour(jxl, decoder, colour);
		} else if (event == JXL_DEC_FRAME) {
			// A frame's own layer may be larger than the picture.
			JxlFrameHeader frame;
			if (jxl.JxlDecoderGetFrameHeader(decoder, &frame)
					!= JXL_DEC_SUCCESS)
				break;
			status = CheckPictureSize(frame.layer_info.xsize,
				frame.layer_info.ysize);
			if (status != B_OK)
				break;
			status = B_BAD_DATA;
		} else if (event == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
			size_t needed;
			if (picture == NULL
				|| jxl.JxlDecoderImageOutBufferSize(decoder, &kFormat,
					&needed) != JXL_DEC_SUCCESS
				|| needed != (size_t)picture->BitsLength()
				|| jxl.JxlDecoderSetImageOutBuffer(decoder, &kFormat,
					picture->Bits(), needed) != JXL_DEC_SUCCESS)
				break;
		} else if (event == JXL_DEC_FULL_IMAGE) {
			status = B_OK;
			break;
		} else
			break;
	}
	if (status != B_OK) {
		delete picture;
		return status;
	}
	SwapRedBlue(picture);
	*_picture = picture;
	return B_OK;
}

} // namespace

// Told from the signature alone, without loading libjxl.
bool
IdentifyJPEGXL(const uint8* data, size_t size)
{
	return (size >= sizeof(kCodestreamSignature) && memcmp(data,
			kCodestreamSignature, sizeof(kCodestreamSignature)) == 0)
		|| (size >= sizeof(kContainerSignature) && memcmp(data,
			kContainerSignature, sizeof(kContainerSignature)) == 0);
}

status_t
DecodeJPEGXL(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	const jxl_library* library = JXL();
	if (library == NULL)
		return B_UNSUPPORTED;
	const jxl_library& jxl = *library;
	memory_budget budget = {0};
	JxlMemoryManager manager = {&budget, BudgetAlloc, BudgetFree};
	JxlDecoder* decoder = jxl.JxlDecoderCreate(&manager);
	if (decoder == NULL)
		return B_NO_MEMORY;
	void* runner = jxl.JxlResizableParallelRunnerCreate(NULL);
	status_t status = B_NO_MEMORY;
	if (runner != NULL && jxl.JxlDecoderSetParallelRunner(decoder,
			jxl.JxlResizableParallelRunner, runner) == JXL_DEC_SUCCESS)
		status = RunDecoder(jxl, decoder, runner, data, size, _picture,
			_colour);
	jxl.JxlDecoderDestroy(decoder);
	jxl.JxlResizableParallelRunnerDestroy(runner);
	return status;
}

} // namespace BPrivate
