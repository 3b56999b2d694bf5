// Picture writers for the newer formats, for the tests and the bench.
#include "FormatWriters.h"


#include <algorithm>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Turns an in-memory picture into the bytes of an encoded file and returns them as a vector. HEIF,
// JPEG XL and JPEG 2000 go through libheif, libjxl and openjpeg, fed with interleaved or planar
// samples and drained through a callback or a growing buffer. ICO, PSD, SGI and the grouped WebP
// are laid out by hand with small helpers that append numbers in either byte order or single bits.
// Where a header states lengths or offsets, the rows or images are packed into a list first, so
// that their sizes are known when the header is written.
void
Put(bytes& out, uint32 value, int size, bool bigEndian)
{
	for (int i = 0; i < size; i++) {
		int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
		out.push_back((uint8)(value >> shift));
	}
}

// Overwrites bytes that are already in out, so out must hold at least offset + size of them; the
// indexing does not check.
void
PutAt(bytes& out, size_t offset, uint32 value, int size, bool bigEndian)
{
	for (int i = 0; i < size; i++) {
		int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
		out[offset + i] = (uint8)(value >> shift);
	}
}

// libheif's output callback. user is the vector given to heif_context_write, and appending lets
// the file arrive in several pieces.
heif_error
HEIFWrite(heif_context*, const void* data, size_t size, void* user)
{
	bytes* out = static_cast<bytes*>(user);
	const uint8* in = static_cast<const uint8*>(data);
	out->insert(out->end(), in, in + size);
	return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// One sample of channel c (0 R, 1 G, 2 B, 3 A) of a pixel.
uint8
Channel(const rgba& p, int c)
{
	// Whatever is not 0, 1 or 2 selects alpha, so callers keep c within 0 to 3.
	return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

// Samples in a plane's row, 8 or 16 bits (the byte repeated), big-endian.
void
PutSample(bytes& out, uint8 value, int bytesPerSample)
{
	// Repeating the byte multiplies it by 257, so 0 stays 0 and 255 becomes 65535; the two bytes
	// being equal, either byte order reads the same.
	out.push_back(value);
	if (bytesPerSample == 2)
		out.push_back(value);
}

// PackBits, in literal runs of up to 128 bytes and repeats of up to 128.
bytes
PackBits(const bytes& row)
{
	bytes out;
	size_t i = 0;
	while (i < row.size()) {
		size_t run = 1;
		while (i + run < row.size() && run < 128 && row[i + run] == row[i])
			run++;
		// A repeat costs two bytes, so a run of two gains nothing and is left to the literal
		// branch. The header is 257 - run: 254 for a run of 3, 129 for a run of 128.
		if (run >= 3) {
			out.push_back((uint8)(257 - run));
			out.push_back(row[i]);
			i += run;
			continue;
		}
		size_t start = i;
		size_t count = 0;
		// Collects literals up to the next three equal bytes. The test above has just ruled out
		// three at i, so the first pass takes at least one byte and count - 1 below cannot wrap.
		while (i < row.size() && count < 128) {
			if (i + 2 < row.size() && row[i] == row[i + 1]
				&& row[i] == row[i + 2])
				break;
			i++;
			count++;
		}
		// The row 5 5 5 7 8 becomes 254 5, then 1 7 8. Literal headers stay within 0 to 127 and
		// repeat headers within 129 to 254, so 128 does not occur.
		out.push_back((uint8)(count - 1));
		out.insert(out.end(), row.begin() + start, row.begin() + i);
	}
	return out;
}

// SGI's run-length packets over samples of 1 or 2 bytes, ending with 0.
bytes
PackSGI(const std::vector<uint8>& samples, int bytesPerSample)
{
	bytes out;
	auto put = [&](uint32 value) { PutSample(out, (uint8)value,
		bytesPerSample); };
	// With 2-byte samples the control is a 2-byte word as well, its count in the low byte, hence
	// the zero written first.
	auto control = [&](uint32 value) {
		if (bytesPerSample == 2)
			out.push_back(0);
		out.push_back((uint8)value);
	};
	size_t i = 0;
	while (i < samples.size()) {
		size_t run = 1;
		// Counts stop at 127 because the control's low seven bits hold them; the eighth bit tells
		// literals from repeats.
		while (i + run < samples.size() && run < 127
			&& samples[i + run] == samples[i])
			run++;
		if (run >= 2) {
			control(run);
			put(samples[i]);
			i += run;
			continue;
		}
		size_t start = i;
		// Stops before the next pair of equal samples, which the branch above packs better. As run
		// was 1 here, the first sample passes the test and the count is at least 1.
		while (i < samples.size() && i - start < 127
			&& !(i + 1 < samples.size() && samples[i] == samples[i + 1]))
			i++;
		// Bit 0x80 marks literals. The samples 9 9 4 5 give, at one byte each, 02 09 82 04 05 and
		// the closing 00.
		control(0x80 | (i - start));
		for (size_t j = start; j < i; j++)
			put(samples[j]);
	}
	control(0);
	return out;
}

} // namespace

// Goes through the upright picture in row order and looks up which stored pixel belongs at each
// place, so the result's pixels can simply be appended.
image
Upright(const image& stored, int orientation)
{
	// Orientations 5 to 8 swap the axes, so the upright width is the stored height.
	bool turned = orientation >= 5;
	image upright{turned ? stored.height : stored.width,
		turned ? stored.width : stored.height, {}};
	for (int32 y = 0; y < upright.height; y++) {
		for (int32 x = 0; x < upright.width; x++) {
			int32 sx = x, sy = y;
			switch (orientation) {
				case 2: sx = stored.width - 1 - x; break;
				case 3: sx = stored.width - 1 - x; sy = stored.height - 1 - y;
					break;
				case 4: sy = stored.height - 1 - y; break;
				case 5: sx = y; sy = x; break;
				// For a stored picture of 3 x 2 the upright one is 2 x 3, and its top left pixel
				// comes from stored (0, 1), the bottom left.
				case 6: sx = y; sy = stored.height - 1 - x; break;
				case 7: sx = stored.width - 1 - y; sy = stored.height - 1 - x;
					break;
				case 8: sx = stored.width - 1 - y; sy = x; break;
			}
			upright.pixels.push_back(stored.At(sx, sy));
		}
	}
	return upright;
}

bytes
Interleaved(const image& picture, sample_layout layout)
{
	bytes out;
	// Without an alpha channel in the layout the alpha is dropped, not blended: a transparent
	// pixel keeps its plain colour.
	for (const rgba& p : picture.pixels) {
		if (layout == kSamplesGray) {
			out.push_back(p.g);
			continue;
		}
		out.insert(out.end(), {p.r, p.g, p.b});
		if (layout == kSamplesRGBA)
			out.push_back(p.a);
	}
	return out;
}

heif_image*
NewHEIFFrame(const image& picture, bool alpha)
{
	heif_image* frame = NULL;
	heif_image_create(picture.width, picture.height, heif_colorspace_RGB,
		alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
		&frame);
	// The status of heif_image_create is not looked at; frame staying NULL is what tells of a
	// failure.
	CheckWriter(frame != NULL, "libheif makes no image");
	heif_image_add_plane(frame, heif_channel_interleaved, picture.width,
		picture.height, 8);
	int stride;
	uint8* plane = heif_image_get_plane(frame, heif_channel_interleaved,
		&stride);
	int channels = alpha ? 4 : 3;
	bytes pixels = Interleaved(picture, alpha ? kSamplesRGBA : kSamplesRGB);
	// libheif may pad its rows, so stride can be larger than width * channels and the rows are
	// copied one by one.
	for (int32 y = 0; y < picture.height; y++) {
		// The source rows are packed: at width 5 in RGB, row 2 starts at byte 2 * 5 * 3 = 30.
		memcpy(plane + y * stride, &pixels[(size_t)y * picture.width * channels],
			(size_t)picture.width * channels);
	}
	return frame;
}

// Runs one frame through a context of its own and collects the file in memory. The frame and the
// options stay the caller's, who releases them afterwards.
bytes
EncodeHEIF(heif_image* frame, heif_compression_format format,
	const heif_encoding_options* options)
{
	bytes out;
	heif_context* context = heif_context_alloc();
	heif_encoder* encoder = NULL;
	heif_error error = heif_context_get_encoder_for_format(context, format,
		&encoder);
	CheckWriter(error.code == heif_error_Ok, error.message);
	heif_encoder_set_lossless(encoder, 1);
	// Full chroma belongs with the lossless setting: with 4:2:0, neighbouring pixels would share
	// their colour and the samples would not come back as given.
	heif_encoder_set_parameter_string(encoder, "chroma", "444");
	// libheif's x265 encoder keeps a few blocks it never frees; they are
	// the encoder's, not the reader's under test.
#if defined(__SANITIZE_ADDRESS__)
	__lsan_disable();
#endif
	error = heif_context_encode_image(context, frame, encoder, options, NULL);
#if defined(__SANITIZE_ADDRESS__)
	// Leak tracking comes back right after the encode call, so allocations made elsewhere are
	// still checked. The disable and enable calls must stay paired.
	__lsan_enable();
#endif
	CheckWriter(error.code == heif_error_Ok, error.message);
	// The 1 is the version of the writer structure. The address of out is passed along as the user
	// pointer that HEIFWrite appends to.
	heif_writer writer = {1, HEIFWrite};
	heif_context_write(context, &writer, &out);
	heif_encoder_release(encoder);
	heif_context_free(context);
	return out;
}

bytes
WriteHEIF(const image& picture, const char* codec, int orientation,
	bool alpha)
{
	heif_image* frame = NewHEIFFrame(picture, alpha);
	heif_encoding_options* options = heif_encoding_options_alloc();
	// The pixels go in as they are; the turn is recorded through the options alone.
	options->image_orientation = (heif_orientation)orientation;
	// Every codec name other than "av1" selects HEVC.
	bytes out = EncodeHEIF(frame, strcmp(codec, "av1") == 0
		? heif_compression_AV1 : heif_compression_HEVC, options);
	heif_encoding_options_free(options);
	heif_image_release(frame);
	return out;
}

bytes
WriteHEIFWithThumbnail(const image& picture, const image& thumbnail,
	int thumbnailSide, const char* codec, int orientation,
	int thumbnailOrientation)
{
	// The encoder setup of EncodeHEIF is repeated here because both images have to land in the
	// same context.
	heif_context* context = heif_context_alloc();
	heif_encoder* encoder = NULL;
	heif_error error = heif_context_get_encoder_for_format(context,
		strcmp(codec, "av1") == 0 ? heif_compression_AV1
			: heif_compression_HEVC, &encoder);
	CheckWriter(error.code == heif_error_Ok, error.message);
	heif_encoder_set_lossless(encoder, 1);
	heif_encoder_set_parameter_string(encoder, "chroma", "444");
	heif_image_handle* handles[2] = {NULL, NULL};
	const image* frames[2] = {&picture, &thumbnail};
	int orientations[2] = {orientation, thumbnailOrientation};
	// The primary image must come first: its handle, handles[0], is what the second round attaches
	// the thumbnail to.
	for (int i = 0; i < 2; i++) {
		heif_image* frame = NewHEIFFrame(*frames[i], false);
		heif_encoding_options* options = heif_encoding_options_alloc();
		options->image_orientation = (heif_orientation)orientations[i];
#if defined(__SANITIZE_ADDRESS__)
		__lsan_disable();
#endif
		// libheif scales the thumbnail itself, as heif-enc has it do; a
		// thumbnail of other proportions is one of a picture stretched.
		error = i == 0 ? heif_context_encode_image(context, frame, encoder,
				options, &handles[i])
			: heif_context_encode_thumbnail(context, frame, handles[0],
				encoder, options, thumbnailSide,
				&handles[i]);
#if defined(__SANITIZE_ADDRESS__)
		__lsan_enable();
#endif
		CheckWriter(error.code == heif_error_Ok, error.message);
		heif_encoding_options_free(options);
		heif_image_release(frame);
	}
	bytes out;
	heif_writer writer = {1, HEIFWrite};
	heif_context_write(context, &writer, &out);
	// Both handles belong to this function and are released once the file has been written.
	heif_image_handle_release(handles[0]);
	heif_image_handle_release(handles[1]);
	heif_encoder_release(encoder);
	heif_context_free(context);
	return out;
}

bytes
WriteJPEGXL(const image& picture, bool lossless, bool alpha,
	int orientation, bool animated, const bytes* profile, int effort)
{
	JxlEncoder* encoder = JxlEncoderCreate(NULL);
	JxlBasicInfo info;
	JxlEncoderInitBasicInfo(&info);
	info.xsize = picture.width;
	info.ysize = picture.height;
	info.bits_per_sample = 8;
	info.num_color_channels = 3;
	// JPEG XL counts alpha as an extra channel beside the three colour channels, so it is
	// announced here and by alpha_bits, not by num_color_channels.
	info.num_extra_channels = alpha ? 1 : 0;
	info.alpha_bits = alpha ? 8 : 0;
	// libjxl asks for the original profile in lossless coding; without it the samples would be
	// converted to its internal colour space, which loses exactness.
	info.uses_original_profile = lossless;
	info.orientation = (JxlOrientation)orientation;
	if (animated) {
		info.have_animation = JXL_TRUE;
		// Ten ticks a second, so the duration of 1 given to the frames below is a tenth of a
		// second.
		info.animation.tps_numerator = 10;
		info.animation.tps_denominator = 1;
	}
	// The basic info has to be accepted before the colours and the frames are given.
	CheckWriter(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS,
		"JxlEncoderSetBasicInfo failed");
	JxlColorEncoding sRGB;
	JxlColorEncodingSetToSRGB(&sRGB, JXL_FALSE);
	// The colours are described either by the ICC profile or by the sRGB encoding, not by both.
	if (profile != NULL) {
		CheckWriter(JxlEncoderSetICCProfile(encoder, profile->data(),
			profile->size()) == JXL_ENC_SUCCESS, "JxlEncoderSetICCProfile");
	} else
		JxlEncoderSetColorEncoding(encoder, &sRGB);
	JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder,
		NULL);
	JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
		effort);
	// Distance 0 would be lossless and larger distances lose more; 1.0 is the setting for loss
	// that is hard to see.
	if (lossless)
		JxlEncoderSetFrameLossless(settings, JXL_TRUE);
	else
		JxlEncoderSetFrameDistance(settings, 1.0f);
	// The channel count must match the layout passed to Interleaved. Alignment 0 means packed
	// rows, and for single bytes the endianness has no effect.
	JxlPixelFormat format = {alpha ? 4u : 3u, JXL_TYPE_UINT8,
		JXL_NATIVE_ENDIAN, 0};
	bytes pixels = Interleaved(picture, alpha ? kSamplesRGBA : kSamplesRGB);
	// Copied from the picture to get the same size, then painted over, so both frames have equally
	// long sample buffers.
	image black = picture;
	for (rgba& p : black.pixels)
		p = {0, 0, 0, 255};
	bytes blackPixels = Interleaved(black, alpha ? kSamplesRGBA : kSamplesRGB);
	for (int i = 0; i < (animated ? 2 : 1); i++) {
		// The header applies to the frame added next, so it is set anew before each one.
		if (animated) {
			JxlFrameHeader header;
			JxlEncoderInitFrameHeader(&header);
			header.duration = 1;
			JxlEncoderSetFrameHeader(settings, &header);
		}
		const bytes& frame = i == 0 ? pixels : blackPixels;
		CheckWriter(JxlEncoderAddImageFrame(settings, &format, frame.data(),
			frame.size()) == JXL_ENC_SUCCESS, "JxlEncoderAddImageFrame failed");
	}
	// Tells the encoder that no more frames follow; without it the output could not be brought to
	// its end.
	JxlEncoderCloseInput(encoder);
	bytes out(4096);
	uint8* next = out.data();
	size_t left = out.size();
	JxlEncoderStatus status;
	// The encoder advances next and lowers left as it writes. Each time it runs out of room the
	// buffer doubles and the loop carries on.
	while ((status = JxlEncoderProcessOutput(encoder, &next, &left))
		== JXL_ENC_NEED_MORE_OUTPUT) {
		// Resizing can move the buffer, so the position is kept as an offset and next rebuilt from
		// it. With all 4096 bytes used, the buffer grows to 8192 and left becomes 4096.
		size_t used = next - out.data();
		out.resize(out.size() * 2);
		next = out.data() + used;
		left = out.size() - used;
	}
	CheckWriter(status == JXL_ENC_SUCCESS, "the JPEG XL encoder failed");
	// Cuts off the unused tail, since the buffer grows by doubling and not to the exact size.
	out.resize(next - out.data());
	JxlEncoderDestroy(encoder);
	return out;
}

