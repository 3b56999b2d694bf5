// BMessage: named, typed fields of one or more items each, and the old
// (R5) flattened form the platform keeps messages in on disk.
#include "Kits.h"

#include "ByteOrder.h"

#include <string.h>

#include <new>
#include <string>
#include <unordered_set>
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
padded_item_size(size_t size)
{
	return (4 + size + kItemAlignment - 1) & ~(kItemAlignment - 1);
}

// Items whose readers trust their layout are checked on the way in, so that
// a Find never reads past an item.
bool
is_valid_item(type_code type, const uint8* data, size_t size)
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

// Reads a bounded buffer front to back; every read is checked.
class Reader {
public:
	Reader(const uint8* data, size_t size) : fData(data), fSize(size), fPos(0) {}

	bool Byte(uint8* value)
	{
		if (fSize - fPos < 1)
			return false;
		*value = fData[fPos++];
		return true;
	}

	bool Word(uint32* value)
	{
		if (fSize - fPos < 4)
			return false;
		*value = ReadLE32(fData + fPos);
		fPos += 4;
		return true;
	}

	bool Bytes(size_t count, const uint8** data)
	{
		if (fSize - fPos < count)
			return false;
		*data = fData + fPos;
		fPos += count;
		return true;
	}

	size_t Position() const { return fPos; }

private:
	const uint8* fData;
	size_t fSize;
	size_t fPos;
};

} // namespace

struct BMessage::Field {
	Field() : next(NULL), type(0), fixedSize(false) {}

	size_t DataSize() const
	{
		size_t size = 0;
		for (size_t i = 0; i < items.size(); i++)
			size += fixedSize ? items[i].size() : padded_item_size(items[i].size());
		return size;
	}

	bool IsMini() const
	{
		return items.size() < 256 && DataSize() < 256;
	}

	size_t FlattenedSize() const
	{
		bool mini = IsMini();
		size_t size = 1 + 4;
		if (items.size() != 1)
			size += mini ? 1 : 4;
		size += mini ? 1 : 4;
		return size + 1 + name.size() + DataSize();
	}

	Field* next;
	std::string name;
	type_code type;
	bool fixedSize;
	std::vector<std::vector<uint8> > items;
};

BMessage::BMessage()
	:
	what(0),
	fFields(NULL),
	fLastField(NULL),
	fFieldCount(0)
{
}

BMessage::BMessage(uint32 command)
	:
	what(command),
	fFields(NULL),
	fLastField(NULL),
	fFieldCount(0)
{
}

BMessage::BMessage(const BMessage& other)
	:
	what(other.what),
	fFields(NULL),
	fLastField(NULL),
	fFieldCount(0)
{
	_CopyFieldsFrom(other);
}

BMessage::~BMessage()
{
	MakeEmpty();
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
			copy->name = field->name;
			copy->type = field->type;
			copy->fixedSize = field->fixedSize;
			copy->items = field->items;
		} catch (const std::bad_alloc&) {
			delete copy;
			return B_NO_MEMORY;
		}
		_AppendField(copy);
	}
	return B_OK;
}

void
BMessage::_AppendField(Field* field)
{
	field->next = NULL;
	if (fLastField != NULL)
		fLastField->next = field;
	else
		fFields = field;
	fLastField = field;
	fFieldCount++;
}

BMessage::Field*
BMessage::_FindField(const char* name) const
{
	for (Field* field = fFields; field != NULL; field = field->next) {
		if (field->name == name)
			return field;
	}
	return NULL;
}

// B_OK, B_BAD_VALUE (no name or data, a name too long to flatten, an item
// that does not fit the field or is not a well-formed item of its type),
// B_BAD_TYPE (the field holds another type), B_NO_MEMORY.
status_t
BMessage::_AddItem(const char* name, type_code type, const void* data,
	size_t size, bool fixedSize)
{
	if (name == NULL)
		return B_BAD_VALUE;
	return _AddItemTo(_FindField(name), name, type, data, size, fixedSize);
}

