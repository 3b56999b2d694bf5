// XPM (version 3): X11 pixmaps written as a C array of strings. The first
// string holds the values "width height ncolors cpp [x_hot y_hot] [XPMEXT]",
// the next ncolors strings a pixel code of cpp characters each with its
// colours by visual (keys c, m, g4, g, s), then come height rows of
// width x cpp characters. The colour visual's value is used, else the
// gray scale's, the four-level gray's or the monochrome one's. Colours are
// None (transparent), #RGB in 1 to 4 hex digits a component, or X11 names.
//
// Whatever follows the last row (extensions, further strings, the array's
// end) is not read. Strings with C escapes, which no writer makes, are not
// read either.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string.h>
#include <strings.h>

#include "PictureReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr char kXPMComment[] = "/* XPM */";
// Pixel codes are printable ASCII: 95 characters a place.
constexpr uint32 kCodeCharacters = 95;
// Writers use one or two characters a pixel; more than four is no file's.
constexpr uint32 kMaxCharsPerPixel = 4;
constexpr uint32 kMaxColors = 65536;
// Longest colour name looked up, spaces left out.
constexpr size_t kMaxNameLength = 32;

struct named_color {
	const char* name;
	uint8 red, green, blue;
};

// X11's names for colours, lower case without spaces; where a name has
// gray, grey stands for it too (see ColorByName).
constexpr named_color kNamedColors[] = {
	{"aliceblue", 240, 248, 255},
	{"antiquewhite", 250, 235, 215},
	{"aquamarine", 127, 255, 212},
	{"azure", 240, 255, 255},
	{"beige", 245, 245, 220},
	{"bisque", 255, 228, 196},
	{"black", 0, 0, 0},
	{"blanchedalmond", 255, 235, 205},
	{"blue", 0, 0, 255},
	{"blueviolet", 138, 43, 226},
	{"brown", 165, 42, 42},
	{"burlywood", 222, 184, 135},
	{"cadetblue", 95, 158, 160},
	{"chartreuse", 127, 255, 0},
	{"chocolate", 210, 105, 30},
	{"coral", 255, 127, 80},
	{"cornflowerblue", 100, 149, 237},
	{"cornsilk", 255, 248, 220},
	{"cyan", 0, 255, 255},
	{"darkblue", 0, 0, 139},
	{"darkcyan", 0, 139, 139},
	{"darkgoldenrod", 184, 134, 11},
	{"darkgray", 169, 169, 169},
	{"darkgreen", 0, 100, 0},
	{"darkkhaki", 189, 183, 107},
	{"darkmagenta", 139, 0, 139},
	{"darkolivegreen", 85, 107, 47},
	{"darkorange", 255, 140, 0},
	{"darkred", 139, 0, 0},
	{"darksalmon", 233, 150, 122},
	{"darkseagreen", 143, 188, 143},
	{"darkslateblue", 72, 61, 139},
	{"darkslategray", 47, 79, 79},
	{"darkturquoise", 0, 206, 209},
	{"darkviolet", 148, 0, 211},
	{"deeppink", 255, 20, 147},
	{"deepskyblue", 0, 191, 255},
	{"dimgray", 105, 105, 105},
	{"dodgerblue", 30, 144, 255},
	{"firebrick", 178, 34, 34},
	{"floralwhite", 255, 250, 240},
	{"forestgreen", 34, 139, 34},
	{"gainsboro", 220, 220, 220},
	{"ghostwhite", 248, 248, 255},
	{"gold", 255, 215, 0},
	{"goldenrod", 218, 165, 32},
	{"gray", 190, 190, 190},
	{"green", 0, 255, 0},
	{"greenyellow", 173, 255, 47},
	{"honeydew", 240, 255, 240},
	{"hotpink", 255, 105, 180},
	{"indianred", 205, 92, 92},
	{"ivory", 255, 255, 240},
	{"khaki", 240, 230, 140},
	{"lavender", 230, 230, 250},
	{"lavenderblush", 255, 240, 245},
	{"lawngreen", 124, 252, 0},
	{"lemonchiffon", 255, 250, 205},
	{"lightblue", 173, 216, 230},
	{"lightcoral", 240, 128, 128},
	{"lightcyan", 224, 255, 255},
	{"lightgray", 211, 211, 211},
	{"lightgreen", 144, 238, 144},
	{"lightpink", 255, 182, 193},
	{"lightsalmon", 255, 160, 122},
	{"lightseagreen", 32, 178, 170},
	{"lightskyblue", 135, 206, 250},
	{"lightslategray", 119, 136, 153},
	{"lightsteelblue", 176, 196, 222},
	{"lightyellow", 255, 255, 224},
	{"limegreen", 50, 205, 50},
	{"linen", 250, 240, 230},
	{"magenta", 255, 0, 255},
	{"maroon", 176, 48, 96},
	{"mediumblue", 0, 0, 205},
	{"mediumpurple", 147, 112, 219},
	{"mediumseagreen", 60, 179, 113},
	{"mediumslateblue", 123, 104, 238},
	{"mediumturquoise", 72, 209, 204},
	{"mediumvioletred", 199, 21, 133},
	{"midnightblue", 25, 25, 112},
	{"mintcream", 245, 255, 250},
	{"mistyrose", 255, 228, 225},
	{"moccasin", 255, 228, 181},
	{"navajowhite", 255, 222, 173},
	{"navy", 0, 0, 128},
	{"navyblue", 0, 0, 128},
	{"oldlace", 253, 245, 230},
	{"olivedrab", 107, 142, 35},
	{"orange", 255, 165, 0},
	{"orangered", 255, 69, 0},
	{"orchid", 218, 112, 214},
	{"palegoldenrod", 238, 232, 170},
	{"palegreen", 152, 251, 152},
	{"paleturquoise", 175, 238, 238},
	{"palevioletred", 219, 112, 147},
	{"papayawhip", 255, 239, 213},
	{"peachpuff", 255, 218, 185},
	{"peru", 205, 133, 63},
	{"pink", 255, 192, 203},
	{"plum", 221, 160, 221},
	{"powderblue", 176, 224, 230},
	{"purple", 160, 32, 240},
	{"red", 255, 0, 0},
	{"rosybrown", 188, 143, 143},
	{"royalblue", 65, 105, 225},
	{"saddlebrown", 139, 69, 19},
	{"salmon", 250, 128, 114},
	{"sandybrown", 244, 164, 96},
	{"seagreen", 46, 139, 87},
	{"seashell", 255, 245, 238},
	{"sienna", 160, 82, 45},
	{"skyblue", 135, 206, 235},
	{"slateblue", 106, 90, 205},
	{"slategray", 112, 128, 144},
	{"snow", 255, 250, 250},
	{"springgreen", 0, 255, 127},
	{"steelblue", 70, 130, 180},
	{"tan", 210, 180, 140},
	{"thistle", 216, 191, 216},
	{"tomato", 255, 99, 71},
	{"turquoise", 64, 224, 208},
	{"violet", 238, 130, 238},
	{"violetred", 208, 32, 144},
	{"wheat", 245, 222, 179},
	{"white", 255, 255, 255},
	{"whitesmoke", 245, 245, 245},
	{"yellow", 255, 255, 0},
	{"yellowgreen", 154, 205, 50},
};