namespace {

// The JP2 writer goes back to fill in box lengths.
struct output_stream {
	bytes data;
	// Where the next write goes. After a seek back it lies before the end of data, and the bytes
	// behind it are kept.
	size_t position;
};

// Overwrites from position and grows data only when the write passes its end: with 100 bytes held,
// 4 bytes written at position 20 leave the size at 100 and the position at 24.
OPJ_SIZE_T
OPJWrite(void* buffer, OPJ_SIZE_T count, void* user)
{
	output_stream* out = static_cast<output_stream*>(user);
	if (out->data.size() < out->position + count)
		out->data.resize(out->position + count);
	memcpy(out->data.data() + out->position, buffer, count);
	out->position += count;
	return count;
}

// Moves relative to the current position. Going past the end fills the gap with zeros, so data
// reaches at least to position.
OPJ_OFF_T
OPJSkip(OPJ_OFF_T count, void* user)
{
	output_stream* out = static_cast<output_stream*>(user);
	out->position += count;
	if (out->data.size() < out->position)
		out->data.resize(out->position);
	return count;
}

// Here the offset is absolute, counted from the start of the data, unlike the skip above.
OPJ_BOOL
OPJSeek(OPJ_OFF_T offset, void* user)
{
	output_stream* out = static_cast<output_stream*>(user);
	out->position = offset;
	if (out->data.size() < out->position)
		out->data.resize(out->position);
	return OPJ_TRUE;
}

} // namespace

