// The definition compiler: a small lexer and a recursive-descent parser.
// Every fault is reported with the line it is on, and nothing is produced.
#include "ResourceDefinition.h"

#include "ByteOrder.h"
#include "Kits.h"

#include <string.h>

#include <map>
#include <new>
#include <utility>

namespace {

// The fixed size of one version record: five 32-bit words (20 bytes), then the short text (64) and
// the long text (256), so 20 + 64 + 256 = 340. Changing one text width means changing this sum
// too.
constexpr size_t kVersionInfoSize = 340;
constexpr size_t kShortInfoSize = 64;
constexpr size_t kLongInfoSize = 256;

// The position in this table is the number stored in a version record, so "development" is 0 and
// "final" is 5. Reordering changes the output, and the lookup loop in _ParseVersionRecord counts
// to 6 by hand.
const char* const kVarieties[] = {
	"development", "alpha", "beta", "gamma", "golden_master", "final"
};

// Numbers have no kind of their own: they arrive as kWord and are checked only when a parser hands
// them to _ParseNumber.
enum TokenKind {
	kWord,     // letters, digits and _ . + -
	kString,   // "..."
	kCode,     // 'ABCD'
	kOpen,     // {
	kClose,    // }
	kEnd
};

// No token spans lines, so one line number is enough. The text stays empty for braces and the end.
struct Token {
	TokenKind kind;
	std::string text;   // the word, the decoded string, the four characters
	int line;
};

const char*
KindName(TokenKind kind)
{
	switch (kind) {
		case kWord: return "a word";
		case kString: return "a string";
		case kCode: return "a type code";
		case kOpen: return "'{'";
		case kClose: return "'}'";
		case kEnd: return "the end of the file";
	}
	return "?";
}

// The dot keeps 1.2.3 together as one word and the minus does the same for -5. The ranges are
// spelled out, so the locale has no influence.
bool
IsWordCharacter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
		|| c == '_' || c == '.' || c == '+' || c == '-';
}