bool
IsSpace(uint8 c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'
		|| c == '\f';
}

// One string of the array, its characters between the quotes.
struct xpm_string {
	const uint8* text;
	size_t length;
};

// Walks the C text after the XPM comment: the declaration up to the
// array's '{', then its strings one by one. Never reads past the data;
// the first fault stays the reader's status.
class XPMReader {
public:
	XPMReader(const uint8* data, size_t size, size_t position)
		: fData(data), fSize(size), fPosition(position), fStatus(B_OK),
		  fFirst(true)
	{
	}

	// Skips the declaration ("static char* name[] = {"), comments included.
	bool Start()
	{
		while (_SkipSpaceAndComments()) {
			uint8 c = fData[fPosition];
			if (c == '{') {
				fPosition++;
				return true;
			}
			if (c == '"')
				break;
			fPosition++;
		}
		return _Fail(B_BAD_DATA);
	}

	// The next string: one after the '{', the others each after a comma.
	// False (and the status set) when there is none.
	bool Next(xpm_string* _string)
	{
		if (fStatus != B_OK || !_SkipSpaceAndComments())
			return _Fail(B_BAD_DATA);
		if (!fFirst) {
			if (fData[fPosition] != ',')
				return _Fail(B_BAD_DATA);
			fPosition++;
			if (!_SkipSpaceAndComments())
				return _Fail(B_BAD_DATA);
		}
		fFirst = false;
		if (fData[fPosition] != '"')
			return _Fail(B_BAD_DATA);
		size_t start = ++fPosition;
		while (fPosition < fSize) {
			uint8 c = fData[fPosition];
			if (c == '"') {
				_string->text = fData + start;
				_string->length = fPosition - start;
				fPosition++;
				return true;
			}
			if (c == '\\')
				return _Fail(B_UNSUPPORTED);
			// A string ends on its own line.
			if (c == '\n' || c == '\r')
				break;
			fPosition++;
		}
		return _Fail(B_BAD_DATA);
	}

