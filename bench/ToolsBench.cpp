// tools_bench: the resource tools and BMessage on inputs large enough to
// show how their cost grows: a resource block whose 65,536 entries all name
// one 8 MB extent, rc on messages of 80,000 and 300,000 fields, and
// Unflatten of 10 and 30 MB messages of one-byte items. Each case runs in a
// child of its own, so that its peak memory is its own.
//
//   tools_bench [BIN_DIR]    BIN_DIR holds rc and listres (default: beside
//                            this program)
#include "ByteOrder.h"
#include "Kits.h"
#include "TestFiles.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
	double seconds;
	long peakKilobytes;
	int status;
};

double
Now()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return now.tv_sec + now.tv_nsec / 1e9;
}

// Runs body in a child; its exit status, time and peak resident size.
template<typename Body>
Outcome
RunChild(Body body)
{
	fflush(stdout);
	double start = Now();
	pid_t child = fork();
	if (child == 0)
		_exit(body());
	int status = 0;
	rusage usage;
	memset(&usage, 0, sizeof(usage));
	wait4(child, &status, 0, &usage);
	Outcome outcome;
	outcome.seconds = Now() - start;
	outcome.peakKilobytes = usage.ru_maxrss;
	outcome.status = WIFEXITED(status) ? WEXITSTATUS(status)
		: 128 + WTERMSIG(status);
	return outcome;
}

Outcome
RunTool(const std::vector<std::string>& arguments)
{
	return RunChild([&]() {
		// The tools' output is not what is measured.
		FILE* null = freopen("/dev/null", "w", stdout);
		(void)null;
		std::vector<char*> argv;
		for (const std::string& argument : arguments)
			argv.push_back(const_cast<char*>(argument.c_str()));
		argv.push_back(NULL);
		execv(argv[0], argv.data());
		return 127;
	});
}

void
Report(const char* what, const Outcome& outcome)
{
	printf("%-52s %8.2f s %9.1f MB  status %d\n", what, outcome.seconds,
		outcome.peakKilobytes / 1024.0, outcome.status);
}

// A tool timed on a short input would report nonsense, so a failed write
// ends the bench.
bool
WriteFile(const std::string& path, const void* data, size_t size)
{
	if (WriteBytes(path, data, size))
		return true;
	fprintf(stderr, "tools_bench: %s: %s\n", path.c_str(), strerror(errno));
	return false;
}

void
PutLE32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value)
{
	WriteLE32(bytes->data() + offset, value);
}

// A block the writer would never make: every index entry names the same
// 8 MB of data.
std::vector<uint8_t>
OverlappingBlock()
{
	const uint32_t count = 65536;
	const uint32_t indexSize = (132 + 12 * count + 0x5FF) / 0x600 * 0x600;
	const uint32_t adminSize = 68 + indexSize;
	const uint32_t dataOffset = adminSize + 0x168;
	const uint32_t dataSize = 8 * 1024 * 1024;
	const uint32_t infoOffset = dataOffset + dataSize;

	std::vector<uint8_t> info;
	auto append = [&](uint32_t value) {
		uint8_t word[4];
		WriteLE32(word, value);
		info.insert(info.end(), word, word + 4);
	};
	append(MakeFourCC('R', 'A', 'W', 'T'));
	for (uint32_t i = 0; i < count; i++) {
		append(i);
		append(i + 1);
		info.push_back(0);
		info.push_back(0);
	}
	append(0xFFFFFFFF);
	append(0xFFFFFFFF);
	uint32_t checksum = BigEndianWordSum(info.data(), info.size());
	append(checksum);
	append(0);

	std::vector<uint8_t> block(infoOffset + info.size(), 0);
	PutLE32(&block, 0, 0x444F1000);
	PutLE32(&block, 4, count);
	PutLE32(&block, 8, 68);
	PutLE32(&block, 12, adminSize);
	PutLE32(&block, 68 + 0, 68);
	PutLE32(&block, 68 + 4, indexSize);
	PutLE32(&block, 68 + 12, adminSize);
	PutLE32(&block, 68 + 16, 0x168);
	PutLE32(&block, 68 + 120, infoOffset);
	PutLE32(&block, 68 + 124, (uint32_t)info.size());
	for (uint32_t i = 0; i < count; i++) {
		PutLE32(&block, 68 + 132 + 12 * i, dataOffset);
		PutLE32(&block, 68 + 132 + 12 * i + 4, dataSize);
	}
	memcpy(block.data() + infoOffset, info.data(), info.size());
	return block;
}