// Returns 0 to 15, or -1 for a character that is no hex digit. _ParseNumber uses it for decimal
// too and rejects digits at or above its base.
int
HexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Appends the bytes an even number of hex digits spell; false (with some
// appended) at a character that is not a hex digit.
bool
AppendHexBytes(const std::string& digits, std::vector<uint8_t>* data)
{
	// Stops before a lone last digit, which would be dropped silently, so callers check the length
	// first. "1F" gives 1 * 16 + 15 = 31.
	for (size_t i = 0; i + 1 < digits.size(); i += 2) {
		int high = HexValue(digits[i]);
		int low = HexValue(digits[i + 1]);
		if (high < 0 || low < 0)
			return false;
		data->push_back((uint8_t)(high * 16 + low));
	}
	return true;
}

// Turns one definition text into resources in a single forward pass. Compile loops over
// _ParseResource, which reads the common head and hands the value to the parser for its kind;
// these pull tokens through _Next, _Peek and _Expect, which run _Lex on demand. The state they
// share is the read position, one token of lookahead and the first error. A false return ends the
// whole parse, so nothing resynchronises after a fault, and an object serves for one Compile call.
class DefinitionParser {
public:
	DefinitionParser(const std::string& text)
		:
		fText(text),
		fPosition(0),
		fLine(1)
	{
	}

	bool Compile(std::vector<Resource>* resources, std::string* error);

private:
	bool _Fail(int line, const std::string& message);
	bool _Lex(Token* token);
	bool _LexString(Token* token);
	bool _Next(Token* token);
	bool _Peek(Token* token);
	bool _Expect(TokenKind kind, const char* what, Token* token);
	bool _NextInBlock(Token* token);

	bool _ParseNumber(const Token& token, int64_t low, int64_t high,
		int64_t* value);
	bool _ParseResource(Resource* resource, int* line);
	bool _ParseString(std::vector<uint8_t>* data);
	bool _ParseRaw(std::vector<uint8_t>* data);
	bool _ParseIcon(uint32_t type, std::vector<uint8_t>* data);
	bool _ParseMessage(std::vector<uint8_t>* data);
	bool _ParseVersion(std::vector<uint8_t>* data);
	bool _ParseVersionRecord(std::vector<uint8_t>* data);

	// A reference, not a copy: the text must outlive the parser.
	const std::string& fText;
	size_t fPosition;
	// Follows the lexer, which may be one token ahead after a peek. Parsers therefore report
	// token.line rather than this.
	int fLine;
	bool fHavePeeked = false;
	Token fPeeked;
	// Empty as long as nothing has failed. Loops that end on a false return test it to tell a
	// normal end from a fault.
	std::string fError;
};

// Keeps only the first message, so a later failure on the way out can't hide the cause. It returns
// false in every case, which lets callers write "return _Fail(...)".
bool
DefinitionParser::_Fail(int line, const std::string& message)
{
	if (fError.empty())
		fError = std::to_string(line) + ": " + message;
	return false;
}

bool
DefinitionParser::_Lex(Token* token)
{
	while (fPosition < fText.size()) {
		char c = fText[fPosition];
		if (c == '\n') {
			fLine++;
			fPosition++;
		} else if (c == ' ' || c == '\t' || c == '\r') {
			fPosition++;
		} else if (c == '#') {
			// Stops at the newline without consuming it, so the branch above still counts the
			// line.
			while (fPosition < fText.size() && fText[fPosition] != '\n')
				fPosition++;
		} else
			break;
	}
	// Taken after the blanks and comments are skipped, so it is the line the token starts on. The
	// text is cleared because callers reuse Token objects.
	token->line = fLine;
	token->text.clear();
	if (fPosition >= fText.size()) {
		// The position doesn't move here, so asking again yields kEnd again.
		token->kind = kEnd;
		return true;
	}

	char c = fText[fPosition];
	if (c == '{' || c == '}') {
		token->kind = c == '{' ? kOpen : kClose;
		fPosition++;
		return true;
	}
	if (c == '"')
		return _LexString(token);
	if (c == '\'') {
		// Type codes have no escapes; the next quote closes the code, and a newline before it is a
		// fault.
		size_t start = fPosition + 1;
		size_t end = start;
		while (end < fText.size() && fText[end] != '\'' && fText[end] != '\n')
			end++;
		if (end >= fText.size() || fText[end] != '\'')
			return _Fail(fLine, "type code not closed with '");
		token->kind = kCode;
		token->text = fText.substr(start, end - start);
		fPosition = end + 1;
		// Exactly four bytes are guaranteed from here on, which the callers of FourCCFromText
		// build on.
		if (token->text.size() != 4)
			return _Fail(fLine, "a type code has four characters");
		for (char code : token->text) {
			// Bytes from 0x80 up fail whether char is signed or not: they are either negative, so
			// below 0x20, or above 0x7E.
			if (code < 0x20 || code > 0x7E)
				return _Fail(fLine, "a type code holds printable characters only");
		}
		return true;
	}
	if (IsWordCharacter(c)) {
		size_t start = fPosition;
		while (fPosition < fText.size() && IsWordCharacter(fText[fPosition]))
			fPosition++;
		token->kind = kWord;
		token->text = fText.substr(start, fPosition - start);
		return true;
	}
	// Unprintable bytes are reported by number to keep the message readable.
	if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7E)
		return _Fail(fLine, "unexpected byte " + std::to_string((unsigned char)c));
	return _Fail(fLine, std::string("unexpected character '") + c + "'");
}