	size_t Remaining() const { return fSize - fPosition; }
	status_t Status() const { return fStatus; }

private:
	bool _Fail(status_t status)
	{
		if (fStatus == B_OK)
			fStatus = status;
		return false;
	}

	// False at the end of the data or in an unended comment.
	bool _SkipSpaceAndComments()
	{
		while (fPosition < fSize) {
			uint8 c = fData[fPosition];
			if (IsSpace(c)) {
				fPosition++;
				continue;
			}
			if (c != '/' || fSize - fPosition < 2)
				return true;
			uint8 next = fData[fPosition + 1];
			if (next == '*') {
				const uint8* end = NULL;
				for (size_t i = fPosition + 2; i + 1 < fSize; i++) {
					if (fData[i] == '*' && fData[i + 1] == '/') {
						end = fData + i + 2;
						break;
					}
				}
				if (end == NULL)
					return false;
				fPosition = end - fData;
			} else if (next == '/') {
				while (fPosition < fSize && fData[fPosition] != '\n')
					fPosition++;
			} else
				return true;
		}
		return false;
	}

	const uint8* fData;
	size_t fSize;
	size_t fPosition;
	status_t fStatus;
	bool fFirst;
};

// Whitespace-separated words of a string, front to back.
class Words {
public:
	Words(const uint8* text, size_t length)
		: fText(text), fLength(length), fPosition(0)
	{
	}

	bool Next(xpm_string* _word)
	{
		while (fPosition < fLength && IsSpace(fText[fPosition]))
			fPosition++;
		if (fPosition == fLength)
			return false;
		size_t start = fPosition;
		while (fPosition < fLength && !IsSpace(fText[fPosition]))
			fPosition++;
		_word->text = fText + start;
		_word->length = fPosition - start;
		return true;
	}

private:
	const uint8* fText;
	size_t fLength;
	size_t fPosition;
};

bool
WordIs(const xpm_string& word, const char* text)
{
	return word.length == strlen(text)
		&& memcmp(word.text, text, word.length) == 0;
}

bool
Number(const xpm_string& word, uint32* _value)
{
	if (word.length == 0 || word.length > 9)
		return false;
	uint32 value = 0;
	for (size_t i = 0; i < word.length; i++) {
		uint8 c = word.text[i];
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (c - '0');
	}
	*_value = value;
	return true;
}

struct xpm_values {
	uint32 width;
	uint32 height;
	uint32 colors;
	uint32 charsPerPixel;
};

// "width height ncolors cpp", then optionally the hot spot's two numbers
// and optionally XPMEXT; nothing else.
bool
ReadValues(const xpm_string& line, xpm_values* _values)
{
	Words words(line.text, line.length);
	xpm_string word;
	uint32* fields[] = {&_values->width, &_values->height, &_values->colors,
		&_values->charsPerPixel};
	for (uint32* field : fields) {
		if (!words.Next(&word) || !Number(word, field))
			return false;
	}
	if (!words.Next(&word))
		return true;
	uint32 hot;
	if (Number(word, &hot)) {
		if (!words.Next(&word) || !Number(word, &hot))
			return false;
		if (!words.Next(&word))
			return true;
	}
	return WordIs(word, "XPMEXT") && !words.Next(&word);
}

