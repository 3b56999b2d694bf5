// SVG through librsvg, rendered at the document's own size (larger side
// capped) by the svgrender program beside this library: librsvg has no
// work budget, so it runs in a child process under CPU-time and
// address-space limits and a wall-clock deadline, and is killed when that
// passes. The child is started by its absolute path, with an empty
// environment and no descriptor of ours but one end of a socket pair;
// posix_spawn rather than fork, since a forked copy of a process with other
// threads may only call async-signal-safe functions before exec.
//
// Documents that could make librsvg read anything but themselves are
// refused before that: pictures inside them (external or data:, which
// librsvg would hand to image loaders outside our limits), references to
// other documents, style sheets of their own or imported, and anything
// that could hide one
// of those from the screening (entities, character references or escapes
// in attributes and style sheets, encodings other than UTF-8 and Latin-1).
//
// librsvg's work is bounded by the child's CPU time, and the document's
// shape is screened first for what would only end there: more elements
// than librsvg loads within the time, and filters and groups whose cost
// grows with the area they cover, for which the picture is rendered
// smaller, or the document refused when even a small one costs too much.
//
// A compressed document (.svgz, one gzip stream) is inflated here first,
// to no more than an uncompressed document may hold, and then read as one.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>

#include <zlib.h>

#include "ByteOrder.h"
#include "KitsPrivate.h"
#include "PictureReader.h"
#include "SVGLimits.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// Time a rendering may take, start to end; the child's CPU limit is below.
constexpr int kDeadlineMilliseconds = 5000;

// The work a document is estimated to take, in microseconds of the
// renderer's CPU time as measured on librsvg 2.54 (i386): each element
// some 12 to load and draw, and per pixel of the picture each group
// (opacity, a mask, a clip, a filter) 0.002 to composite, and each filter
// primitive, for each element that uses a filter, what it costs per pixel
// (a blur 2, each octave of turbulence 1.2, a morphology or convolution
// by its kernel's size). The renderer's own limit, 2 s, stays twice above
// the budget, which the estimate may miss. The tests check the version
// measured (MeasuredDecoders.h).
constexpr double kWorkBudget = 1.0e6;
constexpr double kElementWork = 12;
constexpr double kGroupPixelWork = 0.002;
constexpr double kPrimitivePixelWork = 0.5;
constexpr double kBlurPixelWork = 2;
constexpr double kOctavePixelWork = 1.2;
constexpr double kKernelEntryPixelWork = 0.04;
// Elements loaded at most: librsvg holds about 1 KiB for each.
constexpr uint64 kMaxElements = 60000;
// The smallest larger side a document's filters may make the picture:
// still twice an icon's.
constexpr double kMinFilteredSide = 64;

struct svg_work {
	uint64 elements;
	uint64 groups;
	uint64 filterUses;
	double primitivePixelWork;  // of all the filters' primitives together
};