// Entered from _Lex with the position on the opening quote and the text already empty. Decodes
// escapes as it goes and leaves the position after the closing quote.
bool
DefinitionParser::_LexString(Token* token)
{
	token->kind = kString;
	fPosition++;
	while (true) {
		if (fPosition >= fText.size() || fText[fPosition] == '\n')
			return _Fail(fLine, "string not closed on its line");
		char c = fText[fPosition++];
		if (c == '"')
			return true;
		if (c != '\\') {
			// The cast matters: bytes from 0x80 up, as in UTF-8 text, would count as negative
			// where char is signed and be refused as control characters.
			if ((unsigned char)c < 0x20 && c != '\t')
				return _Fail(fLine, "control character in a string");
			token->text += c;
			continue;
		}
		if (fPosition >= fText.size())
			return _Fail(fLine, "string not closed on its line");
		char escape = fText[fPosition++];
		switch (escape) {
			case 'n': token->text += '\n'; break;
			case 't': token->text += '\t'; break;
			case '\\': token->text += '\\'; break;
			case '"': token->text += '"'; break;
			case 'x': {
				// Each digit is checked against the end of the text before it is read. \x41 gives
				// 4 * 16 + 1 = 65, the letter A.
				int high = fPosition < fText.size() ? HexValue(fText[fPosition]) : -1;
				int low = fPosition + 1 < fText.size() ? HexValue(fText[fPosition + 1]) : -1;
				if (high < 0 || low < 0)
					return _Fail(fLine, "\\x needs two hex digits");
				// Later steps pass strings on with c_str() or end them with a NUL, so one inside
				// would cut the text short.
				if (high == 0 && low == 0)
					return _Fail(fLine, "a string cannot hold a NUL");
				token->text += (char)(high * 16 + low);
				fPosition += 2;
				break;
			}
			default:
				return _Fail(fLine, std::string("unknown escape \\") + escape);
		}
	}
}

bool
DefinitionParser::_Next(Token* token)
{
	// A peeked token has to go out first, or it would be lost and the tokens would come out of
	// order.
	if (fHavePeeked) {
		*token = fPeeked;
		fHavePeeked = false;
		return true;
	}
	return _Lex(token);
}

// Looks at the next token without consuming it; repeated calls give the same one. If lexing fails,
// nothing is stored and fError holds the reason.
bool
DefinitionParser::_Peek(Token* token)
{
	if (!fHavePeeked) {
		if (!_Lex(&fPeeked))
			return false;
		fHavePeeked = true;
	}
	*token = fPeeked;
	return true;
}

// Consumes the token even when it is of the wrong kind, which does no harm because a mismatch ends
// the parse.
bool
DefinitionParser::_Expect(TokenKind kind, const char* what, Token* token)
{
	if (!_Next(token))
		return false;
	if (token->kind != kind) {
		return _Fail(token->line, std::string("expected ") + what + ", found "
			+ (token->kind == kWord ? "'" + token->text + "'" : KindName(token->kind)));
	}
	return true;
}

// Inside { ... }: the next token; false at the closing '}', and on a fault,
// which fError then holds.
bool
DefinitionParser::_NextInBlock(Token* token)
{
	// The end of the file counts as a token here and returns true. Each loop must therefore reject
	// kinds it doesn't expect, which is also what stops it when a '}' is missing.
	return _Next(token) && token->kind != kClose;
}

// Reads an optional minus, then decimal or 0x digits, and accepts low to high inclusive. A plus
// sign, a dot or an empty text is not a number. The value is written only on success.
bool
DefinitionParser::_ParseNumber(const Token& token, int64_t low, int64_t high,
	int64_t* value)
{
	const std::string& text = token.text;
	size_t i = 0;
	bool negative = false;
	if (i < text.size() && text[i] == '-') {
		negative = true;
		i++;
	}
	int base = 10;
	// Needs at least one digit after the prefix. A bare "0x" stays decimal and then fails on the
	// x.
	if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
		base = 16;
		i += 2;
	}
	if (i >= text.size())
		return _Fail(token.line, "'" + text + "' is not a number");
	int64_t result = 0;
	for (; i < text.size(); i++) {
		int digit = HexValue(text[i]);
		if (digit < 0 || digit >= base)
			return _Fail(token.line, "'" + text + "' is not a number");
		result = result * base + digit;
		// Stops before int64_t can overflow: at most 2^33 goes into the next multiplication by 16.
		// The bounds callers pass fit in 32 bits, so a value cut off here still fails the range
		// check, with either sign.
		if (result > ((int64_t)1 << 33))
			break;
	}
	if (negative)
		result = -result;
	if (result < low || result > high) {
		return _Fail(token.line, "'" + text + "' is out of range ("
			+ std::to_string(low) + " to " + std::to_string(high) + ")");
	}
	*value = result;
	return true;
}

