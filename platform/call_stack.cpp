/*
 * Records the calling thread's stack as bare addresses and turns them into readable lines later.
 * CallStack::here() does only the capture, so the costlier symbol lookup waits until lines() is
 * called on the stored frames. Each has a Windows and a POSIX form, chosen at compile time, and
 * both forms of lines() pass symbol names through demangle().
 */
#include "platform/call_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#ifdef _WIN32
#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>
#else
#include <execinfo.h>
#endif

namespace call_stack {
namespace {
// Deeper stacks lose their outermost frames.
constexpr int kMaxFrames = 64;
}

// "_Z3foov" becomes "foo()"; a name that cannot be demangled, such as the C name "main", comes
// back as it is, and null gives an empty string.
std::string demangle(const char* mangled) {
    if (!mangled) return {};
#if defined(__GNUC__)
    int status = 0;
    char* dem = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && dem ? dem : mangled;
    // The demangler allocates its result with malloc; freeing null after a failure does nothing.
    std::free(dem);
    return out;
#else
    return mangled;
#endif
}

// Empty when no exception is being handled, and with compilers that lack this ABI call.
std::string current_exception_type_name() {
#if defined(__GNUC__)
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return demangle(t->name());
#endif
    return {};
}

#ifdef _WIN32

CallStack CallStack::here(int skip) noexcept {
    CallStack s;
    try {
        void* frames[kMaxFrames];
        // The extra 1 leaves out here() itself.
        const USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), kMaxFrames, frames, nullptr);
        s.frames_.assign(frames, frames + n);
    } catch (...) {
        // Storing the frames can run out of memory; an empty stack is returned then, as nothing
        // may leave a noexcept function.
        s.frames_.clear();
    }
    return s;
}

std::vector<std::string> CallStack::lines() const {
    // DbgHelp is single-threaded: one report at a time (a system lock: the
    // win32 thread model of mingw has no std::mutex).
    static SRWLOCK lock = SRWLOCK_INIT;
    struct Hold {
        Hold() { AcquireSRWLockExclusive(&lock); }
        ~Hold() { ReleaseSRWLockExclusive(&lock); }
    } hold;
    HANDLE process = GetCurrentProcess();
    // Runs once, with the lock held. If it fails, each line is just the hex address.
    static const bool ready = SymInitialize(process, nullptr, TRUE) != FALSE;
    std::vector<std::string> out;
    // The name is stored behind the structure, so the buffer has 256 bytes more than it, for up to
    // 255 characters and the end.
    alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + 256];
    for (void* f : frames_) {
        const DWORD64 addr = reinterpret_cast<DWORD64>(f);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(addr));
        std::string line = hex;
        auto* sym = reinterpret_cast<SYMBOL_INFO*>(buf);
        std::memset(buf, 0, sizeof buf);
        sym->SizeOfStruct = sizeof(SYMBOL_INFO);
        sym->MaxNameLen = 255;
        DWORD64 disp = 0;
        if (ready && SymFromAddr(process, addr, &disp, sym))
            line = demangle(sym->Name) + "+" + std::to_string(disp) + " [" + hex + "]";
        out.push_back(std::move(line));
    }
    return out;
}

#else

CallStack CallStack::here(int skip) noexcept {
    CallStack s;
    try {
        void* frames[kMaxFrames];
        const int n = ::backtrace(frames, kMaxFrames);
        // The chain starts at our caller: found by its return address, since
        // a sanitizer's interceptor of backtrace() may add a frame of its own.
        void* const caller = __builtin_extract_return_addr(__builtin_return_address(0));
        // Used when the caller's address is not found: frame 0 is then taken to be here() itself.
        int first = 1;
        for (int i = 0; i < n; ++i)
            if (frames[i] == caller) {
                first = i;
                break;
            }
        // With the caller at index 1, a skip of 2 and 10 frames, entries 3 to 9 are kept; a skip
        // past the end leaves the stack empty.
        first += skip;
        if (n > first) s.frames_.assign(frames + first, frames + n);
    } catch (...) {
        s.frames_.clear();
    }
    return s;
}

std::vector<std::string> CallStack::lines() const {
    std::vector<std::string> out;
    if (frames_.empty()) return out;
    char** syms = ::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size()));
    if (!syms) return out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        // "module(mangled+0x1f) [0x...]": the name between "(" and "+" is demangled.
        std::string line = syms[i] ? syms[i] : "?";
        const auto open = line.find('(');
        const auto plus = open == std::string::npos ? std::string::npos : line.find('+', open);
        // A frame without a symbol name reads "(+0x1f)" and stays as it is. In "app(_Z3foov+0x1f)"
        // the marks are at 3 and 11, so 7 characters are cut out and the line becomes
        // "app(foo()+0x1f)".
        if (plus != std::string::npos && plus > open + 1) {
            const std::string name = line.substr(open + 1, plus - open - 1);
            line = line.substr(0, open + 1) + demangle(name.c_str()) + line.substr(plus);
        }
        out.push_back(std::move(line));
    }
    // The pointers and their strings are one malloc block, so a single free releases them all.
    std::free(syms);
    return out;
}

#endif

}  // namespace call_stack
