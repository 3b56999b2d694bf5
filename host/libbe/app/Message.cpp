// BMessage: named, typed fields of one or more items each, and the old
// (R5) flattened form the platform keeps messages in on disk.
#include "Kits.h"

#include "ByteOrder.h"
#include "ByteReader.h"

#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const uint32 kMessageMagic = 0x464F4231;    // 'FOB1'
const size_t kHeaderSize = 17;              // up to and with the flags
const size_t kChecksumStart = 8;

const uint8 kMessageValid = 0x01;
const uint8 kMessageHasTarget = 0x02;
const uint8 kMessageHasReply = 0x04;
const uint8 kMessageScripting = 0x08;
const size_t kTargetSize = 4;
const size_t kReplySize = 3 * 4 + 4;

const uint8 kFieldValid = 0x01;
const uint8 kFieldMini = 0x02;
const uint8 kFieldFixedSize = 0x04;
const uint8 kFieldSingleItem = 0x08;

// A field name's length is one byte in the flattened form.
const size_t kMaxNameLength = 255;
// A flattened ref: device (4), directory (8), the name and its NUL.
const size_t kRefHeaderSize = 12;
const size_t kItemAlignment = 8;

size_t
PaddedItemSize(size_t size)
{
	return (4 + size + kItemAlignment - 1) & ~(kItemAlignment - 1);
}

// The padding behind a variable-size item; the last one may end early.
size_t
PaddingAfter(size_t size, size_t remaining)
{
	size_t padding = PaddedItemSize(size) - 4 - size;
	return padding < remaining ? padding : remaining;
}

// Items whose readers trust their layout are checked on the way in, so that
// a Find never reads past an item.
bool
IsValidItem(type_code type, const uint8* data, size_t size)
{
	switch (type) {
		case B_INT32_TYPE:
			return size == sizeof(int32);
		case B_STRING_TYPE:
			return size >= 1 && data[size - 1] == '\0';
		case B_REF_TYPE:
			if (size == kRefHeaderSize)
				return true;    // a ref without a name
			return size > kRefHeaderSize
				&& memchr(data + kRefHeaderSize, '\0', size - kRefHeaderSize)
					== data + size - 1;
		default:
			return true;
	}
}

// Where an item starts in its field's buffer: at the natural alignment of
// its size, up to 8, so that what FindData gives can be read as the type it
// holds; one-byte items stay packed.
size_t
ItemAlignment(size_t size)
{
	if (size >= 8)
		return 8;
	if (size >= 4)
		return 4;
	return size >= 2 ? 2 : 1;
}

} // namespace

// A field keeps its items in one buffer: fixed-size items back to back,
// variable-size ones where their extents say. A message so needs little
// more than its flattened size, whatever its items are.
struct BMessage::Field {
	struct Extent {
		uint32 offset;
		uint32 size;
	};

	Field() : next(NULL), type(0), fixedSize(false), itemSize(0), count(0),
		dataSize(0) {}

	const uint8* Item(size_t index, size_t* size) const
	{
		if (fixedSize) {
			*size = itemSize;
			return &bytes[index * itemSize];
		}
		*size = extents[index].size;
		return &bytes[extents[index].offset];
	}

	size_t FlattenedItemSize(size_t size) const
	{
		return fixedSize ? size : PaddedItemSize(size);
	}

	bool IsMini() const
	{
		return count < 256 && dataSize < 256;
	}

	size_t FlattenedSize() const
	{
		bool mini = IsMini();
		size_t size = 1 + 4;
		if (count != 1)
			size += mini ? 1 : 4;
		size += mini ? 1 : 4;
		return size + 1 + name.size() + dataSize;
	}

	Field* next;
	std::string name;
	type_code type;
	bool fixedSize;
	size_t itemSize;              // fixed size: every item's
	size_t count;
	uint64 dataSize;              // the items' size in the flattened form
	std::vector<uint8> bytes;
	std::vector<Extent> extents;  // variable size: one per item
};

// The fields by name: how Add, Find and Unflatten find a field.
struct BMessage::FieldIndex {
	std::unordered_map<std::string_view, Field*> fields;
};

BMessage::BMessage()
	:
	what(0),
	fFields(NULL),
	fLastField(NULL),
	fIndex(NULL),
	fFieldCount(0)
{
}

