// The entry functions of the fuzz targets. Each takes any bytes; a fault
// shows as a sanitizer report, a crash or a failed abort() check here.
#include "FuzzTargets.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Kits.h"
#include "LosslessWebP.h"
#include "Picture.h"
#include "PictureFile.h"
#include "ResourceBlock.h"
#include "ResourceDefinition.h"

namespace {

constexpr float kMaxDrawnPixels = 16.0f * 1024 * 1024;

// Draws the picture into an icon of the given side, keeping its
// proportions, the way the add-on does.
void
DrawIntoIcon(BBitmap* picture, int32 side)
{
	BRect bounds = picture->Bounds();
	float width = bounds.Width() + 1;
	float height = bounds.Height() + 1;
	float last = (float)(side - 1);
	float scale = last / (width > height ? width : height);
	BRect frame(0, 0, last, last);
	BView* view = new BView(frame, "off-view", B_FOLLOW_NONE, B_WILL_DRAW);
	BBitmap* icon = new BBitmap(frame, B_CMAP8, true, true);
	if (view != NULL && icon != NULL && icon->IsValid()) {
		icon->Lock();
		icon->AddChild(view);
		view->DrawBitmapAsync(picture, BRect(0, 0, (float)(int32)(width * scale),
			(float)(int32)(height * scale)));
		view->Sync();
		icon->RemoveChild(view);
		icon->Unlock();
	}
	delete view;
	delete icon;
}

// A picture as read must be whole and valid; it is drawn as both icons
// when drawing it stays quick.
void
CheckAndDraw(status_t status, BBitmap* picture)
{
	// A refused picture is never handed over.
	if ((status == B_OK) != (picture != NULL))
		abort();
	if (picture == NULL)
		return;
	if (!picture->IsValid() || picture->ColorSpace() != B_RGBA32)
		abort();
	// A few bytes can make a legitimately huge picture (an animation's
	// canvas); drawing one takes tens of seconds under the sanitizers, and
	// its path is the same as a smaller one's, so only those are drawn.
	BRect bounds = picture->Bounds();
	if ((bounds.Width() + 1) * (bounds.Height() + 1) <= kMaxDrawnPixels) {
		DrawIntoIcon(picture, 32);
		DrawIntoIcon(picture, 16);
	}
}

} // namespace

int
FuzzPicture(const uint8_t* data, size_t size)
{
	BBitmap* picture = NULL;
	status_t status = BPrivate::LoadPictureBytes(data, size, &picture);
	CheckAndDraw(status, picture);
	delete picture;

	// Read from a file, a picture may be decoded reduced (and its pixels
	// whole when asked for) or streamed: the same bytes, from a file in
	// memory.
	int fd = memfd_create("picture", 0);
	if (fd < 0)
		return 0;
	if (write(fd, data, size) == (ssize_t)size) {
		char path[64];
		snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
		picture = NULL;
		status = BPrivate::LoadPictureFile(path, &picture);
		CheckAndDraw(status, picture);
		if (picture != NULL) {
			BRect bounds = picture->Bounds();
			if ((bounds.Width() + 1) * (bounds.Height() + 1) <= kMaxDrawnPixels)
				picture->Bits();
		}
		delete picture;
	}
	close(fd);
	return 0;
}

int
FuzzLosslessWebP(const uint8_t* data, size_t size)
{
	if (size < 5)
		return 0;
	uint32 header = (uint32)data[1] | (uint32)data[2] << 8
		| (uint32)data[3] << 16 | (uint32)data[4] << 24;
	uint32 width = (header & 0x3FFF) + 1;
	uint32 height = ((header >> 14) & 0x3FFF) + 1;
	// The reader sees no larger picture.
	if ((uint64)width * height > BPrivate::kMaxPicturePixels)
		return 0;
	for (bool withHeader : {true, false}) {
		BPrivate::lossless_stream_info info;
		status_t status = withHeader
			? BPrivate::ReadLosslessStream(data, size, true, width, height,
				&info)
			: BPrivate::ReadLosslessStream(data + 5, size - 5, false, width,
				height, &info);
		if (status != B_OK && status != B_BAD_DATA && status != B_NO_MEMORY)
			abort();
		if (status == B_OK && (info.usedGroups == 0
				|| info.usedGroups > info.groups || info.groups > 65536
				|| info.cacheBits > 11 || info.width == 0
				|| info.width > width || info.height != height
				|| info.decoderBytes <= info.subImageBytes)) {
			abort();
		}
	}
	return 0;
}

int
FuzzMessage(const uint8_t* data, size_t size)
{
	BMessage message;
	if (message.Unflatten(reinterpret_cast<const char*>(data),
			(ssize_t)size) != B_OK) {
		return 0;
	}
	ssize_t flatSize = message.FlattenedSize();
	if (flatSize <= 0)
		abort();
	std::vector<char> flat((size_t)flatSize);
	if (message.Flatten(flat.data(), flatSize) != B_OK)
		abort();
	BMessage copy;
	if (copy.Unflatten(flat.data(), flatSize) != B_OK)
		abort();
	if (copy.what != message.what
		|| copy.CountNames(B_ANY_TYPE) != message.CountNames(B_ANY_TYPE)
		|| copy.FlattenedSize() != flatSize) {
		abort();
	}
	std::vector<char> again((size_t)flatSize);
	if (copy.Flatten(again.data(), flatSize) != B_OK
		|| memcmp(flat.data(), again.data(), (size_t)flatSize) != 0) {
		abort();
	}
	return 0;
}

int
FuzzResourceBlock(const uint8_t* data, size_t size)
{
	std::vector<Resource> resources;
	ResourceBlockInfo info;
	std::string error;
	if (!ParseResourceBlock(data, size, &resources, &info, &error))
		return 0;
	if (resources.size() > kMaxResourceCount || info.blockSize > size)
		abort();
	for (const Resource& resource : resources)
		TypeCodeString(resource.type);
	return 0;
}

int
FuzzResourceDefinition(const uint8_t* data, size_t size)
{
	if (size > kMaxDefinitionSize)
		return 0;
	std::string text(reinterpret_cast<const char*>(data), size);
	std::vector<Resource> resources;
	std::string error;
	if (!CompileResourceDefinition(text, &resources, &error))
		return 0;
	// What compiles lays out as a block that reads back.
	std::vector<uint8_t> block;
	if (!BuildResourceBlock(resources, &block, &error))
		return 0;
	std::vector<Resource> read;
	ResourceBlockInfo info;
	if (!ParseResourceBlock(block.data(), block.size(), &read, &info, &error)
		|| read.size() != resources.size()) {
		abort();
	}
	return 0;
}