// Collects into a local vector and moves it out only at the end of the text, so a fault leaves the
// caller's vector as it was. An empty definition succeeds with no resources.
bool
DefinitionParser::Compile(std::vector<Resource>* resources, std::string* error)
{
	std::vector<Resource> result;
	std::map<std::pair<uint32_t, int32_t>, int> defined;
	while (true) {
		Token token;
		// Peeks so that the end of the text is noticed here, while a real token stays in place for
		// _ParseResource.
		if (!_Peek(&token))
			break;
		if (token.kind == kEnd) {
			*resources = std::move(result);
			return true;
		}
		Resource resource;
		int line = 0;
		if (!_ParseResource(&resource, &line))
			break;
		// Type and id together identify a resource: the same id under two types is fine, and the
		// name plays no part. The map remembers the line for the message about a duplicate.
		auto key = std::make_pair(resource.type, resource.id);
		auto previous = defined.find(key);
		if (previous != defined.end()) {
			_Fail(line, "resource '" + TypeCodeString(resource.type) + "' "
				+ std::to_string(resource.id) + " is already defined on line "
				+ std::to_string(previous->second));
			break;
		}
		if (result.size() >= kMaxResourceCount) {
			_Fail(line, "too many resources");
			break;
		}
		defined[key] = line;
		result.push_back(std::move(resource));
	}
	if (error != NULL)
		*error = fError;
	return false;
}

// Reads: resource 'TYPE' id, an optional "name", a kind word and then its value. The line goes
// back to Compile, which needs it for faults found after the resource is complete.
bool
DefinitionParser::_ParseResource(Resource* resource, int* line)
{
	Token token;
	if (!_Expect(kWord, "'resource'", &token))
		return false;
	if (token.text != "resource")
		return _Fail(token.line, "expected 'resource', found '" + token.text + "'");
	*line = token.line;

	if (!_Expect(kCode, "the resource's type code, as 'ABCD'", &token))
		return false;
	resource->type = FourCCFromText(token.text.c_str());

	if (!_Expect(kWord, "the resource's id", &token))
		return false;
	int64_t id;
	if (!_ParseNumber(token, INT32_MIN, INT32_MAX, &id))
		return false;
	resource->id = (int32_t)id;

	// The name is optional, and one token of lookahead settles it: a name is a string, while the
	// kind that must follow is a word.
	if (!_Peek(&token))
		return false;
	resource->hasName = false;
	if (token.kind == kString) {
		_Next(&token);
		// At most 65534 bytes, so the length with a terminating NUL still fits in 16 bits. An
		// empty "" is accepted and still sets hasName.
		if (token.text.size() >= 0xFFFF)
			return _Fail(token.line, "the name is too long");
		resource->hasName = true;
		resource->name = token.text;
	}

	if (!_Expect(kWord, "the kind of value (string, int32, raw, icon, message, version)",
			&token)) {
		return false;
	}
	const std::string& kind = token.text;
	if (kind == "string")
		return _ParseString(&resource->data);
	if (kind == "int32") {
		Token number;
		int64_t value;
		// The range covers signed and unsigned spellings alike: -1 and 4294967295 store the same
		// 32 bits.
		if (!_Expect(kWord, "a number", &number)
			|| !_ParseNumber(number, INT32_MIN, UINT32_MAX, &value)) {
			return false;
		}
		resource->data.resize(4);
		WriteLE32(resource->data.data(), (uint32_t)value);
		return true;
	}
	if (kind == "raw")
		return _ParseRaw(&resource->data);
	if (kind == "icon")
		return _ParseIcon(resource->type, &resource->data);
	if (kind == "message")
		return _ParseMessage(&resource->data);
	if (kind == "version")
		return _ParseVersion(&resource->data);
	return _Fail(token.line, "unknown kind of value '" + kind + "'");
}