constexpr size_t kIdentifyWindow = 4096;
// UTF-8's, which a document may start with.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool
IsSpace(uint8 c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool
StartsWith(const uint8* data, size_t size, size_t position, const char* text)
{
	size_t length = strlen(text);
	return position <= size && size - position >= length
		&& memcmp(data + position, text, length) == 0;
}

// The position after the next occurrence of text from position, or size.
size_t
After(const uint8* data, size_t size, size_t position, const char* text)
{
	size_t length = strlen(text);
	for (; position + length <= size; position++) {
		if (memcmp(data + position, text, length) == 0)
			return position + length;
	}
	return size;
}

bool
EqualsIgnoringCase(const uint8* data, size_t length, const char* text)
{
	if (strlen(text) != length)
		return false;
	for (size_t i = 0; i < length; i++) {
		uint8 c = data[i];
		if (c >= 'A' && c <= 'Z')
			c += 'a' - 'A';
		if (c != (uint8)text[i])
			return false;
	}
	return true;
}

// Whether text occurs anywhere, in any case.
bool
ContainsIgnoringCase(const uint8* data, size_t size, const char* text)
{
	size_t length = strlen(text);
	for (size_t i = 0; i + length <= size; i++) {
		if (EqualsIgnoringCase(data + i, length, text))
			return true;
	}
	return false;
}

// Every url( must name a fragment of this document.
bool
URLsAreLocal(const uint8* data, size_t size)
{
	for (size_t i = 0; i + 4 <= size; i++) {
		if (!EqualsIgnoringCase(data + i, 4, "url("))
			continue;
		size_t j = i + 4;
		while (j < size && IsSpace(data[j]))
			j++;
		if (j < size && (data[j] == '"' || data[j] == '\''))
			j++;
		if (j >= size || data[j] != '#')
			return false;
	}
	return true;
}

bool
HasHiddenText(const uint8* data, size_t size)
{
	return memchr(data, '\\', size) != NULL
		|| After(data, size, 0, "&#") != size;
}

// The XML declaration may only name an encoding in which the screening's
// bytes are the parser's characters; a byte order mark may come first.
bool
EncodingIsPlain(const uint8* data, size_t size)
{
	size_t start = StartsWith(data, size, 0, kByteOrderMark)
		? strlen(kByteOrderMark) : 0;
	if (!StartsWith(data, size, start, "<?xml"))
		return true;
	size_t end = After(data, size, start, "?>");
	size_t position = After(data, end, start, "encoding");
	if (position == end)
		return true;
	while (position < end && (IsSpace(data[position]) || data[position] == '='))
		position++;
	if (position >= end || (data[position] != '"' && data[position] != '\''))
		return false;
	uint8 quote = data[position++];
	size_t nameStart = position;
	while (position < end && data[position] != quote)
		position++;
	const uint8* name = data + nameStart;
	size_t length = position - nameStart;
	return EqualsIgnoringCase(name, length, "utf-8")
		|| EqualsIgnoringCase(name, length, "us-ascii")
		|| EqualsIgnoringCase(name, length, "iso-8859-1");
}

// The part of a qualified name after its prefix.
std::string
LocalName(const uint8* name, size_t length)
{
	const uint8* colon = static_cast<const uint8*>(memrchr(name, ':', length));
	if (colon != NULL) {
		length -= colon + 1 - name;
		name = colon + 1;
	}
	return std::string(reinterpret_cast<const char*>(name), length);
}

// A number attribute's first one or two values (order and radius take
// "x y"), the first repeated when there is one; 0 when there is none.
void
ReadNumbers(const uint8* value, size_t length, double* _first,
	double* _second)
{
	char text[64];
	size_t count = length < sizeof(text) - 1 ? length : sizeof(text) - 1;
	memcpy(text, value, count);
	text[count] = '\0';
	char* end;
	double first = strtod(text, &end);
	char* next = end;
	double second = strtod(next, &end);
	if (end == next)
		second = first;
	// Held to a value that is over every budget already.
	*_first = first > 0 ? (first < 1e9 ? first : 1e9) : 0;
	*_second = second > 0 ? (second < 1e9 ? second : 1e9) : 0;
}

// Whether an attribute or a style's declarations make a group of their own.
bool
StyleMakesGroup(const uint8* value, size_t length)
{
	// opacity itself, not fill-opacity or stroke-opacity.
	for (size_t i = 0; i + 7 <= length; i++) {
		if (EqualsIgnoringCase(value + i, 7, "opacity")
			&& (i == 0 || value[i - 1] != '-'))
			return true;
	}
	return ContainsIgnoringCase(value, length, "mask:")
		|| ContainsIgnoringCase(value, length, "clip-path:")
		|| ContainsIgnoringCase(value, length, "filter:");
}

// What one element adds to the document's work.
void
CountElement(const std::string& element, const std::string& attribute,
	const uint8* value, size_t length, svg_work* work, double* _primitive,
	bool* _group)
{
	bool none = length == 4 && memcmp(value, "none", 4) == 0;
	if (attribute == "filter" && !none)
		work->filterUses++;
	if ((attribute == "opacity" || attribute == "mask"
			|| attribute == "clip-path" || attribute == "filter") && !none)
		*_group = true;
	if (attribute == "style") {
		if (StyleMakesGroup(value, length))
			*_group = true;
		if (ContainsIgnoringCase(value, length, "filter:"))
			work->filterUses++;
	}
	double x, y;
	if (element == "feTurbulence" && attribute == "numOctaves") {
		ReadNumbers(value, length, &x, &y);
		*_primitive = kOctavePixelWork * (x > 1 ? x : 1);
	} else if (element == "feMorphology" && attribute == "radius") {
		ReadNumbers(value, length, &x, &y);
		*_primitive = kPrimitivePixelWork
			+ kKernelEntryPixelWork * (2 * x + 1) * (2 * y + 1);
	} else if (element == "feConvolveMatrix" && attribute == "order") {
		ReadNumbers(value, length, &x, &y);
		*_primitive = kPrimitivePixelWork + kKernelEntryPixelWork * x * y;
	}
}

// The cost per pixel of a filter primitive before its attributes are seen;
// 0 for what is no primitive.
double
PrimitivePixelWork(const std::string& element)
{
	if (element.compare(0, 2, "fe") != 0 || element == "feFuncR"
		|| element == "feFuncG" || element == "feFuncB" || element == "feFuncA"
		|| element == "feMergeNode" || element == "feDistantLight"
		|| element == "fePointLight" || element == "feSpotLight")
		return 0;
	if (element == "feGaussianBlur" || element == "feDropShadow")
		return kBlurPixelWork;
	if (element == "feTurbulence")
		return kOctavePixelWork;
	// Its default order is 3.
	if (element == "feConvolveMatrix")
		return kPrimitivePixelWork + kKernelEntryPixelWork * 9;
	return kPrimitivePixelWork;
}

// One start tag from just after its '<': refused if it is a picture or an
// inclusion, or if a link leaves the document. Sets the end of the tag and
// whether it opens a style sheet, and counts the element's work.
bool
TagIsSafe(const uint8* data, size_t size, size_t* _position, bool* _style,
	svg_work* work)
{
	size_t position = *_position;
	size_t start = position;
	while (position < size && !IsSpace(data[position])
		&& data[position] != '>' && data[position] != '/')
		position++;
	std::string element = LocalName(data + start, position - start);
	if (element == "image" || element == "feImage" || element == "include")
		return false;
	*_style = element == "style";
	work->elements++;
	double primitive = PrimitivePixelWork(element);
	bool group = false;
	while (true) {
		while (position < size && IsSpace(data[position]))
			position++;
		if (position >= size)
			return false;
		if (data[position] == '>' || data[position] == '/') {
			*_position = After(data, size, position, ">");
			work->primitivePixelWork += primitive;
			if (group)
				work->groups++;
			return true;
		}
		start = position;
		while (position < size && data[position] != '='
			&& !IsSpace(data[position]))
			position++;
		std::string attribute = LocalName(data + start, position - start);
		while (position < size && (IsSpace(data[position])
				|| data[position] == '='))
			position++;
		if (position >= size || (data[position] != '"'
				&& data[position] != '\''))
			return false;
		uint8 quote = data[position++];
		start = position;
		while (position < size && data[position] != quote)
			position++;
		if (position >= size)
			return false;
		const uint8* value = data + start;
		size_t length = position - start;
		position++;
		if (HasHiddenText(value, length))
			return false;
		// A hyperlink is followed by nobody here.
		if (attribute == "href" && element != "a"
			&& (length == 0 || value[0] != '#'))
			return false;
		CountElement(element, attribute, value, length, work, &primitive,
			&group);
	}
}

// The larger side the document may be rendered at within the work budget:
// B_OK and *_side, or B_NOT_ALLOWED.
status_t
ChooseMaxSide(const svg_work& work, unsigned* _side)
{
	if (work.elements > kMaxElements) {
		NoteLimitHit(B_DOCUMENT_ELEMENT_LIMIT, work.elements, kMaxElements);
		return B_NOT_ALLOWED;
	}
	double left = kWorkBudget - kElementWork * work.elements;
	// A filter that nothing names may still be applied by a style sheet.
	uint64 uses = work.filterUses > 0 ? work.filterUses
		: work.primitivePixelWork > 0 ? 1 : 0;
	double pixelWork = kGroupPixelWork * work.groups
		+ work.primitivePixelWork * uses;
	double side = kMaxSVGSide;
	if (pixelWork > 0 && left / pixelWork < side * side)
		side = left > 0 ? sqrt(left / pixelWork) : 0;
	if (side < kMinFilteredSide) {
		NoteLimitHit(B_DOCUMENT_WORK_LIMIT, (uint64)side,
			(uint64)kMinFilteredSide);
		return B_NOT_ALLOWED;
	}
	*_side = (unsigned)side;
	return B_OK;
}

// Whether librsvg may be given the document (see the top of the file);
// its work is counted into *work.
bool
DocumentIsSafe(const uint8* data, size_t size, svg_work* work)
{
	if (memchr(data, 0, size) != NULL || !EncodingIsPlain(data, size)
		|| !URLsAreLocal(data, size) || ContainsIgnoringCase(data, size,
			"@import"))
		return false;
	size_t position = 0;
	while ((position = After(data, size, position, "<")) < size) {
		if (StartsWith(data, size, position, "!--"))
			position = After(data, size, position, "-->");
		else if (StartsWith(data, size, position, "![CDATA[")) {
			size_t end = After(data, size, position, "]]>");
			if (HasHiddenText(data + position, end - position))
				return false;
			position = end;
		} else if (StartsWith(data, size, position, "?")) {
			// librsvg reads the style sheets these name.
			if (StartsWith(data, size, position, "?xml-stylesheet"))
				return false;
			position = After(data, size, position, "?>");
		} else if (StartsWith(data, size, position, "!")) {
			// A document type without an internal subset: no entities,
			// no default attributes.
			size_t end = After(data, size, position, ">");
			if (memchr(data + position, '[', end - position) != NULL)
				return false;
			position = end;
		} else if (StartsWith(data, size, position, "/"))
			position = After(data, size, position, ">");
		else {
			bool style;
			if (!TagIsSafe(data, size, &position, &style, work))
				return false;
			if (style) {
				size_t end = After(data, size, position, "</");
				if (HasHiddenText(data + position, end - position))
					return false;
			}
		}
	}
	return true;
}

// The renderer's absolute path: beside this library, wherever it is.
bool
RendererPath(std::string* _path)
{
	Dl_info info;
	if (dladdr(reinterpret_cast<void*>(&DecodeSVG), &info) == 0
		|| info.dli_fname == NULL)
		return false;
	char* library = realpath(info.dli_fname, NULL);
	if (library == NULL) {
		if (errno == ENOMEM)
			throw std::bad_alloc();
		return false;
	}
	std::string path = library;
	free(library);
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return false;
	*_path = path.substr(0, slash + 1) + kSVGRendererName;
	return access(_path->c_str(), X_OK) == 0;
}

status_t
StartRenderer(const std::string& path, unsigned maxSide, int socket,
	pid_t* _child)
{
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;
	if (posix_spawn_file_actions_init(&actions) != 0)
		return B_NO_MEMORY;
	if (posix_spawnattr_init(&attributes) != 0) {
		posix_spawn_file_actions_destroy(&actions);
		return B_NO_MEMORY;
	}
	sigset_t none, all;
	sigemptyset(&none);
	sigfillset(&all);
	std::string side = std::to_string(maxSide);
	char* const arguments[] = {const_cast<char*>(path.c_str()),
		const_cast<char*>(side.c_str()), NULL};
	char* const environment[] = {NULL};
	int error = posix_spawn_file_actions_adddup2(&actions, socket, 0);
	if (error == 0)
		error = posix_spawn_file_actions_adddup2(&actions, socket, 1);
	if (error == 0) {
		error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null",
			O_WRONLY, 0);
	}
	if (error == 0)
		error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
	if (error == 0) {
		error = posix_spawnattr_setflags(&attributes,
			POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	}
	if (error == 0)
		error = posix_spawnattr_setsigmask(&attributes, &none);
	if (error == 0)
		error = posix_spawnattr_setsigdefault(&attributes, &all);
	if (error == 0) {
		error = posix_spawn(_child, path.c_str(), &actions, &attributes,
			arguments, environment);
	}
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return error == 0 ? B_OK : error == ENOMEM ? B_NO_MEMORY : B_UNSUPPORTED;
}

int64
Now()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The exchange with the renderer: the document sent while its answer, an
// 8-byte header (the width and height) and then the picture's B, G, R, A
// with alpha premultiplied, is received, all before one deadline.
class RendererExchange {
public:
	RendererExchange(int socket, const uint8* data, size_t size)
		: fSocket(socket), fData(data), fSize(size),
		  fDeadline(Now() + kDeadlineMilliseconds)
	{
	}

	// Receives the next length bytes of the answer into target; the last
	// part must end the answer. B_OK, or B_BAD_DATA (the answer is not a
	// picture), B_NOT_ALLOWED (past the deadline).
	status_t Receive(uint8* target, size_t length, bool last)
	{
		size_t received = 0;
		while (true) {
			int64 left = fDeadline - Now();
			if (left <= 0) {
				NoteLimitHit(B_RENDERER_TIME_LIMIT,
					(uint64)(kDeadlineMilliseconds - left),
					kDeadlineMilliseconds);
				return B_NOT_ALLOWED;
			}
			struct pollfd events = {fSocket, POLLIN, 0};
			if (fSent < fSize)
				events.events |= POLLOUT;
			int ready = poll(&events, 1, (int)left);
			if (ready < 0 && errno != EINTR)
				return B_BAD_DATA;
			if (ready <= 0)
				continue;
			if ((events.revents & POLLOUT) != 0 && fSent < fSize)
				_Send();
			if ((events.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
				continue;
			uint8 spare;
			size_t room = length - received;
			// Anything past the picture is a fault: read one byte more to
			// see it.
			ssize_t count = recv(fSocket, room > 0 ? target + received
				: &spare, room > 0 ? room : 1, MSG_DONTWAIT);
			if (count < 0 && (errno == EAGAIN || errno == EINTR))
				continue;
			if (count <= 0 || room == 0)
				return count == 0 && room == 0 && last ? B_OK : B_BAD_DATA;
			received += count;
			if (received == length && !last)
				return B_OK;
		}
	}

private:
	void _Send()
	{
		ssize_t count = send(fSocket, fData + fSent, fSize - fSent,
			MSG_NOSIGNAL | MSG_DONTWAIT);
		if (count > 0) {
			fSent += count;
			if (fSent == fSize)
				shutdown(fSocket, SHUT_WR);
		} else if (count < 0 && errno != EAGAIN && errno != EINTR)
			fSent = fSize;
	}

	int fSocket;
	const uint8* fData;
	size_t fSize;
	size_t fSent = 0;
	int64 fDeadline;
};

// Reaps the renderer, killing it first when the exchange failed. Its
// reason as a status: B_OK, B_BAD_DATA, B_NOT_ALLOWED (a limit: its CPU
// time ends it by SIGXCPU or SIGKILL, its memory makes it say so in its
// exit status), or B_INTERRUPTED when it was killed here.
status_t
WaitForRenderer(pid_t child, bool kill)
{
	if (kill)
		::kill(child, SIGKILL);
	int status;
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR)
			return B_BAD_DATA;
	}
	if (WIFEXITED(status)) {
		switch (WEXITSTATUS(status)) {
			case 0:
				return B_OK;
			case 2:
				NoteLimitHit(B_RENDERER_MEMORY_LIMIT, 0, kMaxSVGAddressSpace);
				return B_NOT_ALLOWED;
			default:
				return B_BAD_DATA;
		}
	}
	int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	if (signal == SIGKILL && kill)
		return B_INTERRUPTED;
	if (signal != SIGXCPU && signal != SIGKILL)
		return B_BAD_DATA;
	NoteLimitHit(B_RENDERER_TIME_LIMIT, 0, (uint64)kMaxSVGCPUSeconds * 1000);
	return B_NOT_ALLOWED;
}

// gzip's magic number and its one compression method, deflate.
constexpr uint8 kGzipStart[] = {0x1F, 0x8B, 8};

// Inflates the gzip stream that data starts with into *_document, at most
// limit bytes of it (whatever follows the stream is left alone). With
// partial, the beginning is enough: the inflated bytes so far count when
// the input or the room ends first, or damage is met. B_OK, B_NOT_ALLOWED (more than limit),
// B_BAD_DATA (not a whole, sound stream, its checksum and length checked
// too) or B_NO_MEMORY.
status_t
Gunzip(const uint8* data, size_t size, size_t limit, bool partial,
	std::string* _document)
{
	z_stream stream = {};
	if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
		return B_NO_MEMORY;
	std::string& document = *_document;
	document.clear();
	status_t status = B_OK;
	stream.next_in = const_cast<Bytef*>(data);
	stream.avail_in = (uInt)(size < UINT_MAX ? size : UINT_MAX);
	size_t done = 0;
	while (true) {
		if (done == document.size()) {
			if (done == limit) {
				status = B_OK;
				if (!partial) {
					NoteLimitHit(B_DOCUMENT_SIZE_LIMIT, 0, limit);
					status = B_NOT_ALLOWED;
				}
				break;
			}
			size_t grown = document.size() < 65536 ? 65536
				: document.size() * 2;
			try {
				document.resize(grown < limit ? grown : limit);
			} catch (const std::bad_alloc&) {
				status = B_NO_MEMORY;
				break;
			}
		}
		stream.next_out = reinterpret_cast<Bytef*>(&document[done]);
		stream.avail_out = (uInt)(document.size() - done);
		int result = inflate(&stream, Z_NO_FLUSH);
		done = document.size() - stream.avail_out;
		if (result == Z_STREAM_END)
			break;
		if (result == Z_MEM_ERROR) {
			status = B_NO_MEMORY;
			break;
		}
		if (result != Z_OK && !(result == Z_BUF_ERROR
				&& stream.avail_out == 0)) {
			// Damaged, or cut short (no progress with input left or none).
			status = partial ? B_OK : B_BAD_DATA;
			break;
		}
	}
	inflateEnd(&stream);
	document.resize(done);
	return status;
}

} // namespace