bytes
WriteJPEG2000(const image& picture, int components, bool jp2)
{
	// The plain case: three resolution levels, one layer and thus lossless, a single tile and no
	// offset.
	return WriteJPEG2000(picture, components, jp2, {3, 1, 0, 0, 0});
}

bytes
WriteJPEG2000(const image& picture, int components, bool jp2,
	const jpeg2000_settings& coding)
{
	// Room for four components, the most a caller may ask for.
	opj_image_cmptparm_t parameters[4];
	memset(parameters, 0, sizeof(parameters));
	for (int c = 0; c < components; c++) {
		parameters[c].dx = parameters[c].dy = 1;
		parameters[c].w = picture.width;
		parameters[c].h = picture.height;
		parameters[c].prec = 8;
		parameters[c].x0 = coding.left;
		parameters[c].y0 = coding.top;
	}
	opj_image_t* encoded = opj_image_create(components, parameters,
		components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
	// The image's edges are positions on the reference grid, not sizes: with left 5 and a width of
	// 100, x0 is 5 and x1 is 105.
	encoded->x0 = coding.left;
	encoded->y0 = coding.top;
	encoded->x1 = coding.left + picture.width;
	encoded->y1 = coding.top + picture.height;
	// Marks the fourth component as opacity; otherwise it would be just another component without
	// a meaning.
	if (components == 4)
		encoded->comps[3].alpha = 1;
	for (int c = 0; c < components; c++) {
		for (size_t i = 0; i < picture.pixels.size(); i++)
			encoded->comps[c].data[i] = Channel(picture.pixels[i],
				components == 1 ? 1 : c);
	}
	opj_cparameters_t settings;
	opj_set_default_encoder_parameters(&settings);
	settings.tcp_numlayers = coding.layers;
	// The rates are compression ratios that fall from layer to layer, with 0 for no loss. Three
	// layers get 40, 20 and 0; a single layer gets 0 at once.
	for (int i = 0; i < coding.layers; i++)
		settings.tcp_rates[i] = i + 1 < coding.layers ? 40.0f / (i + 1) : 0;
	// Has openjpeg divide the data among the layers by the ratios in tcp_rates.
	settings.cp_disto_alloc = 1;
	settings.numresolution = coding.resolutions;
	if (coding.tileSide > 0) {
		settings.tile_size_on = OPJ_TRUE;
		// The tile grid starts at 0 even when the image does not: with tiles of 64 and left at 10,
		// the first column of tiles holds 54 samples across.
		settings.cp_tx0 = settings.cp_ty0 = 0;
		settings.cp_tdx = settings.cp_tdy = coding.tileSide;
	}
	settings.image_offset_x0 = coding.left;
	settings.image_offset_y0 = coding.top;
	// The colour transform mixes the first three components, so it needs at least three; a fourth
	// is left out of it.
	settings.tcp_mct = components >= 3 ? 1 : 0;
	opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2
		: OPJ_CODEC_J2K);
	output_stream out = {{}, 0};
	opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE,
		OPJ_FALSE);
	// No function to free the user data is given, as out is a local that must outlive the stream.
	opj_stream_set_user_data(stream, &out, NULL);
	opj_stream_set_write_function(stream, OPJWrite);
	opj_stream_set_skip_function(stream, OPJSkip);
	opj_stream_set_seek_function(stream, OPJSeek);
	// The steps depend on each other in this order, and the chain stops at the first that fails.
	bool done = opj_setup_encoder(codec, &settings, encoded)
		&& opj_start_compress(codec, encoded, stream)
		&& opj_encode(codec, stream) && opj_end_compress(codec, stream);
	CheckWriter(done, "the JPEG 2000 encoder failed");
	opj_stream_destroy(stream);
	opj_destroy_codec(codec);
	opj_image_destroy(encoded);
	return out.data;
}