std::string
MessageDefinition(int fields)
{
	std::string text = "resource 'MSGG' 1 message {\n";
	for (int i = 0; i < fields; i++)
		text += "\tint32 \"f" + std::to_string(i) + "\" " + std::to_string(i) + "\n";
	return text + "}\n";
}

// One field of one-byte items filling about size bytes, fixed-size (one
// byte each) or not (eight flattened bytes each).
std::vector<uint8_t>
FlattenedOneByteItems(size_t size, bool fixedSize)
{
	uint32_t count = (uint32_t)(fixedSize ? size : size / 8);
	uint32_t dataSize = fixedSize ? count : count * 8;
	std::vector<uint8_t> flat(17, 0);
	flat.push_back(0x01 | (fixedSize ? 0x04 : 0));
	flat.resize(flat.size() + 4 + 4 + 4);
	WriteLE32(&flat[18], B_RAW_TYPE);
	WriteLE32(&flat[22], count);
	WriteLE32(&flat[26], dataSize);
	flat.push_back(5);
	flat.insert(flat.end(), { 'b', 'y', 't', 'e', 's' });
	size_t items = flat.size();
	flat.resize(items + dataSize, 0);
	for (uint32_t i = 0; i < count; i++) {
		if (fixedSize)
			flat[items + i] = (uint8_t)i;
		else {
			WriteLE32(&flat[items + 8 * i], 1);
			flat[items + 8 * i + 4] = (uint8_t)i;
		}
	}
	flat.push_back(0);
	WriteLE32(&flat[0], 0x464F4231);
	WriteLE32(&flat[8], (uint32_t)flat.size());
	WriteLE32(&flat[12], MakeFourCC('T', 'E', 'S', 'T'));
	flat[16] = 0x01;
	WriteLE32(&flat[4], BigEndianWordSum(&flat[8], 9));
	return flat;
}

} // namespace

int
main(int argc, char** argv)
{
	std::string bin;
	if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
		bool help = argc == 2 && (strcmp(argv[1], "--help") == 0
			|| strcmp(argv[1], "-h") == 0);
		fputs("usage: tools_bench [BIN]\n"
			"Times rc, listres and BMessage on large inputs (an overlapping\n"
			"resource block, messages of many fields, large flattened messages).\n"
			"BIN is the folder holding rc and listres (default: this program's).\n",
			help ? stdout : stderr);
		return help ? 0 : 2;
	}
	if (argc == 2) {
		bin = argv[1];
		if (access((bin + "/rc").c_str(), X_OK) != 0
			|| access((bin + "/listres").c_str(), X_OK) != 0) {
			fprintf(stderr, "tools_bench: %s: holds no rc and listres\n", argv[1]);
			return 2;
		}
	} else {
		char self[PATH_MAX];
		ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
		if (length <= 0)
			return 1;
		self[length] = '\0';
		bin = self;
		bin.erase(bin.rfind('/'));
	}
	TemporaryDirectory scratch;
	if (!scratch.IsValid()) {
		fprintf(stderr, "tools_bench: cannot make a scratch folder\n");
		return 1;
	}
	const std::string& dir = scratch.Path();

	std::vector<uint8_t> block = OverlappingBlock();
	std::string blockPath = dir + "/overlapping.block";
	if (!WriteFile(blockPath, block.data(), block.size()))
		return 1;
	Report("listres, 65,536 entries on one 8 MB extent",
		RunTool({ bin + "/listres", blockPath }));

	for (int fields : { 80000, 300000 }) {
		std::string definition = dir + "/fields.resdef";
		std::string text = MessageDefinition(fields);
		if (!WriteFile(definition, text.data(), text.size()))
			return 1;
		std::string what = "rc --block, a message of " + std::to_string(fields)
			+ " fields";
		Report(what.c_str(), RunTool({ bin + "/rc", "--block",
			dir + "/fields.block", definition }));
	}

	for (size_t megabytes : { 10, 30 }) {
		for (bool fixedSize : { true, false }) {
			std::vector<uint8_t> flat
				= FlattenedOneByteItems(megabytes * 1024 * 1024, fixedSize);
			Outcome outcome = RunChild([&]() {
				BMessage message;
				return message.Unflatten((const char*)flat.data(),
					(ssize_t)flat.size()) == B_OK ? 0 : 1;
			});
			// What the child had before it unflattened: the buffer.
			Outcome base = RunChild([&]() { return flat[0] == 0 ? 1 : 0; });
			std::string what = "Unflatten, " + std::to_string(megabytes)
				+ " MB of one-byte " + (fixedSize ? "fixed-size" : "variable-size")
				+ " items";
			outcome.peakKilobytes -= base.peakKilobytes;
			Report((what + " (above the buffer)").c_str(), outcome);
		}
	}
	return 0;
}
