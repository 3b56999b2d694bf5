// distzip: writes the release archive. Every entry gets the one time given
// and the mode given, and nothing of the machine that wrote it (no owner,
// no access or change times, no extra fields), so that the same files give
// the same archive byte for byte wherever and whenever it is made.
//
//   distzip ARCHIVE SECONDS NAME MODE FILE [NAME MODE FILE]...
//
// NAME is the entry's path in the archive, MODE its octal permissions
// (kept for unzip on the platform, which restores them), FILE what it holds.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "FileAccess.h"
#include "ToolMain.h"

namespace {

const char kTool[] = "distzip";

void
Usage(FILE* stream)
{
	fprintf(stream, "Usage: %s ARCHIVE SECONDS NAME MODE FILE [NAME MODE FILE]...\n"
		"Writes a zip archive of the FILEs, each as NAME with permissions MODE\n"
		"(octal) and the time SECONDS (since 1970, UTC).\n", kTool);
}

struct Entry {
	std::string name;
	uint32_t mode;
	std::string source;
	uint32_t crc = 0;
	uint32_t size = 0;
	uint16_t method = 0;
	std::string data;
	uint32_t offset = 0;
};

void
Put16(std::string& out, uint32_t value)
{
	out.push_back(char(value & 0xff));
	out.push_back(char((value >> 8) & 0xff));
}

void
Put32(std::string& out, uint32_t value)
{
	Put16(out, value & 0xffff);
	Put16(out, value >> 16);
}

// Raw deflate at the highest level; an entry that does not shrink is stored.
bool
Compress(Entry& entry, const std::string& contents)
{
	entry.size = uint32_t(contents.size());
	entry.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(contents.data()),
		uInt(contents.size())));
	z_stream stream;
	memset(&stream, 0, sizeof(stream));
	if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return false;
	std::string packed(deflateBound(&stream, uLong(contents.size())), '\0');
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data()));
	stream.avail_in = uInt(contents.size());
	stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
	stream.avail_out = uInt(packed.size());
	int status = deflate(&stream, Z_FINISH);
	packed.resize(stream.total_out);
	deflateEnd(&stream);
	if (status != Z_STREAM_END)
		return false;
	if (packed.size() < contents.size()) {
		entry.method = 8;
		entry.data = packed;
	} else {
		entry.method = 0;
		entry.data = contents;
	}
	return true;
}

// An MS-DOS date and time (two-second steps, from 1980), read as UTC.
void
DosTime(time_t seconds, uint16_t& date, uint16_t& clock)
{
	struct tm parts;
	gmtime_r(&seconds, &parts);
	if (parts.tm_year < 80) {
		date = (1 << 5) | 1;
		clock = 0;
		return;
	}
	date = uint16_t(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5)
		| parts.tm_mday);
	clock = uint16_t((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
}

// The fields a local header and its central directory record share.
void
PutCommon(std::string& out, const Entry& entry, uint16_t date, uint16_t clock)
{
	Put16(out, 20);  // version needed: 2.0, for deflate
	Put16(out, 0);   // flags: sizes known in advance, names in ASCII
	Put16(out, entry.method);
	Put16(out, clock);
	Put16(out, date);
	Put32(out, entry.crc);
	Put32(out, uint32_t(entry.data.size()));
	Put32(out, entry.size);
	Put16(out, uint32_t(entry.name.size()));
	Put16(out, 0);   // no extra field
}

int
Write(const std::vector<std::string>& arguments)
{
	if (arguments.size() < 5 || (arguments.size() - 2) % 3 != 0) {
		Usage(stderr);
		return 2;
	}
	const std::string& archive = arguments[0];
	char* end;
	errno = 0;
	long long seconds = strtoll(arguments[1].c_str(), &end, 10);
	if (*end != '\0' || end == arguments[1].c_str() || errno != 0 || seconds < 0)
		return ReportError(kTool, arguments[1], "not a time in seconds");
	uint16_t date, clock;
	DosTime(time_t(seconds), date, clock);

	std::vector<Entry> entries;
	for (size_t at = 2; at < arguments.size(); at += 3) {
		Entry entry;
		entry.name = arguments[at];
		if (entry.name.empty() || entry.name[0] == '/' || entry.name.size() > 0xffff)
			return ReportError(kTool, entry.name, "not a relative name");
		unsigned long mode = strtoul(arguments[at + 1].c_str(), &end, 8);
		if (*end != '\0' || end == arguments[at + 1].c_str() || mode > 07777)
			return ReportError(kTool, arguments[at + 1], "not an octal mode");
		entry.mode = uint32_t(mode);
		entry.source = arguments[at + 2];
		std::vector<uint8_t> bytes;
		mode_t sourceMode;
		std::string error;
		// A zip archive without its 64-bit extension holds entries below
		// 4 GiB.
		if (!ReadRegularFile(entry.source, 0xfffffffeu, &bytes, &sourceMode,
				&error))
			return ReportError(kTool, entry.source, error);
		std::string contents(bytes.begin(), bytes.end());
		if (!Compress(entry, contents))
			return ReportError(kTool, entry.source, "could not be compressed");
		entries.push_back(entry);
	}

	std::string out;
	for (Entry& entry : entries) {
		entry.offset = uint32_t(out.size());
		Put32(out, 0x04034b50);
		PutCommon(out, entry, date, clock);
		out += entry.name;
		out += entry.data;
	}
	uint32_t directory = uint32_t(out.size());
	for (const Entry& entry : entries) {
		Put32(out, 0x02014b50);
		Put16(out, (3 << 8) | 20);  // made on Unix, so the mode below is read
		PutCommon(out, entry, date, clock);
		Put16(out, 0);  // no comment
		Put16(out, 0);  // disk 0
		Put16(out, 0);  // internal attributes
		Put32(out, (0100000u | entry.mode) << 16);  // a regular file
		Put32(out, entry.offset);
		out += entry.name;
	}
	uint32_t directorySize = uint32_t(out.size()) - directory;
	Put32(out, 0x06054b50);
	Put16(out, 0);
	Put16(out, 0);
	Put16(out, uint32_t(entries.size()));
	Put16(out, uint32_t(entries.size()));
	Put32(out, directorySize);
	Put32(out, directory);
	Put16(out, 0);

	// Written beside and renamed into place: a failed run leaves no archive
	// that looks whole.
	std::string error;
	if (!ReplaceFile(archive, std::vector<uint8_t>(out.begin(), out.end()),
			0644, &error))
		return ReportError(kTool, archive, error);
	return 0;
}

} // namespace

int
main(int argc, char** argv)
{
	return RunToolMain(kTool, argc, argv, Usage, Write);
}