bool
DefinitionParser::_ParseString(std::vector<uint8_t>* data)
{
	Token token;
	if (!_Expect(kString, "a string", &token))
		return false;
	// Copied out because the peeks below overwrite the token.
	std::string text = token.text;
	// Adjacent strings join, so a long one can be split over lines.
	while (_Peek(&token) && token.kind == kString) {
		_Next(&token);
		text += token.text;
	}
	// The loop also ends when a peek fails, so a lexing fault after the string must be caught
	// here. Otherwise the token that ended it stays peeked for the next resource.
	if (!fError.empty())
		return false;
	// "ab" "cd" becomes abcd and one NUL, five bytes.
	data->assign(text.begin(), text.end());
	data->push_back('\0');
	return true;
}

// Blanks may fall between any two whole bytes: 0A 0B0C gives three. An empty block gives an empty
// resource. Digits carry no 0x, since the x is refused.
bool
DefinitionParser::_ParseRaw(std::vector<uint8_t>* data)
{
	Token token;
	if (!_Expect(kOpen, "'{'", &token))
		return false;
	while (_NextInBlock(&token)) {
		if (token.kind != kWord)
			return _Fail(token.line, std::string("expected hex bytes, found ") + KindName(token.kind));
		// Must come before AppendHexBytes, which would ignore the odd digit.
		if (token.text.size() % 2 != 0)
			return _Fail(token.line, "odd number of hex digits in '" + token.text + "'");
		if (!AppendHexBytes(token.text, data))
			return _Fail(token.line, "'" + token.text + "' is not hex bytes");
		if (data->size() > kMaxDefinitionSize)
			return _Fail(token.line, "raw data too large");
	}
	return fError.empty();
}

// Reads the width, then as many rows as the icon is wide, one byte per pixel. A 32-pixel icon
// takes 32 rows of 64 digits and yields 1024 bytes, a 16-pixel one 256.
bool
DefinitionParser::_ParseIcon(uint32_t type, std::vector<uint8_t>* data)
{
	Token token;
	int64_t size;
	if (!_Expect(kWord, "the icon's size (32 or 16)", &token)
		|| !_ParseNumber(token, 0, INT32_MAX, &size)) {
		return false;
	}
	if (size != B_LARGE_ICON && size != B_MINI_ICON)
		return _Fail(token.line, "an icon is 32 or 16 pixels wide");
	// Only the two standard icon types fix the size; under another type either size is accepted.
	if ((type == B_LARGE_ICON_TYPE && size != B_LARGE_ICON)
		|| (type == B_MINI_ICON_TYPE && size != B_MINI_ICON)) {
		return _Fail(token.line, "a '" + TypeCodeString(type) + "' icon is "
			+ (type == B_LARGE_ICON_TYPE ? "32" : "16") + " pixels wide");
	}
	int openLine = token.line;
	if (!_Expect(kOpen, "'{'", &token))
		return false;
	openLine = token.line;
	int64_t rows = 0;
	while (_NextInBlock(&token)) {
		if (token.kind != kWord) {
			return _Fail(token.line, std::string("expected a row of pixels, found ")
				+ KindName(token.kind));
		}
		// Checked before the row is appended, so the data can't grow past size * size bytes.
		if (rows == size)
			return _Fail(token.line, "more than " + std::to_string(size) + " rows");
		if ((int64_t)token.text.size() != size * 2) {
			return _Fail(token.line, "a row holds " + std::to_string(size)
				+ " pixels as two hex digits each; this one has "
				+ std::to_string(token.text.size()) + " digits");
		}
		if (!AppendHexBytes(token.text, data))
			return _Fail(token.line, "'" + token.text + "' is not a row of hex pixels");
		rows++;
	}
	if (!fError.empty())
		return false;
	// The token is the closing '}' here, so the fault is reported at the block's end and the
	// message adds where it began.
	if (rows != size) {
		return _Fail(token.line, "the icon has " + std::to_string(rows) + " rows, not "
			+ std::to_string(size) + " (it starts on line " + std::to_string(openLine) + ")");
	}
	return true;
}