namespace {

// A BMP without file header, its height doubled, its rows and then its
// AND mask bottom up.
bytes
IconBMP(const image& picture, int bits)
{
	// The palette, in order of first appearance. Alpha is set to 255 before comparing, so pixels
	// that differ in alpha alone share an entry. Indices are one byte, so the picture may have at
	// most 256 colours.
	std::vector<rgba> colors;
	if (bits == 8) {
		for (rgba p : picture.pixels) {
			p.a = 255;
			if (std::find(colors.begin(), colors.end(), p) == colors.end())
				colors.push_back(p);
		}
	}
	bytes out;
	Put(out, 40, 4, false);
	Put(out, picture.width, 4, false);
	Put(out, picture.height * 2, 4, false);
	Put(out, 1, 2, false);
	Put(out, bits, 2, false);
	Put(out, 0, 4, false);
	Put(out, 0, 4, false);
	Put(out, 0, 4, false);
	Put(out, 0, 4, false);
	Put(out, colors.size(), 4, false);
	Put(out, 0, 4, false);
	for (const rgba& c : colors)
		out.insert(out.end(), {c.b, c.g, c.r, 0});
	for (int32 y = picture.height - 1; y >= 0; y--) {
		size_t start = out.size();
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			if (bits == 8) {
				rgba opaque = p;
				opaque.a = 255;
				// The search succeeds for every pixel, because the palette was gathered from the
				// same pixels with the same opaque alpha.
				out.push_back((uint8)(std::find(colors.begin(), colors.end(),
					opaque) - colors.begin()));
			} else {
				out.insert(out.end(), {p.b, p.g, p.r});
				if (bits == 32)
					out.push_back(p.a);
			}
		}
		// Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get
		// one more.
		while ((out.size() - start) % 4 != 0)
			out.push_back(0);
	}
	for (int32 y = picture.height - 1; y >= 0; y--) {
		// One bit a pixel, rounded up to 32 bits: a width of 33 takes 8 bytes.
		bytes row((picture.width + 31) / 32 * 4, 0);
		for (int32 x = 0; x < picture.width; x++) {
			// At 32 bits the mask stays zero, as the pixels carry their own alpha. A set bit means
			// transparent, the leftmost pixel in the highest bit: x = 10 sets 0x20 in byte 1.
			if (bits != 32 && picture.At(x, y).a < 128)
				row[x / 8] |= 0x80 >> (x % 8);
		}
		out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}

} // namespace