BMessage::BMessage(uint32 command)
	:
	what(command),
	fFields(NULL),
	fLastField(NULL),
	fIndex(NULL),
	fFieldCount(0)
{
}

BMessage::BMessage(const BMessage& other)
	:
	what(other.what),
	fFields(NULL),
	fLastField(NULL),
	fIndex(NULL),
	fFieldCount(0)
{
	_CopyFieldsFrom(other);
}

BMessage::~BMessage()
{
	MakeEmpty();
	delete fIndex;
}

BMessage&
BMessage::operator=(const BMessage& other)
{
	if (this == &other)
		return *this;
	MakeEmpty();
	what = other.what;
	_CopyFieldsFrom(other);
	return *this;
}

// On B_NO_MEMORY the copy holds the fields copied so far.
status_t
BMessage::_CopyFieldsFrom(const BMessage& other)
{
	for (const Field* field = other.fFields; field != NULL; field = field->next) {
		Field* copy = new (std::nothrow) Field;
		if (copy == NULL)
			return B_NO_MEMORY;
		try {
			*copy = *field;
		} catch (const std::bad_alloc&) {
			delete copy;
			return B_NO_MEMORY;
		}
		status_t status = _AppendField(copy);
		if (status != B_OK) {
			delete copy;
			return status;
		}
	}
	return B_OK;
}