// An XML document, after its declaration, comments and document type, or
// plain text, whose first element is svg.
bool
IdentifySVG(const uint8* data, size_t size)
{
	if (size > kIdentifyWindow)
		size = kIdentifyWindow;
	size_t position = StartsWith(data, size, 0, kByteOrderMark)
		? strlen(kByteOrderMark) : 0;
	while (position < size) {
		if (IsSpace(data[position]))
			position++;
		else if (StartsWith(data, size, position, "<?"))
			position = After(data, size, position, "?>");
		else if (StartsWith(data, size, position, "<!--"))
			position = After(data, size, position, "-->");
		else if (StartsWith(data, size, position, "<!DOCTYPE"))
			position = After(data, size, position, ">");
		else
			break;
	}
	if (!StartsWith(data, size, position, "<svg") || position + 4 >= size)
		return false;
	uint8 next = data[position + 4];
	return IsSpace(next) || next == '>' || next == '/';
}

namespace {

// The document's checks and the renderer started on it for the header
// step, whose answer starts with the picture's size; its pixels for the
// decode step. The renderer is reaped with the reader, killed if the
// exchange did not end.
class SVGReader : public PictureReader {
public:
	SVGReader(const uint8* data, size_t size)
		: fData(data), fSize(size)
	{
	}