bytes
WriteICO(const std::vector<icon_entry>& entries, int type)
{
	bytes out;
	Put(out, 0, 2, false);
	Put(out, type, 2, false);
	Put(out, entries.size(), 2, false);
	// The images are encoded before the directory is written, since its entries state their sizes
	// and offsets.
	std::vector<bytes> images;
	for (const icon_entry& entry : entries) {
		images.push_back(entry.bits == 0
			? WritePNG(entry.picture, PNG_COLOR_TYPE_RGBA, 8, false)
			: IconBMP(entry.picture, entry.bits));
	}
	// The data starts after the 6-byte header and 16 bytes for each entry, so at 38 for two
	// entries.
	uint32 offset = 6 + 16 * entries.size();
	for (size_t i = 0; i < entries.size(); i++) {
		const image& picture = entries[i].picture;
		// The field is one byte: a side of 256 wraps to 0, which is how the format writes 256.
		out.push_back((uint8)picture.width);
		out.push_back((uint8)picture.height);
		out.push_back(0);
		out.push_back(0);
		// Planes and bits for an icon, the hot spot for a cursor.
		Put(out, type == 1 ? 1 : 0, 2, false);
		// An entry held as a PNG has bits 0 here and is announced as 32, matching its RGBA
		// samples.
		Put(out, type == 1 ? (entries[i].bits == 0 ? 32 : entries[i].bits)
			: 0, 2, false);
		Put(out, images[i].size(), 4, false);
		Put(out, offset, 4, false);
		offset += images[i].size();
	}
	for (const bytes& data : images)
		out.insert(out.end(), data.begin(), data.end());
	return out;
}

