// JPEG XL through libjxl, bare codestreams and the container alike: the
// first frame (of an animation too), turned upright by the decoder as the
// orientation field says, with its alpha made straight, as 8-bit sRGB where
// the file is coded in the format's own colour space, otherwise in its own
// colours with their description. libjxl is loaded when the first such
// file is decoded.
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/parallel_runner.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "DecoderLibrary.h"
#include "KitsPrivate.h"
#include "PictureReader.h"
#include "QuietStandardError.h"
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

// libjxl, with all it pulls in: JXL() gives its functions, or NULL where it
// cannot be loaded.
MOSSVANE_DECODER_LIBRARY(jxl_library, JXL, MOSSVANE_JXL_SONAME,
	JXL_FUNCTIONS)

// The signatures the format begins with: a bare codestream's, and the
// container's signature box.
constexpr uint8 kCodestreamSignature[] = {0xFF, 0x0A};
constexpr uint8 kContainerSignature[] = {0x00, 0x00, 0x00, 0x0C, 'J', 'X',
	'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// libjxl 0.7 takes little through its memory manager: its image planes
// come from malloc. What it holds beside the picture is bounded from the
// header, per pixel of each channel (colour and extra alike): lossy
// pictures with alpha and lossy modular ones hold up to about 7.5 bytes,
// a 32-bit plane and a float copy, at their peak. The tests check the
// version measured (MeasuredDecoders.h).
constexpr uint64 kPlaneBytesPerPixel = 8;

// What the decoder allocates through the manager is counted against what
// the load has left: the file's bytes at first, then also the picture and
// the planes once the header is read.
struct memory_budget {
	size_t used;
	size_t limit;
	bool refused;
};

constexpr size_t kBlockHeader = 16;

// The decoder's own CPU time for one picture. With what the rest of a
// load takes (drawing the icons, the process itself) a file stays within
// 2.5 s.
constexpr double kMaxDecodeSeconds = 1.8;

// What the header tells does not bound the decoder's time: libjxl 0.7
// does not say whether a frame is lossy (VarDCT, from 0.025 us a sample)
// or modular (lossless, up to 0.2 us), and the memory bound above already
// keeps the cheapest kind within the time (at most 54 M samples). So the
// time is bounded while decoding.
//
// libjxl's tasks are run one after the other in the calling thread: on
// its threads the same picture costs up to twice the CPU time (their
// start-up and synchronisation), for the wall-clock time alone. Between
// tasks the thread's CPU clock is read, and the decode stopped past its
// time.
struct work_budget {
	double deadline;
	bool exceeded;
};

double
ThreadSeconds()
{
	timespec now;
	if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
		return 0;
	return now.tv_sec + now.tv_nsec / 1e9;
}

JxlParallelRetCode
RunInThread(void* opaque, void* jxlOpaque, JxlParallelRunInit init,
	JxlParallelRunFunction function, uint32_t start, uint32_t end)
{
	work_budget* work = static_cast<work_budget*>(opaque);
	JxlParallelRetCode result = init(jxlOpaque, 1);
	if (result != 0)
		return result;
	for (uint32_t i = start; i < end; i++) {
		if (work->exceeded || ThreadSeconds() > work->deadline) {
			work->exceeded = true;
			return -1;
		}
		function(jxlOpaque, i, 0);
	}
	return 0;
}

void*
BudgetAlloc(void* opaque, size_t size)
{
	memory_budget* budget = static_cast<memory_budget*>(opaque);
	if (size > budget->limit - budget->used
		|| budget->limit - budget->used - size < kBlockHeader) {
		budget->refused = true;
		return NULL;
	}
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

// B_OK, or B_NOT_ALLOWED for a picture whose decode would not fit in what
// the load has left; the manager is given what
// remains after the file, the picture and the planes.
status_t
CheckBudgets(const JxlBasicInfo& info, uint32 width, uint32 height,
	size_t fileSize, memory_budget* budget)
{
	uint64 planes = ((uint64)info.num_color_channels
		+ info.num_extra_channels) * width * height * kPlaneBytesPerPixel;
	uint64 left;
	status_t status = CheckLoadMemory(fileSize, width, height,
		planes + budget->used, &left);
	if (status != B_OK)
		return status;
	budget->limit = (size_t)(left - planes);
	return B_OK;
}

// Coded colour as the description; the primaries and white points the
// format names by number are its own table's.
void
DescribeEncoding(const JxlColorEncoding& encoding, color_description* color)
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
				color->hasPrimaries = true;
				memcpy(color->red, encoding.primaries_red_xy, 2 * sizeof(double));
				memcpy(color->green, encoding.primaries_green_xy,
					2 * sizeof(double));
				memcpy(color->blue, encoding.primaries_blue_xy,
					2 * sizeof(double));
				break;
			default:
				primaries = kPrimaries[0];
				break;
		}
		if (primaries != NULL) {
			color->hasPrimaries = true;
			memcpy(color->red, primaries[0], 2 * sizeof(double));
			memcpy(color->green, primaries[1], 2 * sizeof(double));
			memcpy(color->blue, primaries[2], 2 * sizeof(double));
		}
		if (encoding.white_point == JXL_WHITE_POINT_CUSTOM)
			memcpy(color->white, encoding.white_point_xy, 2 * sizeof(double));
		else if (encoding.white_point == JXL_WHITE_POINT_E)
			color->white[0] = color->white[1] = 1.0 / 3;
		else if (encoding.white_point == JXL_WHITE_POINT_DCI) {
			color->white[0] = 0.314;
			color->white[1] = 0.351;
		}
	}
	color->hasTransfer = true;
	switch (encoding.transfer_function) {
		case JXL_TRANSFER_FUNCTION_LINEAR:
			color->transfer = kTransferLinear;
			break;
		case JXL_TRANSFER_FUNCTION_PQ:
			color->transfer = kTransferPQ;
			break;
		case JXL_TRANSFER_FUNCTION_HLG:
			color->transfer = kTransferHLG;
			break;
		case JXL_TRANSFER_FUNCTION_DCI:
			color->transfer = kTransferGamma;
			color->gamma = 2.6;
			break;
		case JXL_TRANSFER_FUNCTION_GAMMA:
			// The encoding's exponent, below 1.
			color->transfer = kTransferGamma;
			color->gamma = encoding.gamma > 0 ? 1 / encoding.gamma : 1;
			break;
		default:
			color->hasTransfer = false;
			break;
	}
}

