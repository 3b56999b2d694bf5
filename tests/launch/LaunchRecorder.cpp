// Preloaded into the image's launch: each kit call main makes is written,
// one line each, to the file MOSSVANE_LAUNCH_RECORD names, and then handed
// on to libbe. The symbols are the platform's names for those calls, so the
// image binds to these first. With MOSSVANE_LAUNCH_NO_MEMORY set, every C++
// allocation fails while BAlert::Go runs, as when memory has run out.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

// Only main's thread runs; these live for the one launch.
bool sRefuseAllocations = false;
unsigned long sRefusedAllocations = 0;

void
Record(const std::string& line)
{
	const char* path = getenv("MOSSVANE_LAUNCH_RECORD");
	if (path == NULL)
		return;
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	std::string text = line + "\n";
	ssize_t ignored = write(fd, text.data(), text.size());
	(void)ignored;
	close(fd);
}

// Strings shown with their escapes, NULL as NULL.
std::string
Quoted(const char* text)
{
	if (text == NULL)
		return "NULL";
	std::string result = "\"";
	for (const char* c = text; *c != '\0'; c++) {
		if (*c == '\n')
			result += "\\n";
		else if (*c == '"' || *c == '\\')
			result += std::string("\\") + *c;
		else
			result += *c;
	}
	return result + "\"";
}

template<typename Function>
Function
Next(const char* name)
{
	void* symbol = dlsym(RTLD_NEXT, name);
	if (symbol == NULL)
		abort();
	return reinterpret_cast<Function>(symbol);
}

} // namespace

void*
operator new(size_t size)
{
	if (sRefuseAllocations) {
		sRefusedAllocations++;
		throw std::bad_alloc();
	}
	void* memory = malloc(size != 0 ? size : 1);
	if (memory == NULL)
		throw std::bad_alloc();
	return memory;
}

void
operator delete(void* memory) noexcept
{
	free(memory);
}

void
operator delete(void* memory, size_t) noexcept
{
	free(memory);
}

// The image calls the kits by the platform's names, on a stack aligned to
// 4 bytes only: each recorder realigns it before its own code runs.
#define RECORDER_ENTRY extern "C" __attribute__((visibility("default"), \
	force_align_arg_pointer))

RECORDER_ENTRY void* RecordApplication(void* self, const char* signature)
	__asm__("__12BApplicationPCc");
RECORDER_ENTRY void RecordApplicationEnd(void* self, int flags)
	__asm__("_._12BApplication");
RECORDER_ENTRY void* RecordAlert(void* self, const char* title, const char* text,
	const char* button0, const char* button1, const char* button2, int width, int type)
	__asm__("__6BAlertPCcN4112button_width10alert_type");
RECORDER_ENTRY int32_t RecordGo(void* self) __asm__("Go__6BAlert");

// What the platform's start-up glue stored in libroot before main ran: the
// arguments, and whether the main thread is the one that runs.
void
RecordStartUp()
{
	char*** arguments = static_cast<char***>(dlsym(RTLD_DEFAULT, "argv_save"));
	int32_t* mainThread = static_cast<int32_t*>(dlsym(RTLD_DEFAULT, "__main_thread_id"));
	std::string line = "argv_save";
	if (arguments == NULL || *arguments == NULL)
		line += " NULL";
	else {
		for (char** argument = *arguments; *argument != NULL; argument++)
			line += " " + Quoted(*argument);
	}
	bool isMain = mainThread != NULL && *mainThread == (int32_t)gettid();
	Record(line + (isMain ? ", on the main thread" : ", not on the main thread"));
}

// Constructors give back this, which the image's code uses.
void*
RecordApplication(void* self, const char* signature)
{
	RecordStartUp();
	Record("BApplication " + Quoted(signature));
	return Next<void* (*)(void*, const char*)>("__12BApplicationPCc")(self, signature);
}

void
RecordApplicationEnd(void* self, int flags)
{
	Record("~BApplication " + std::to_string(flags));
	Next<void (*)(void*, int)>("_._12BApplication")(self, flags);
}

void*
RecordAlert(void* self, const char* title, const char* text, const char* button0,
	const char* button1, const char* button2, int width, int type)
{
	Record("BAlert " + Quoted(title) + " " + Quoted(text) + " " + Quoted(button0) + " "
		+ Quoted(button1) + " " + Quoted(button2) + " " + std::to_string(width) + " "
		+ std::to_string(type));
	return Next<void* (*)(void*, const char*, const char*, const char*, const char*,
		const char*, int, int)>("__6BAlertPCcN4112button_width10alert_type")(self, title,
		text, button0, button1, button2, width, type);
}

int32_t
RecordGo(void* self)
{
	auto go = Next<int32_t (*)(void*)>("Go__6BAlert");
	sRefuseAllocations = getenv("MOSSVANE_LAUNCH_NO_MEMORY") != NULL;
	int32_t button = go(self);
	sRefuseAllocations = false;
	Record("Go " + std::to_string(button)
		+ (sRefusedAllocations > 0 ? " with allocations refused" : ""));
	return button;
}