bytes
WritePSD(const image& picture, psd_mode mode, int depth, bool rle,
	bool alpha, bool selection)
{
	int colors = mode == kPSDGray ? 1 : mode == kPSDRGB ? 3 : 4;
	int channels = colors + (alpha ? 1 : 0);
	int bytesPerSample = depth / 8;
	bytes out = {'8', 'B', 'P', 'S'};
	Put(out, 1, 2, true);
	out.insert(out.end(), 6, 0);
	Put(out, channels, 2, true);
	Put(out, picture.height, 4, true);
	Put(out, picture.width, 4, true);
	Put(out, depth, 2, true);
	Put(out, mode, 2, true);
	Put(out, 0, 4, true);                     // colour mode data
	Put(out, 4, 4, true);                     // image resources, one unused
	out.insert(out.end(), {0, 0, 0, 0});
	// With an empty layer section nothing marks the extra channel as transparency, which is what
	// makes it a mere selection.
	if (!alpha || selection)
		Put(out, 0, 4, true);                 // no layers
	else if (depth == 8) {
		// The section's 10 bytes are the layer info length (4), the layer count (2) and the empty
		// global mask length (4).
		Put(out, 10, 4, true);
		Put(out, 2, 4, true);
		Put(out, 0xFFFF, 2, true);            // -1 layers
		Put(out, 0, 4, true);
	} else {
		// The 22 bytes are two empty lengths (4 + 4), the signature and key (8), the block's
		// length (4) and the layer count (2).
		Put(out, 22, 4, true);
		Put(out, 0, 4, true);
		Put(out, 0, 4, true);
		out.insert(out.end(), {'8', 'B', 'I', 'M', 'L', 'r', '1', '6'});
		Put(out, 2, 4, true);
		Put(out, 0xFFFF, 2, true);
	}
	Put(out, rle ? 1 : 0, 2, true);
	std::vector<bytes> rows;
	// The samples are stored plane by plane: all rows of one channel, then those of the next.
	for (int c = 0; c < channels; c++) {
		for (int32 y = 0; y < picture.height; y++) {
			bytes row;
			for (int32 x = 0; x < picture.width; x++) {
				rgba p = picture.At(x, y);
				// The alpha test has to come first: in RGB with alpha, c is 3 for the alpha, while
				// in CMYK 3 is the black plane. There 255 stands for no ink.
				uint8 value = c == colors ? p.a : mode == kPSDGray ? p.g
					: c == 3 ? 255 : Channel(p, c);
				PutSample(row, value, bytesPerSample);
			}
			rows.push_back(rle ? PackBits(row) : row);
		}
	}
	// The lengths of all packed rows, across all channels, come before the data, two bytes each,
	// so a packed row must stay below 65536 bytes.
	if (rle) {
		for (const bytes& row : rows)
			Put(out, row.size(), 2, true);
	}
	for (const bytes& row : rows)
		out.insert(out.end(), row.begin(), row.end());
	return out;
}