int
HexDigit(uint8 c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	// Either case: only 'A' to 'F' and 'a' to 'f' land on 'a' to 'f'.
	c |= 0x20;
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// B, G, R, A as the picture stores them.
void
SetPixel(uint8* pixel, uint8 red, uint8 green, uint8 blue)
{
	pixel[0] = blue;
	pixel[1] = green;
	pixel[2] = red;
	pixel[3] = 255;
}

// "#" and 1 to 4 hex digits a component, of which the high 8 bits count
// (a single digit stands for itself twice).
status_t
ColorByNumber(const uint8* text, size_t length, uint8* pixel)
{
	if (length == 0 || length % 3 != 0 || length > 12)
		return B_BAD_DATA;
	size_t digits = length / 3;
	uint32 components[3];
	for (int c = 0; c < 3; c++) {
		uint32 value = 0;
		for (size_t i = 0; i < digits; i++) {
			int digit = HexDigit(text[c * digits + i]);
			if (digit < 0)
				return B_BAD_DATA;
			value = value << 4 | (uint32)digit;
		}
		if (digits == 1)
			value *= 17;
		else
			value >>= 4 * (digits - 2);
		components[c] = value;
	}
	SetPixel(pixel, (uint8)components[0], (uint8)components[1],
		(uint8)components[2]);
	return B_OK;
}

// An X11 colour name, case and spaces left aside; grayN and greyN (N from
// 0 to 100) are N percent of white. B_UNSUPPORTED for any other name.
status_t
ColorByName(const uint8* text, size_t length, uint8* pixel)
{
	char name[kMaxNameLength + 1];
	size_t nameLength = 0;
	for (size_t i = 0; i < length; i++) {
		uint8 c = text[i];
		if (IsSpace(c))
			continue;
		// No name has anything but printable ASCII, nor more letters.
		if (c < 0x21 || c > 0x7E || nameLength == kMaxNameLength)
			return B_UNSUPPORTED;
		name[nameLength++] = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
	}
	name[nameLength] = '\0';

	// Grey is the same colour as gray, in every name that has it.
	char* grey = strstr(name, "grey");
	if (grey != NULL)
		grey[2] = 'a';

	if (strncmp(name, "gray", 4) == 0 && nameLength > 4 && nameLength <= 7) {
		uint32 percent = 0;
		for (size_t i = 4; i < nameLength; i++) {
			if (name[i] < '0' || name[i] > '9')
				return B_UNSUPPORTED;
			percent = percent * 10 + (name[i] - '0');
		}
		if (percent > 100)
			return B_UNSUPPORTED;
		uint8 value = (uint8)((percent * 255 + 50) / 100);
		SetPixel(pixel, value, value, value);
		return B_OK;
	}
	for (const named_color& color : kNamedColors) {
		if (strcmp(name, color.name) == 0) {
			SetPixel(pixel, color.red, color.green, color.blue);
			return B_OK;
		}
	}
	return B_UNSUPPORTED;
}

status_t
ReadColor(const uint8* text, size_t length, uint8* pixel)
{
	if (length == 4 && strncasecmp((const char*)text, "none", 4) == 0) {
		memset(pixel, 0, 4);
		return B_OK;
	}
	if (text[0] == '#')
		return ColorByNumber(text + 1, length - 1, pixel);
	return ColorByName(text, length, pixel);
}

// The keys a colour line may give values for, in the order their values
// are preferred.
const char* const kColorKeys[] = {"c", "g", "g4", "m"};
constexpr int kColorKeyCount = 4;

bool
IsKey(const xpm_string& word)
{
	return WordIs(word, "c") || WordIs(word, "g") || WordIs(word, "g4")
		|| WordIs(word, "m") || WordIs(word, "s");
}

// The colour of a colour line's words after its code: pairs of a key and
// a value (a value may be several words, up to the next key). B_BAD_DATA
// for a line that is not such pairs, B_UNSUPPORTED for one with no colour
// (a symbolic name only) or one not read.
status_t
ReadColorLine(const uint8* text, size_t length, uint8* pixel)
{
	xpm_string values[kColorKeyCount] = {};
	Words words(text, length);
	xpm_string word;
	if (!words.Next(&word))
		return B_BAD_DATA;
	while (true) {
		if (!IsKey(word))
			return B_BAD_DATA;
		xpm_string key = word;
		// The value: from its first word to the end of its last.
		if (!words.Next(&word) || IsKey(word))
			return B_BAD_DATA;
		const uint8* start = word.text;
		const uint8* end = word.text + word.length;
		bool more;
		while ((more = words.Next(&word)) && !IsKey(word))
			end = word.text + word.length;
		for (int i = 0; i < kColorKeyCount; i++) {
			if (WordIs(key, kColorKeys[i]) && values[i].text == NULL) {
				values[i].text = start;
				values[i].length = end - start;
			}
		}
		if (!more)
			break;
	}
	for (int i = 0; i < kColorKeyCount; i++) {
		if (values[i].text != NULL)
			return ReadColor(values[i].text, values[i].length, pixel);
	}
	return B_UNSUPPORTED;
}

// A pixel code as one number: its characters in base 95. False for a
// character outside printable ASCII.
inline bool
CodeKey(const uint8* code, uint32 charsPerPixel, uint32* _key)
{
	uint32 key = 0;
	for (uint32 i = 0; i < charsPerPixel; i++) {
		uint32 c = code[i] - 0x20u;
		if (c >= kCodeCharacters)
			return false;
		key = key * kCodeCharacters + c;
	}
	*_key = key;
	return true;
}

// The colours by pixel code: for one or two characters a table indexed
// by the code, for more the codes sorted, found by binary search. Either
// way a look-up takes bounded time, whatever the codes.
class ColorTable {
public:
	ColorTable(uint32 charsPerPixel, uint32 colors)
		: fCharsPerPixel(charsPerPixel), fColors(colors), fCount(0),
		  fLastKey(UINT32_MAX), fLastPixel(0)
	{
	}

	static uint64 WorkingBytes(uint32 charsPerPixel, uint32 colors)
	{
		uint64 bytes = (uint64)colors * 4;
		if (charsPerPixel <= 2)
			return bytes + (uint64)_DirectSize(charsPerPixel) * 4;
		return bytes + (uint64)colors * 8;
	}

	status_t Init()
	{
		fPixels.reset(new (std::nothrow) uint32[fColors]);
		if (fPixels == NULL)
			return B_NO_MEMORY;
		if (fCharsPerPixel <= 2) {
			uint32 size = _DirectSize(fCharsPerPixel);
			fDirect.reset(new (std::nothrow) uint32[size]);
			if (fDirect == NULL)
				return B_NO_MEMORY;
			memset(fDirect.get(), 0, size * sizeof(uint32));
		} else {
			fSorted.reset(new (std::nothrow) uint64[fColors]);
			if (fSorted == NULL)
				return B_NO_MEMORY;
		}
		return B_OK;
	}

	// B_BAD_DATA for a code already given.
	status_t Add(uint32 key, const uint8* pixel)
	{
		uint32 index = fCount++;
		memcpy(&fPixels[index], pixel, 4);
		if (fDirect != NULL) {
			if (fDirect[key] != 0)
				return B_BAD_DATA;
			fDirect[key] = index + 1;
		} else
			fSorted[index] = (uint64)key << 32 | index;
		return B_OK;
	}

	// Once every code is in: B_BAD_DATA if one came twice.
	status_t Finish()
	{
		if (fSorted == NULL)
			return B_OK;
		std::sort(fSorted.get(), fSorted.get() + fCount);
		for (uint32 i = 1; i < fCount; i++) {
			if (fSorted[i] >> 32 == fSorted[i - 1] >> 32)
				return B_BAD_DATA;
		}
		return B_OK;
	}

	// The pixel of a code; false for a code no colour line gave.
	bool Find(uint32 key, uint32* _pixel)
	{
		if (fDirect != NULL) {
			uint32 entry = fDirect[key];
			if (entry == 0)
				return false;
			*_pixel = fPixels[entry - 1];
			return true;
		}
		// Neighbouring pixels are often alike.
		if (key == fLastKey) {
			*_pixel = fLastPixel;
			return true;
		}
		uint32 low = 0;
		uint32 high = fCount;
		while (low < high) {
			uint32 middle = low + (high - low) / 2;
			uint32 found = (uint32)(fSorted[middle] >> 32);
			if (found == key) {
				fLastKey = key;
				fLastPixel = fPixels[(uint32)fSorted[middle]];
				*_pixel = fLastPixel;
				return true;
			}
			if (found < key)
				low = middle + 1;
			else
				high = middle;
		}
		return false;
	}

private:
	static uint32 _DirectSize(uint32 charsPerPixel)
	{
		return charsPerPixel == 1 ? kCodeCharacters
			: kCodeCharacters * kCodeCharacters;
	}

	uint32 fCharsPerPixel;
	uint32 fColors;
	uint32 fCount;
	std::unique_ptr<uint32[]> fPixels;
	std::unique_ptr<uint32[]> fDirect;
	std::unique_ptr<uint64[]> fSorted;
	uint32 fLastKey;
	uint32 fLastPixel;
};

// Where the XPM comment ends, after optional whitespace, or 0.
size_t
AfterComment(const uint8* data, size_t size)
{
	size_t position = 0;
	while (position < size && IsSpace(data[position]))
		position++;
	size_t length = sizeof(kXPMComment) - 1;
	if (size - position < length
		|| memcmp(data + position, kXPMComment, length) != 0)
		return 0;
	return position + length;
}

// The values, then the colour table (read before the picture is made,
// counted as working memory), then the rows.
class XPMPictureReader : public PictureReader {
public:
	XPMPictureReader(const uint8* data, size_t size)
		: fData(data), fSize(size), fReader(data, size, 0)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		size_t start = AfterComment(fData, fSize);
		if (start == 0)
			return B_BAD_DATA;
		fReader = XPMReader(fData, fSize, start);
		xpm_string line;
		if (!fReader.Start() || !fReader.Next(&line))
			return fReader.Status();
		if (!ReadValues(line, &fValues))
			return B_BAD_DATA;
		uint32 cpp = fValues.charsPerPixel;
		if (cpp == 0 || cpp > kMaxCharsPerPixel || fValues.colors == 0
			|| fValues.colors > kMaxColors)
			return B_BAD_DATA;
		uint64 codes = 1;
		for (uint32 i = 0; i < cpp; i++)
			codes *= kCodeCharacters;
		if (fValues.colors > codes)
			return B_BAD_DATA;
		header->width = fValues.width;
		header->height = fValues.height;
		header->workingBytes = ColorTable::WorkingBytes(cpp, fValues.colors);
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint32 cpp = fValues.charsPerPixel;
		fColors.emplace(cpp, fValues.colors);
		status_t status = fColors->Init();
		if (status != B_OK)
			return status;
		xpm_string line;
		for (uint32 i = 0; i < fValues.colors; i++) {
			if (!fReader.Next(&line))
				return fReader.Status();
			uint32 key;
			if (line.length < cpp || !CodeKey(line.text, cpp, &key))
				return B_BAD_DATA;
			uint8 pixel[4];
			status = ReadColorLine(line.text + cpp, line.length - cpp, pixel);
			if (status == B_OK)
				status = fColors->Add(key, pixel);
			if (status != B_OK)
				return status;
		}
		status = fColors->Finish();
		if (status != B_OK)
			return status;
		// Every row is a quoted string of its codes: the rows cannot be
		// there unless the rest of the file holds that many bytes.
		uint64 rowLength = (uint64)fValues.width * cpp;
		if (fReader.Remaining() / (rowLength + 2) < fValues.height)
			return B_BAD_DATA;
		return B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		uint32 cpp = fValues.charsPerPixel;
		uint64 rowLength = (uint64)fValues.width * cpp;
		xpm_string line;
		for (uint32 y = 0; y < fValues.height; y++) {
			if (!fReader.Next(&line) || line.length != rowLength)
				return fReader.Status() != B_OK ? fReader.Status()
					: B_BAD_DATA;
			uint32* out = reinterpret_cast<uint32*>(
				static_cast<uint8*>(picture->Bits())
					+ (size_t)y * picture->BytesPerRow());
			const uint8* code = line.text;
			for (uint32 x = 0; x < fValues.width; x++, code += cpp) {
				uint32 key;
				if (!CodeKey(code, cpp, &key)
					|| !fColors->Find(key, &out[x]))
					return B_BAD_DATA;
			}
		}
		return B_OK;
	}

private:
	const uint8* fData;
	size_t fSize;
	XPMReader fReader;
	xpm_values fValues;
	std::optional<ColorTable> fColors;
};

} // namespace

bool
IdentifyXPM(const uint8* data, size_t size)
{
	return AfterComment(data, size) != 0;
}

status_t
DecodeXPM(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<XPMPictureReader>(data, size, _picture, _color);
}

} // namespace BPrivate
