// Preloaded into the image's direct launch: each kit call main makes is
// written, one line each, to the file MOSSVANE_LAUNCH_RECORD names, and then
// handed on to libbe. The symbols are the kits' own mangled names, so the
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

extern "C" void RecordApplication(void* self, const char* signature)
	__asm__("_ZN12BApplicationC1EPKc");
extern "C" void RecordApplicationEnd(void* self)
	__asm__("_ZN12BApplicationD1Ev");
extern "C" void RecordAlert(void* self, const char* title, const char* text,
	const char* button0, const char* button1, const char* button2, int width, int type)
	__asm__("_ZN6BAlertC1EPKcS1_S1_S1_S1_12button_width10alert_type");
extern "C" int32_t RecordGo(void* self) __asm__("_ZN6BAlert2GoEv");

extern "C" __attribute__((visibility("default"))) void
RecordApplication(void* self, const char* signature)
{
	Record("BApplication " + Quoted(signature));
	Next<void (*)(void*, const char*)>("_ZN12BApplicationC1EPKc")(self, signature);
}

extern "C" __attribute__((visibility("default"))) void
RecordApplicationEnd(void* self)
{
	Record("~BApplication");
	Next<void (*)(void*)>("_ZN12BApplicationD1Ev")(self);
}

extern "C" __attribute__((visibility("default"))) void
RecordAlert(void* self, const char* title, const char* text, const char* button0,
	const char* button1, const char* button2, int width, int type)
{
	Record("BAlert " + Quoted(title) + " " + Quoted(text) + " " + Quoted(button0) + " "
		+ Quoted(button1) + " " + Quoted(button2) + " " + std::to_string(width) + " "
		+ std::to_string(type));
	Next<void (*)(void*, const char*, const char*, const char*, const char*, const char*,
		int, int)>("_ZN6BAlertC1EPKcS1_S1_S1_S1_12button_width10alert_type")(self, title,
		text, button0, button1, button2, width, type);
}

extern "C" __attribute__((visibility("default"))) int32_t
RecordGo(void* self)
{
	auto go = Next<int32_t (*)(void*)>("_ZN6BAlert2GoEv");
	sRefuseAllocations = getenv("MOSSVANE_LAUNCH_NO_MEMORY") != NULL;
	int32_t button = go(self);
	sRefuseAllocations = false;
	Record("Go " + std::to_string(button)
		+ (sRefusedAllocations > 0 ? " with allocations refused" : ""));
	return button;
}