bytes
WriteSGI(const image& picture, int channels, int bytesPerSample, bool rle)
{
	// The header has a fixed size of 512 bytes; the fields not set below remain zero.
	bytes out(512, 0);
	PutAt(out, 0, 474, 2, true);
	out[2] = rle ? 1 : 0;
	out[3] = (uint8)bytesPerSample;
	// The number of dimensions: 2 for a single plane, 3 once there are several channels.
	PutAt(out, 4, channels == 1 ? 2 : 3, 2, true);
	PutAt(out, 6, picture.width, 2, true);
	PutAt(out, 8, picture.height, 2, true);
	PutAt(out, 10, channels, 2, true);
	PutAt(out, 16, bytesPerSample == 2 ? 65535 : 255, 4, true);
	std::vector<bytes> rows;
	for (int c = 0; c < channels; c++) {
		// SGI rows run from the bottom of the picture to the top.
		for (int32 y = picture.height - 1; y >= 0; y--) {
			std::vector<uint8> samples;
			for (int32 x = 0; x < picture.width; x++) {
				rgba p = picture.At(x, y);
				// With one or two channels the first is gray, taken from green, and the second is
				// alpha; otherwise c counts R, G, B, A directly.
				int channel = channels <= 2 ? (c == 0 ? 1 : 3)
					: c;
				samples.push_back(Channel(p, channel));
			}
			if (rle)
				rows.push_back(PackSGI(samples, bytesPerSample));
			else {
				bytes row;
				for (uint8 s : samples)
					PutSample(row, s, bytesPerSample);
				rows.push_back(row);
			}
		}
	}
	if (rle) {
		// Two tables stand before the data, all offsets and then all lengths, 4 bytes each for
		// every row. Ten picture rows in two channels make 20 rows, so the data starts at 512 +
		// 160 = 672.
		uint32 offset = 512 + rows.size() * 8;
		for (const bytes& row : rows) {
			Put(out, offset, 4, true);
			offset += row.size();
		}
		for (const bytes& row : rows)
			Put(out, row.size(), 4, true);
	}
	for (const bytes& row : rows)
		out.insert(out.end(), row.begin(), row.end());
	return out;
}

namespace {

// Bits as a lossless WebP holds them: each value's lowest bit first.
class lossless_bits {
public:
	void Put(uint32 value, int count)
	{
		for (int i = 0; i < count; i++) {
			// fUsed is 0 both at the start and when the last byte is full, and in either case a
			// new byte is opened. Putting 1 in one bit and then 2 in two bits gives the byte 5.
			if (fUsed == 0)
				fBytes.push_back(0);
			fBytes.back() |= (uint8)(((value >> i) & 1) << fUsed);
			fUsed = (fUsed + 1) % 8;
		}
	}

	// A prefix code's codeword, its first bit the code's highest.
	void PutCode(uint32 code, int length)
	{
		// Put sends the lowest bit first, so the code is handed over bit by bit from its top: code
		// 2 of length 2 goes out as 1, then 0.
		for (int i = length - 1; i >= 0; i--)
			Put(code >> i, 1);
	}

	// A simple code of one symbol, which then takes no bits.
	void PutSimpleCode(uint32 symbol)
	{
		// The first bit says the code is simple, the second that it has one symbol. The next tells
		// whether the symbol takes 1 bit or 8, so symbol must be below 256.
		Put(1, 1);
		Put(0, 1);
		if (symbol < 2) {
			Put(0, 1);
			Put(symbol, 1);
		} else {
			Put(1, 1);
			Put(symbol, 8);
		}
	}

	// A normal code of alphabet symbols in which the first lengthCount
	// have 8 bits and the others none; repeatPastEnd ends it with a run of
	// zero lengths longer than what is left.
	void PutEightBitCode(uint32 alphabet, uint32 lengthCount,
		bool repeatPastEnd)
	{
		Put(0, 1);
		// The code-length code: 0 and 8 of one bit each, or with a run of
		// zeros (18) 0, 8 and 18 of 1, 2 and 2 bits. Its lengths are
		// stored in the order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8.
		Put(12 - 4, 4);
		// Read in the stored order just given, index 1 is the entry for 18, index 2 that for 0 and
		// index 11 that for 8.
		const uint32 plain[12] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
		const uint32 runs[12] = {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2};
		for (uint32 length : repeatPastEnd ? runs : plain)
			Put(length, 3);
		Put(0, 1);      // every symbol's length follows
		// Canonical: 0 is '0'; with runs, 8 is '10' and 18 '11'.
		for (uint32 i = 0; i < lengthCount; i++)
			PutCode(repeatPastEnd ? 2 : 1, repeatPastEnd ? 2 : 1);
		if (repeatPastEnd) {
			PutCode(3, 2);
			// Symbol 18 stands for 11 to 138 zeros, the count less 11 in 7 bits, so this is the
			// longest run. After 256 lengths of 280 only 24 are left, and the run goes past them.
			Put(138 - 11, 7);
		} else {
			for (uint32 i = lengthCount; i < alphabet; i++)
				PutCode(0, 1);
		}
	}