// B_OK, B_NO_MEMORY (the field is not taken).
status_t
BMessage::_AppendField(Field* field)
{
	if (fIndex == NULL) {
		fIndex = new (std::nothrow) FieldIndex;
		if (fIndex == NULL)
			return B_NO_MEMORY;
	}
	try {
		fIndex->fields.emplace(std::string_view(field->name), field);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	field->next = NULL;
	if (fLastField != NULL)
		fLastField->next = field;
	else
		fFields = field;
	fLastField = field;
	fFieldCount++;
	return B_OK;
}

BMessage::Field*
BMessage::_FindField(const char* name) const
{
	if (fIndex == NULL)
		return NULL;
	auto found = fIndex->fields.find(std::string_view(name));
	return found != fIndex->fields.end() ? found->second : NULL;
}

// B_OK, B_BAD_VALUE (no name or data, a name too long to flatten, an item
// that does not fit the field or is not a well-formed item of its type, a
// field that would grow past what its flattened form can say),
// B_BAD_TYPE (the field holds another type), B_NO_MEMORY.
status_t
BMessage::_AddItem(const char* name, type_code type, const void* data,
	size_t size, bool fixedSize)
{
	if (name == NULL || data == NULL || size == 0
		|| strnlen(name, kMaxNameLength + 1) > kMaxNameLength
		|| size > (size_t)INT32_MAX - kItemAlignment) {
		return B_BAD_VALUE;
	}
	const uint8* bytes = static_cast<const uint8*>(data);
	if (!IsValidItem(type, bytes, size))
		return B_BAD_VALUE;

	Field* field = _FindField(name);
	if (field != NULL) {
		if (field->type != type)
			return B_BAD_TYPE;
		if (field->fixedSize != fixedSize
			|| (fixedSize && field->itemSize != size)) {
			return B_BAD_VALUE;
		}
		return _AppendItem(field, bytes, size);
	}

	field = new (std::nothrow) Field;
	if (field == NULL)
		return B_NO_MEMORY;
	try {
		field->name = name;
	} catch (const std::bad_alloc&) {
		delete field;
		return B_NO_MEMORY;
	}
	field->type = type;
	field->fixedSize = fixedSize;
	field->itemSize = fixedSize ? size : 0;
	status_t status = _AppendItem(field, bytes, size);
	if (status == B_OK)
		status = _AppendField(field);
	if (status != B_OK)
		delete field;
	return status;
}

// Adds an item already checked against the field. B_OK, B_BAD_VALUE (the
// field would outgrow its flattened form), B_NO_MEMORY (nothing added).
status_t
BMessage::_AppendItem(Field* field, const uint8* data, size_t size)
{
	uint64 dataSize = field->dataSize + field->FlattenedItemSize(size);
	size_t offset = field->bytes.size();
	if (!field->fixedSize) {
		size_t alignment = ItemAlignment(size);
		offset = (offset + alignment - 1) & ~(alignment - 1);
	}
	if (field->count >= (size_t)INT32_MAX || dataSize > UINT32_MAX
		|| offset + size > UINT32_MAX) {
		return B_BAD_VALUE;
	}
	try {
		if (!field->fixedSize)
			field->extents.push_back({ (uint32)offset, (uint32)size });
		field->bytes.resize(offset + size);
	} catch (const std::bad_alloc&) {
		if (field->extents.size() > field->count)
			field->extents.pop_back();
		return B_NO_MEMORY;
	}
	memcpy(&field->bytes[offset], data, size);
	field->count++;
	field->dataSize = dataSize;
	return B_OK;
}

status_t
BMessage::AddRef(const char* name, const entry_ref* ref)
{
	if (ref == NULL)
		return B_BAD_VALUE;
	size_t nameSize = ref->name != NULL ? strlen(ref->name) + 1 : 0;
	std::vector<uint8> flat;
	try {
		flat.resize(kRefHeaderSize + nameSize);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	WriteLE32(&flat[0], (uint32)ref->device);
	WriteLE32(&flat[4], (uint32)(uint64)ref->directory);
	WriteLE32(&flat[8], (uint32)((uint64)ref->directory >> 32));
	if (nameSize > 0)
		memcpy(&flat[kRefHeaderSize], ref->name, nameSize);
	return _AddItem(name, B_REF_TYPE, &flat[0], flat.size(), false);
}

status_t
BMessage::AddString(const char* name, const char* string)
{
	if (string == NULL)
		return B_BAD_VALUE;
	return _AddItem(name, B_STRING_TYPE, string, strlen(string) + 1, false);
}

status_t
BMessage::AddInt32(const char* name, int32 value)
{
	return _AddItem(name, B_INT32_TYPE, &value, sizeof(value), true);
}

status_t
BMessage::AddData(const char* name, type_code type, const void* data,
	ssize_t numBytes, bool isFixedSize)
{
	if (numBytes <= 0)
		return B_BAD_VALUE;
	return _AddItem(name, type, data, (size_t)numBytes, isFixedSize);
}

// B_OK, B_BAD_VALUE (no name or no place for the result), B_NAME_NOT_FOUND
// (no such field), B_BAD_TYPE (a field of another type), B_BAD_INDEX (no
// item at index).
status_t
BMessage::_FindItem(const char* name, type_code type, int32 index,
	const void** data, size_t* size) const
{
	if (name == NULL || data == NULL || size == NULL)
		return B_BAD_VALUE;
	const Field* field = _FindField(name);
	if (field == NULL)
		return B_NAME_NOT_FOUND;
	if (type != B_ANY_TYPE && field->type != type)
		return B_BAD_TYPE;
	if (index < 0 || (size_t)index >= field->count)
		return B_BAD_INDEX;
	*data = field->Item((size_t)index, size);
	return B_OK;
}

status_t
BMessage::FindRef(const char* name, entry_ref* ref) const
{
	return FindRef(name, 0, ref);
}

// The codes of _FindItem, and B_NO_MEMORY.
status_t
BMessage::FindRef(const char* name, int32 index, entry_ref* ref) const
{
	if (ref == NULL)
		return B_BAD_VALUE;
	const void* data;
	size_t size;
	status_t status = _FindItem(name, B_REF_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	const uint8* bytes = static_cast<const uint8*>(data);
	const char* leaf = size > kRefHeaderSize
		? reinterpret_cast<const char*>(bytes + kRefHeaderSize) : NULL;
	status = ref->set_name(leaf);
	if (status != B_OK)
		return status;
	ref->device = (int32)ReadLE32(bytes);
	ref->directory = (int64)((uint64)ReadLE32(bytes + 4)
		| ((uint64)ReadLE32(bytes + 8) << 32));
	return B_OK;
}

status_t
BMessage::FindString(const char* name, const char** string) const
{
	return FindString(name, 0, string);
}

status_t
BMessage::FindString(const char* name, int32 index, const char** string) const
{
	if (string == NULL)
		return B_BAD_VALUE;
	const void* data;
	size_t size;
	status_t status = _FindItem(name, B_STRING_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	*string = static_cast<const char*>(data);
	return B_OK;
}

status_t
BMessage::FindInt32(const char* name, int32* value) const
{
	return FindInt32(name, 0, value);
}

status_t
BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	if (value == NULL)
		return B_BAD_VALUE;
	const void* data;
	size_t size;
	status_t status = _FindItem(name, B_INT32_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	memcpy(value, data, sizeof(int32));
	return B_OK;
}

// type B_ANY_TYPE finds a field of any type.
status_t
BMessage::FindData(const char* name, type_code type, int32 index,
	const void** data, ssize_t* numBytes) const
{
	if (numBytes == NULL)
		return B_BAD_VALUE;
	size_t size;
	status_t status = _FindItem(name, type, index, data, &size);
	if (status != B_OK)
		return status;
	*numBytes = (ssize_t)size;
	return B_OK;
}

int32
BMessage::CountNames(type_code type) const
{
	int32 count = 0;
	for (const Field* field = fFields; field != NULL; field = field->next) {
		if (type == B_ANY_TYPE || field->type == type)
			count++;
	}
	return count;
}

bool
BMessage::IsEmpty() const
{
	return fFieldCount == 0;
}

// The index-th field of that type, in the order they were added.
// B_OK, B_BAD_VALUE, B_BAD_TYPE (no field of that type), B_BAD_INDEX.
status_t
BMessage::GetInfo(type_code type, int32 index, const char** name,
	type_code* typeFound, int32* countFound) const
{
	if (name == NULL || typeFound == NULL)
		return B_BAD_VALUE;
	if (CountNames(type) == 0)
		return B_BAD_TYPE;
	if (index < 0)
		return B_BAD_INDEX;
	for (const Field* field = fFields; field != NULL; field = field->next) {
		if (type != B_ANY_TYPE && field->type != type)
			continue;
		if (index-- > 0)
			continue;
		*name = field->name.c_str();
		*typeFound = field->type;
		if (countFound != NULL)
			*countFound = (int32)field->count;
		return B_OK;
	}
	return B_BAD_INDEX;
}

// B_OK, B_BAD_VALUE, B_NAME_NOT_FOUND.
status_t
BMessage::GetInfo(const char* name, type_code* typeFound,
	int32* countFound) const
{
	if (name == NULL || typeFound == NULL)
		return B_BAD_VALUE;
	const Field* field = _FindField(name);
	if (field == NULL)
		return B_NAME_NOT_FOUND;
	*typeFound = field->type;
	if (countFound != NULL)
		*countFound = (int32)field->count;
	return B_OK;
}

// B_OK, B_BAD_VALUE, B_NAME_NOT_FOUND.
status_t
BMessage::RemoveName(const char* name)
{
	if (name == NULL)
		return B_BAD_VALUE;
	Field* field = _FindField(name);
	if (field == NULL)
		return B_NAME_NOT_FOUND;
	Field* previous = NULL;
	for (Field* other = fFields; other != field; other = other->next)
		previous = other;
	if (previous != NULL)
		previous->next = field->next;
	else
		fFields = field->next;
	if (fLastField == field)
		fLastField = previous;
	fIndex->fields.erase(std::string_view(field->name));
	fFieldCount--;
	delete field;
	return B_OK;
}

status_t
BMessage::MakeEmpty()
{
	while (fFields != NULL) {
		Field* next = fFields->next;
		delete fFields;
		fFields = next;
	}
	fLastField = NULL;
	fFieldCount = 0;
	if (fIndex != NULL)
		fIndex->fields.clear();
	return B_OK;
}

ssize_t
BMessage::FlattenedSize() const
{
	size_t size = kHeaderSize + 1;
	for (const Field* field = fFields; field != NULL; field = field->next)
		size += field->FlattenedSize();
	return (ssize_t)size;
}

// B_OK, B_BAD_VALUE (no buffer, or one smaller than FlattenedSize()).
status_t
BMessage::Flatten(char* buffer, ssize_t size) const
{
	ssize_t needed = FlattenedSize();
	if (buffer == NULL || size < needed)
		return B_BAD_VALUE;

	uint8* out = reinterpret_cast<uint8*>(buffer);
	WriteLE32(out, kMessageMagic);
	WriteLE32(out + 8, (uint32)needed);
	WriteLE32(out + 12, what);
	out[16] = kMessageValid;
	WriteLE32(out + 4, BigEndianWordSum(out + kChecksumStart,
		kHeaderSize - kChecksumStart));

	uint8* p = out + kHeaderSize;
	for (const Field* field = fFields; field != NULL; field = field->next) {
		bool mini = field->IsMini();
		bool single = field->count == 1;
		uint32 count = (uint32)field->count;
		uint32 dataSize = (uint32)field->dataSize;

		*p++ = (uint8)(kFieldValid | (mini ? kFieldMini : 0)
			| (field->fixedSize ? kFieldFixedSize : 0)
			| (single ? kFieldSingleItem : 0));
		WriteLE32(p, field->type);
		p += 4;
		if (!single) {
			if (mini)
				*p++ = (uint8)count;
			else {
				WriteLE32(p, count);
				p += 4;
			}
		}
		if (mini)
			*p++ = (uint8)dataSize;
		else {
			WriteLE32(p, dataSize);
			p += 4;
		}
		*p++ = (uint8)field->name.size();
		memcpy(p, field->name.data(), field->name.size());
		p += field->name.size();

		if (field->fixedSize) {
			memcpy(p, field->bytes.data(), field->bytes.size());
			p += field->bytes.size();
			continue;
		}
		for (size_t i = 0; i < field->count; i++) {
			size_t size;
			const uint8* item = field->Item(i, &size);
			size_t padded = PaddedItemSize(size);
			WriteLE32(p, (uint32)size);
			memcpy(p + 4, item, size);
			memset(p + 4 + size, 0, padded - 4 - size);
			p += padded;
		}
	}
	*p = 0;
	return B_OK;
}

// Reads at most size bytes. On failure the message is left empty.
// B_OK, B_BAD_VALUE (no buffer, truncated or inconsistent), B_BAD_DATA (not
// a flattened message of this format), B_NO_MEMORY.
status_t
BMessage::Unflatten(const char* buffer, ssize_t size)
{
	MakeEmpty();
	what = 0;
	if (buffer == NULL || size < 0)
		return B_BAD_VALUE;
	const uint8* data = reinterpret_cast<const uint8*>(buffer);
	if (size < 4 || ReadLE32(data) != kMessageMagic)
		return B_BAD_DATA;
	if ((size_t)size < kHeaderSize + 1)
		return B_BAD_VALUE;

	uint32 flattenedSize = ReadLE32(data + 8);
	if (flattenedSize < kHeaderSize + 1 || flattenedSize > (size_t)size)
		return B_BAD_VALUE;
	uint8 flags = data[16];
	if ((flags & kMessageValid) == 0
		|| (flags & ~(kMessageValid | kMessageHasTarget | kMessageHasReply
			| kMessageScripting)) != 0) {
		return B_BAD_VALUE;
	}
	size_t headerSize = kHeaderSize;
	if ((flags & kMessageHasTarget) != 0)
		headerSize += kTargetSize;
	if ((flags & kMessageHasReply) != 0)
		headerSize += kReplySize;
	if (flattenedSize < headerSize + 1)
		return B_BAD_VALUE;
	if (ReadLE32(data + 4)
			!= BigEndianWordSum(data + kChecksumStart, headerSize - kChecksumStart)) {
		return B_BAD_VALUE;
	}

	status_t status;
	try {
		status = _UnflattenFields(data + headerSize, flattenedSize - headerSize);
	} catch (const std::bad_alloc&) {
		status = B_NO_MEMORY;
	}
	if (status != B_OK) {
		MakeEmpty();
		return status;
	}
	// Where a message goes and where its reply goes mean nothing here; only
	// what it holds is kept.
	what = ReadLE32(data + 12);
	return B_OK;
}

// The fields and their end mark, exactly filling size bytes.
status_t
BMessage::_UnflattenFields(const uint8* data, size_t size)
{
	BPrivate::ByteReader reader(data, size);
	while (true) {
		uint8 flags;
		if (!reader.ReadUInt8(&flags))
			return B_BAD_VALUE;
		if (flags == 0)
			break;
		if ((flags & kFieldValid) == 0
			|| (flags & ~(kFieldValid | kFieldMini | kFieldFixedSize
				| kFieldSingleItem)) != 0) {
			return B_BAD_VALUE;
		}
		bool mini = (flags & kFieldMini) != 0;

		uint32 type = 0;
		uint32 count = 1;
		uint32 dataSize = 0;
		uint8 small = 0;
		reader.ReadLE32(&type);
		if ((flags & kFieldSingleItem) == 0) {
			if (mini && reader.ReadUInt8(&small))
				count = small;
			else if (!mini)
				reader.ReadLE32(&count);
		}
		if (mini && reader.ReadUInt8(&small))
			dataSize = small;
		else if (!mini)
			reader.ReadLE32(&dataSize);
		uint8 nameLength = 0;
		reader.ReadUInt8(&nameLength);
		const uint8* name = reader.Take(nameLength);
		const uint8* items = reader.Take(dataSize);
		if (reader.Failed() || count == 0 || count > (uint32)INT32_MAX
			|| memchr(name, '\0', nameLength) != NULL) {
			return B_BAD_VALUE;
		}

		Field* field = new (std::nothrow) Field;
		if (field == NULL)
			return B_NO_MEMORY;
		status_t status = _UnflattenField(field, type,
			(flags & kFieldFixedSize) != 0, count, items, dataSize);
		if (status == B_OK) {
			try {
				field->name.assign(reinterpret_cast<const char*>(name),
					nameLength);
			} catch (const std::bad_alloc&) {
				status = B_NO_MEMORY;
			}
		}
		// Names are checked against the index that Add and Find use: a
		// message of many fields costs no more than its size.
		if (status == B_OK && _FindField(field->name.c_str()) != NULL)
			status = B_BAD_VALUE;
		if (status == B_OK)
			status = _AppendField(field);
		if (status != B_OK) {
			delete field;
			return status;
		}
	}
	if (reader.Position() != size)
		return B_BAD_VALUE;
	return B_OK;
}

// Reads count items from data[0, dataSize) into the empty field, checking
// each as Add would. B_OK, B_BAD_VALUE, B_NO_MEMORY.
status_t
BMessage::_UnflattenField(Field* field, type_code type, bool fixedSize,
	uint32 count, const uint8* data, size_t dataSize)
{
	field->type = type;
	field->fixedSize = fixedSize;

	if (fixedSize) {
		if (dataSize % count != 0 || dataSize / count == 0)
			return B_BAD_VALUE;
		size_t itemSize = dataSize / count;
		for (size_t i = 0; i < count; i++) {
			if (!IsValidItem(type, data + i * itemSize, itemSize))
				return B_BAD_VALUE;
		}
		try {
			field->bytes.assign(data, data + dataSize);
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		field->itemSize = itemSize;
		field->count = count;
		field->dataSize = dataSize;
		return B_OK;
	}

	// Each item has at least its size word; past that, the buffer is sized
	// once, from what the items hold.
	if (count > dataSize / 4)
		return B_BAD_VALUE;
	try {
		field->extents.reserve(count);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	BPrivate::ByteReader reader(data, dataSize);
	size_t stored = 0;
	// Flattened again, every item has all its padding.
	uint64 paddedSize = 0;
	for (uint32 i = 0; i < count; i++) {
		uint32 itemSize = 0;
		const uint8* item = NULL;
		if (reader.ReadLE32(&itemSize))
			item = reader.Take(itemSize);
		if (item == NULL || itemSize == 0 || itemSize > (size_t)INT32_MAX
			|| !IsValidItem(type, item, itemSize)) {
			return B_BAD_VALUE;
		}
		size_t alignment = ItemAlignment(itemSize);
		stored = (stored + alignment - 1) & ~(alignment - 1);
		if (stored + itemSize > UINT32_MAX)
			return B_BAD_VALUE;
		field->extents.push_back({ (uint32)stored, itemSize });
		stored += itemSize;
		paddedSize += PaddedItemSize(itemSize);
		reader.Skip(PaddingAfter(itemSize, reader.Remaining()));
	}
	if (reader.Position() != dataSize || paddedSize > UINT32_MAX)
		return B_BAD_VALUE;
	try {
		field->bytes.resize(stored);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	reader.Seek(0);
	for (uint32 i = 0; i < count; i++) {
		uint32 itemSize = 0;
		reader.ReadLE32(&itemSize);
		memcpy(&field->bytes[field->extents[i].offset], reader.Take(itemSize),
			itemSize);
		reader.Skip(PaddingAfter(itemSize, reader.Remaining()));
	}
	field->count = count;
	field->dataSize = paddedSize;
	return B_OK;
}