// Builds a real BMessage from the fields and stores its flattened form, leaving the byte layout to
// the system. Repeating a name with the same type adds another value to that field.
bool
DefinitionParser::_ParseMessage(std::vector<uint8_t>* data)
{
	Token token;
	if (!_Expect(kOpen, "'{'", &token))
		return false;
	BMessage message;
	while (_NextInBlock(&token)) {
		if (token.kind != kWord)
			return _Fail(token.line, std::string("expected a field, found ") + KindName(token.kind));
		if (token.text == "what") {
			Token value;
			if (!_Next(&value))
				return false;
			// The code may be given as 'ABCD' or as a number. A later "what" replaces an earlier
			// one.
			if (value.kind == kCode) {
				message.what = FourCCFromText(value.text.c_str());
				continue;
			}
			int64_t what;
			if (value.kind != kWord)
				return _Fail(value.line, "expected a number or a type code after 'what'");
			if (!_ParseNumber(value, 0, UINT32_MAX, &what))
				return false;
			message.what = (uint32_t)what;
			continue;
		}
		if (token.text != "string" && token.text != "int32")
			return _Fail(token.line, "unknown message field kind '" + token.text + "'");
		bool isString = token.text == "string";
		Token name;
		if (!_Expect(kString, "the field's name", &name))
			return false;
		if (name.text.empty() || name.text.size() > 254)
			return _Fail(name.line, "a field name has 1 to 254 characters");
		status_t status;
		Token value;
		if (isString) {
			if (!_Expect(kString, "the field's string", &value))
				return false;
			status = message.AddString(name.text.c_str(), value.text.c_str());
		} else {
			int64_t number;
			// Signed range only, unlike the int32 resource kind: 4294967295 is refused here.
			if (!_Expect(kWord, "the field's number", &value)
				|| !_ParseNumber(value, INT32_MIN, INT32_MAX, &number)) {
				return false;
			}
			status = message.AddInt32(name.text.c_str(), (int32)number);
		}
		// Reached, for example, when a name is used again with the other type.
		if (status != B_OK)
			return _Fail(name.line, "the message refuses the field (" + std::to_string(status) + ")");
	}
	if (!fError.empty())
		return false;
	// Asked only after the last field is in, since the buffer for Flatten is sized from it.
	ssize_t size = message.FlattenedSize();
	if (size <= 0)
		return _Fail(token.line, "the message cannot be flattened");
	data->resize((size_t)size);
	status_t status = message.Flatten((char*)data->data(), size);
	if (status != B_OK)
		return _Fail(token.line, "the message cannot be flattened (" + std::to_string(status) + ")");
	return true;
}

// Appends the records one after another in the order written, so two of them give 2 * 340 = 680
// bytes.
bool
DefinitionParser::_ParseVersion(std::vector<uint8_t>* data)
{
	Token token;
	if (!_Expect(kOpen, "'{'", &token))
		return false;
	int records = 0;
	while (_NextInBlock(&token)) {
		if (token.kind != kWord || token.text != "record")
			return _Fail(token.line, "expected 'record' or '}'");
		if (!_ParseVersionRecord(data))
			return false;
		records++;
	}
	if (!fError.empty())
		return false;
	if (records == 0)
		return _Fail(token.line, "a version holds at least one record");
	return true;
}