	// Counts a partly filled last byte as a whole one.
	size_t Size() const { return fBytes.size(); }
	const bytes& Bytes() const { return fBytes; }

private:
	bytes fBytes;
	int fUsed = 0;
};

} // namespace

bytes
WriteGroupedWebP(const grouped_webp& layout, size_t* _entropyStart,
	size_t* _entropyEnd)
{
	lossless_bits bits;
	bits.Put(0x2F, 8);
	// Sides are stored less one in 14 bits, so they must lie within 1 to 16384.
	bits.Put(layout.width - 1, 14);
	bits.Put(layout.height - 1, 14);
	bits.Put(0, 1);             // no alpha
	bits.Put(0, 3);             // version 0
	bits.Put(0, 1);             // no transform
	bits.Put(layout.cacheBits > 0 ? 1 : 0, 1);
	if (layout.cacheBits > 0)
		bits.Put(layout.cacheBits, 4);
	bits.Put(1, 1);             // a meta prefix image
	bits.Put(0, 3);             // of 4 x 4 blocks
	// Blocks at the right and bottom edges may be partial, so both counts round up: 10 x 5 pixels
	// make 3 * 2 = 6 blocks.
	uint32 blocks = ((layout.width + 3) / 4) * ((layout.height + 3) / 4);
	// The meta prefix image's own codes: green (of 280 symbols) and, once
	// groups need it, red as 8-bit codes; the rest one symbol.
	bool highRed = layout.groups > 256;
	bits.Put(0, 1);             // no colour cache
	// 256 codewords of 8 bits fill the code exactly; 257 are one too many, and 255 leave one
	// codeword without a symbol.
	uint32 greenLengths = layout.damage == kGroupedOversubscribed ? 257
		: layout.damage == kGroupedIncomplete ? 255 : 256;
	bits.PutEightBitCode(280, greenLengths,
		layout.damage == kGroupedRepeatPastEnd);
	if (highRed)
		bits.PutEightBitCode(256, 256, false);
	else
		bits.PutSimpleCode(0);
	bits.PutSimpleCode(0);
	bits.PutSimpleCode(0);
	bits.PutSimpleCode(0);
	// 20 bytes come before the bits in the file: RIFF, its size, WEBP, VP8L and the chunk's size,
	// 4 bytes each.
	if (_entropyStart != NULL)
		*_entropyStart = 20 + bits.Size();
	for (uint32 i = 0; i < blocks; i++) {
		// The highest number present tells a reader how many groups follow. With i % groups, there
		// must be at least as many blocks as groups for that number to appear.
		uint32 group = layout.highestOnly
			? (i + 1 == blocks ? layout.groups - 1 : 0) : i % layout.groups;
		// In the intact code all 256 lengths are 8, so a symbol's codeword is its own value. Group
		// 300 is written as green 44 and red 1.
		bits.PutCode(group & 0xFF, 8);
		if (highRed)
			bits.PutCode(group >> 8, 8);
	}
	if (_entropyEnd != NULL)
		*_entropyEnd = 20 + bits.Size();
	// Each group has five codes, in the order green, red, blue, alpha and distance. The red symbol
	// must fit 8 bits, so groups may be at most 65536.
	for (uint32 group = 0; group < layout.groups; group++) {
		bits.PutSimpleCode(group & 0xFF);
		bits.PutSimpleCode(group >> 8);
		bits.PutSimpleCode(0);
		bits.PutSimpleCode(255);
		bits.PutSimpleCode(0);
	}

	bytes out = {'R', 'I', 'F', 'F'};
	size_t payload = bits.Size();
	// The RIFF size counts WEBP, the chunk's header, the payload and its padding: 4 + 8 + 101 + 1
	// = 114 for a payload of 101 bytes. The chunk's own size leaves the padding out.
	Put(out, (uint32)(4 + 8 + payload + payload % 2), 4, false);
	out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
	Put(out, (uint32)payload, 4, false);
	out.insert(out.end(), bits.Bytes().begin(), bits.Bytes().end());
	if (payload % 2 != 0)
		out.push_back(0);
	return out;
}