// The colours of the pixels the decoder gives. A file coded in the
// format's own space (XYB, every lossy one from libjxl) is given as the
// sRGB asked for, by libjxl itself from its full precision; any other
// keeps its own colours, described by its ICC profile or coded colour.
void
ReadColor(const jxl_library& jxl, JxlDecoder* decoder,
	color_description* color)
{
	JxlColorEncoding encoding;
	if (jxl.JxlDecoderGetColorAsEncodedProfile(decoder, NULL,
			JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS) {
		DescribeEncoding(encoding, color);
		return;
	}
	size_t size = 0;
	if (jxl.JxlDecoderGetICCProfileSize(decoder, NULL,
			JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS)
		return;
	uint8* profile = color->KeepProfile(size);
	if (profile != NULL && jxl.JxlDecoderGetColorAsICCProfile(decoder,
			NULL, JXL_COLOR_PROFILE_TARGET_DATA, profile, size)
			!= JXL_DEC_SUCCESS)
		color->SetProfile(NULL, 0);
}

// Runs the decoder over the whole file up to the first frame's pixels.
status_t
RunDecoder(const jxl_library& jxl, JxlDecoder* decoder,
	memory_budget* budget, const uint8* data, size_t size, BBitmap** _picture,
	color_description* color)
{
	// A picture without alpha is decoded as R, G, B, which costs libjxl
	// less than writing an opaque A beside them.
	JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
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
			if (info.alpha_bits == 0)
				format.num_channels = 3;
			status = CheckBudgets(info, width, height, size, budget);
			if (status == B_OK)
				status = NewPicture(width, height, &picture);
			if (status != B_OK)
				break;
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
			ReadColor(jxl, decoder, color);
		} else if (event == JXL_DEC_FRAME) {
			// A frame's own layer may be larger than the picture: it is
			// asked of the budget as one beside the file.
			JxlFrameHeader frame;
			if (jxl.JxlDecoderGetFrameHeader(decoder, &frame)
					!= JXL_DEC_SUCCESS)
				break;
			status = CheckLoadMemory(size, frame.layer_info.xsize,
				frame.layer_info.ysize, 0);
			if (status != B_OK)
				break;
			status = B_BAD_DATA;
		} else if (event == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
			size_t needed;
			if (picture == NULL
				|| jxl.JxlDecoderImageOutBufferSize(decoder, &format,
					&needed) != JXL_DEC_SUCCESS
				|| needed != (size_t)picture->BitsLength() / 4
					* format.num_channels
				|| jxl.JxlDecoderSetImageOutBuffer(decoder, &format,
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
	// R, G, B, A as decoded (or R, G, B packed, for an opaque picture),
	// into the picture's B, G, R, A.
	picture_header header;
	header.order = format.num_channels == 3 ? kOrderPackedRGB : kOrderRGBA;
	FinishPicture(&picture, header);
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
	color_description* _color)
{
	const jxl_library* library = JXL();
	if (library == NULL)
		return B_UNSUPPORTED;
	if (size > kMaxLoadBytes) {
		NoteLimitHit(B_LOAD_MEMORY_LIMIT, size, kMaxLoadBytes);
		return B_NOT_ALLOWED;
	}
	const jxl_library& jxl = *library;
	// libjxl writes why it refused a file to standard error.
	QuietStandardError quiet;
	memory_budget budget = {0, (size_t)(kMaxLoadBytes - size), false};
	JxlMemoryManager manager = {&budget, BudgetAlloc, BudgetFree};
	JxlDecoder* decoder = jxl.JxlDecoderCreate(&manager);
	if (decoder == NULL) {
		if (!budget.refused)
			return B_NO_MEMORY;
		NoteLimitHit(B_DECODER_MEMORY_LIMIT, 0, budget.limit);
		return B_NOT_ALLOWED;
	}
	double start = ThreadSeconds();
	work_budget work = {start + kMaxDecodeSeconds, false};
	status_t status = B_NO_MEMORY;
	if (jxl.JxlDecoderSetParallelRunner(decoder, RunInThread, &work)
			== JXL_DEC_SUCCESS) {
		status = RunDecoder(jxl, decoder, &budget, data, size, _picture,
			_color);
	}
	jxl.JxlDecoderDestroy(decoder);
	// A decode stopped by either budget is over a limit, not damaged.
	if (status == B_BAD_DATA && work.exceeded) {
		NoteLimitHit(B_DECODE_TIME_LIMIT,
			(uint64)((ThreadSeconds() - start) * 1000),
			(uint64)(kMaxDecodeSeconds * 1000));
		status = B_NOT_ALLOWED;
	} else if (status == B_BAD_DATA && budget.refused) {
		NoteLimitHit(B_DECODER_MEMORY_LIMIT, 0, budget.limit);
		status = B_NOT_ALLOWED;
	}
	return status;
}

} // namespace BPrivate