	~SVGReader() override
	{
		if (fSocket >= 0)
			close(fSocket);
		if (fChild > 0)
			WaitForRenderer(fChild, true);
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		if (fSize > kMaxSVGDocumentSize) {
			NoteLimitHit(B_DOCUMENT_SIZE_LIMIT, fSize, kMaxSVGDocumentSize);
			return B_NOT_ALLOWED;
		}
		svg_work work = {};
		if (!DocumentIsSafe(fData, fSize, &work))
			return B_UNSUPPORTED;
		unsigned maxSide;
		status_t status = ChooseMaxSide(work, &maxSide);
		if (status != B_OK)
			return status;
		std::string path;
		if (!RendererPath(&path))
			return B_UNSUPPORTED;
		int sockets[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
			return B_NO_MEMORY;
		fSocket = sockets[0];
		status = StartRenderer(path, maxSide, sockets[1], &fChild);
		close(sockets[1]);
		if (status != B_OK) {
			fChild = 0;
			return status;
		}
		fExchange.emplace(fSocket, fData, fSize);
		uint8 sides[8];
		status = fExchange->Receive(sides, sizeof(sides), false);
		if (status != B_OK)
			return _End(status);
		uint32 width = ReadLE32(sides);
		uint32 height = ReadLE32(sides + 4);
		if (width == 0 || height == 0 || width > kMaxSVGSide
			|| height > kMaxSVGSide)
			return _End(B_BAD_DATA);
		header->width = width;
		header->height = height;
		header->premultiplied = true;
		return B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		return _End(fExchange->Receive(static_cast<uint8*>(picture->Bits()),
			picture->BitsLength(), true));
	}

private:
	// Reaps the renderer after the exchange: a renderer that ended by
	// itself knows best why the answer was short.
	status_t _End(status_t status)
	{
		close(fSocket);
		fSocket = -1;
		status_t exit = WaitForRenderer(fChild, status != B_OK);
		fChild = 0;
		if (status == B_OK
			|| (status == B_BAD_DATA && exit != B_OK && exit != B_INTERRUPTED))
			status = exit;
		return status;
	}

	const uint8* fData;
	size_t fSize;
	int fSocket = -1;
	pid_t fChild = 0;
	std::optional<RendererExchange> fExchange;
};

} // namespace

// The document's checks and the renderer's path are made in strings, which
// throw when memory runs out.
status_t
DecodeSVG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	try {
		return DecodeWithReader<SVGReader>(data, size, _picture, _color);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}

// A gzip stream whose inflated beginning IdentifySVG claims.
bool
IdentifySVGZ(const uint8* data, size_t size)
{
	if (size < sizeof(kGzipStart)
		|| memcmp(data, kGzipStart, sizeof(kGzipStart)) != 0)
		return false;
	std::string head;
	return Gunzip(data, size, kIdentifyWindow, true, &head) == B_OK
		&& IdentifySVG(reinterpret_cast<const uint8*>(head.data()),
			head.size());
}

status_t
DecodeSVGZ(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	std::string document;
	status_t status = Gunzip(data, size, kMaxSVGDocumentSize, false,
		&document);
	if (status != B_OK)
		return status;
	if (!IdentifySVG(reinterpret_cast<const uint8*>(document.data()),
			document.size()))
		return B_BAD_DATA;
	return DecodeSVG(reinterpret_cast<const uint8*>(document.data()),
		document.size(), _picture, _color);
}

} // namespace BPrivate