// As _AddItem, to the field already found under that name (NULL: none yet).
status_t
BMessage::_AddItemTo(Field* field, const char* name, type_code type,
	const void* data, size_t size, bool fixedSize)
{
	if (name == NULL || data == NULL || size == 0
		|| strnlen(name, kMaxNameLength + 1) > kMaxNameLength
		|| size > (size_t)INT32_MAX - kItemAlignment) {
		return B_BAD_VALUE;
	}
	const uint8* bytes = static_cast<const uint8*>(data);
	if (!is_valid_item(type, bytes, size))
		return B_BAD_VALUE;

	if (field != NULL) {
		if (field->type != type)
			return B_BAD_TYPE;
		if (field->fixedSize != fixedSize
			|| (fixedSize && field->items[0].size() != size)) {
			return B_BAD_VALUE;
		}
		if (field->items.size() >= (size_t)INT32_MAX)
			return B_BAD_VALUE;
		try {
			field->items.push_back(std::vector<uint8>(bytes, bytes + size));
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		return B_OK;
	}

	field = new (std::nothrow) Field;
	if (field == NULL)
		return B_NO_MEMORY;
	try {
		field->name = name;
		field->type = type;
		field->fixedSize = fixedSize;
		field->items.push_back(std::vector<uint8>(bytes, bytes + size));
	} catch (const std::bad_alloc&) {
		delete field;
		return B_NO_MEMORY;
	}
	_AppendField(field);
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
	if (index < 0 || (size_t)index >= field->items.size())
		return B_BAD_INDEX;
	*data = &field->items[index][0];
	*size = field->items[index].size();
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
			*countFound = (int32)field->items.size();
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
		*countFound = (int32)field->items.size();
	return B_OK;
}

// B_OK, B_BAD_VALUE, B_NAME_NOT_FOUND.
status_t
BMessage::RemoveName(const char* name)
{
	if (name == NULL)
		return B_BAD_VALUE;
	Field* previous = NULL;
	for (Field* field = fFields; field != NULL; previous = field,
			field = field->next) {
		if (field->name != name)
			continue;
		if (previous != NULL)
			previous->next = field->next;
		else
			fFields = field->next;
		if (fLastField == field)
			fLastField = previous;
		fFieldCount--;
		delete field;
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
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
		bool single = field->items.size() == 1;
		uint32 count = (uint32)field->items.size();
		uint32 dataSize = (uint32)field->DataSize();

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

		for (size_t i = 0; i < field->items.size(); i++) {
			const std::vector<uint8>& item = field->items[i];
			if (field->fixedSize) {
				memcpy(p, &item[0], item.size());
				p += item.size();
				continue;
			}
			size_t padded = padded_item_size(item.size());
			WriteLE32(p, (uint32)item.size());
			memcpy(p + 4, &item[0], item.size());
			memset(p + 4 + item.size(), 0, padded - 4 - item.size());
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
	Reader reader(data, size);
	std::unordered_set<std::string> names;
	while (true) {
		uint8 flags;
		if (!reader.Byte(&flags))
			return B_BAD_VALUE;
		if (flags == 0)
			break;
		if ((flags & kFieldValid) == 0
			|| (flags & ~(kFieldValid | kFieldMini | kFieldFixedSize
				| kFieldSingleItem)) != 0) {
			return B_BAD_VALUE;
		}
		bool mini = (flags & kFieldMini) != 0;
		bool fixedSize = (flags & kFieldFixedSize) != 0;

		uint32 type;
		if (!reader.Word(&type))
			return B_BAD_VALUE;
		uint32 count = 1;
		if ((flags & kFieldSingleItem) == 0) {
			uint8 small;
			if (mini ? !reader.Byte(&small) : !reader.Word(&count))
				return B_BAD_VALUE;
			if (mini)
				count = small;
		}
		uint32 dataSize;
		uint8 smallSize;
		if (mini ? !reader.Byte(&smallSize) : !reader.Word(&dataSize))
			return B_BAD_VALUE;
		if (mini)
			dataSize = smallSize;
		uint8 nameLength;
		const uint8* name;
		const uint8* items;
		if (!reader.Byte(&nameLength) || !reader.Bytes(nameLength, &name)
			|| !reader.Bytes(dataSize, &items) || count == 0) {
			return B_BAD_VALUE;
		}
		if (memchr(name, '\0', nameLength) != NULL)
			return B_BAD_VALUE;

		// Names are checked against a set, and items go straight to the
		// field being read: a message of many fields costs no more than its
		// size, however it was made.
		std::string fieldName(reinterpret_cast<const char*>(name), nameLength);
		try {
			if (!names.insert(fieldName).second)
				return B_BAD_VALUE;
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		Field* field = NULL;

		if (fixedSize) {
			if (dataSize % count != 0 || dataSize / count == 0)
				return B_BAD_VALUE;
			size_t itemSize = dataSize / count;
			for (uint32 i = 0; i < count; i++) {
				status_t status = _AddItemTo(field, fieldName.c_str(), type,
					items + i * itemSize, itemSize, true);
				field = fLastField;
				if (status != B_OK)
					return status == B_NO_MEMORY ? status : B_BAD_VALUE;
			}
			continue;
		}

		Reader itemReader(items, dataSize);
		for (uint32 i = 0; i < count; i++) {
			uint32 itemSize;
			const uint8* item;
			if (!itemReader.Word(&itemSize) || !itemReader.Bytes(itemSize, &item))
				return B_BAD_VALUE;
			status_t status = _AddItemTo(field, fieldName.c_str(), type, item,
				itemSize, false);
			field = fLastField;
			if (status != B_OK)
				return status == B_NO_MEMORY ? status : B_BAD_VALUE;
			// The padding after an item; the last one may end early.
			size_t padding = padded_item_size(itemSize) - 4 - itemSize;
			size_t left = dataSize - itemReader.Position();
			const uint8* skipped;
			itemReader.Bytes(padding < left ? padding : left, &skipped);
		}
		if (itemReader.Position() != dataSize)
			return B_BAD_VALUE;
	}
	if (reader.Position() != size)
		return B_BAD_VALUE;
	return B_OK;
}