// Fills one record in a local buffer: version numbers at 0, 4 and 8, variety at 12, internal at
// 16, short text at 20, long text at 84. Fields may come in any order; a repeated one replaces the
// earlier value.
bool
DefinitionParser::_ParseVersionRecord(std::vector<uint8_t>* data)
{
	Token token;
	if (!_Expect(kOpen, "'{'", &token))
		return false;
	uint8_t record[kVersionInfoSize];
	// Fields left out stay zero, and the texts are padded with zeros.
	memset(record, 0, sizeof(record));
	while (_NextInBlock(&token)) {
		if (token.kind != kWord)
			return _Fail(token.line, std::string("expected a version field, found ") + KindName(token.kind));
		Token value;
		// The value is read before the field is known, so it may be any token, even '}' or the
		// end. The branches below check its kind themselves.
		if (!_Next(&value))
			return false;
		if (token.text == "version") {
			// major.middle.minor
			const std::string& text = value.text;
			// For 1.2.3 the dots are at 1 and 3, giving the parts 1, 2 and 3. A missing or third
			// dot is refused here, while an empty part, as in 1..3, fails in _ParseNumber.
			size_t first = text.find('.');
			size_t second = first == std::string::npos ? first : text.find('.', first + 1);
			if (value.kind != kWord || second == std::string::npos
				|| text.find('.', second + 1) != std::string::npos) {
				return _Fail(value.line, "a version is written MAJOR.MIDDLE.MINOR");
			}
			Token parts[3] = {
				{ kWord, text.substr(0, first), value.line },
				{ kWord, text.substr(first + 1, second - first - 1), value.line },
				{ kWord, text.substr(second + 1), value.line }
			};
			for (int i = 0; i < 3; i++) {
				int64_t number;
				if (!_ParseNumber(parts[i], 0, UINT32_MAX, &number))
					return false;
				WriteLE32(record + 4 * i, (uint32_t)number);
			}
		} else if (token.text == "variety") {
			int variety = -1;
			for (int i = 0; i < 6; i++) {
				if (value.kind == kWord && value.text == kVarieties[i])
					variety = i;
			}
			if (variety < 0) {
				return _Fail(value.line, "a variety is one of development, alpha, beta,"
					" gamma, golden_master, final");
			}
			WriteLE32(record + 12, (uint32_t)variety);
		} else if (token.text == "internal") {
			int64_t number;
			if (value.kind != kWord)
				return _Fail(value.line, "expected a number after 'internal'");
			if (!_ParseNumber(value, 0, UINT32_MAX, &number))
				return false;
			WriteLE32(record + 16, (uint32_t)number);
		} else if (token.text == "short" || token.text == "long") {
			bool isShort = token.text == "short";
			size_t width = isShort ? kShortInfoSize : kLongInfoSize;
			if (value.kind != kString)
				return _Fail(value.line, "expected a string after '" + token.text + "'");
			// One byte is kept for the NUL, so the short text holds at most 63 bytes and the long
			// one 255.
			if (value.text.size() >= width) {
				return _Fail(value.line, "the " + token.text + " description holds at most "
					+ std::to_string(width - 1) + " bytes");
			}
			uint8_t* field = record + 20 + (isShort ? 0 : kShortInfoSize);
			// Clears the whole field first; otherwise a shorter repeat would leave the tail of the
			// longer text behind it.
			memset(field, 0, width);
			memcpy(field, value.text.data(), value.text.size());
		} else
			return _Fail(token.line, "unknown version field '" + token.text + "'");
	}
	if (!fError.empty())
		return false;
	// Appended only once the block has closed without a fault, so no partial record gets into the
	// data.
	data->insert(data->end(), record, record + sizeof(record));
	return true;
}

} // namespace

// Checks the size before parsing and turns a failed allocation into an ordinary error. The error
// pointer may be null; a null resources pointer gives false without a message.
bool
CompileResourceDefinition(const std::string& text,
	std::vector<Resource>* resources, std::string* error)
{
	if (resources == NULL)
		return false;
	if (text.size() > kMaxDefinitionSize) {
		if (error != NULL)
			*error = "1: the definition is too large";
		return false;
	}
	// Memory running out is a fault like the others: nothing throws out.
	try {
		DefinitionParser parser(text);
		return parser.Compile(resources, error);
	} catch (const std::bad_alloc&) {
		// Drops whatever the vector held, so the caller doesn't mistake it for a result.
		resources->clear();
		if (error != NULL)
			*error = "1: out of memory";
		return false;
	}
}
