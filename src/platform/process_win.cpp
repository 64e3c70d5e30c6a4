#include "platform/process.h"
#include "platform/win_text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring fullLongPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    }
    if (length == 0)
        return path;
    full.resize(length);
    // 8.3 short names and long names of one file must compare equal.
    std::wstring longName(MAX_PATH, L'\0');
    DWORD longLength =
        GetLongPathNameW(full.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
    if (longLength >= longName.size()) {
        longName.resize(longLength);
        longLength = GetLongPathNameW(full.c_str(), longName.data(), longLength);
    }
    if (longLength == 0)
        return full;
    longName.resize(longLength);
    return longName;
}

bool samePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<BYTE> tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

bool sameUser(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    if (a.empty() || b.empty())
        return false;
    const auto* ua = reinterpret_cast<const TOKEN_USER*>(a.data());
    const auto* ub = reinterpret_cast<const TOKEN_USER*>(b.data());
    return EqualSid(ua->User.Sid, ub->User.Sid) != FALSE;
}

std::wstring imagePath(HANDLE process)
{
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return {};
    buffer.resize(size);
    return buffer;
}

// Arguments quoted the way the C runtime splits a command line again.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

int endProcessesByPath(const std::string& executableFullPath)
{
    if (executableFullPath.empty())
        return 0;
    const std::wstring wanted = fullLongPath(win::widen(executableFullPath));
    const std::vector<BYTE> me = tokenUser(GetCurrentProcess());
    const DWORD self = GetCurrentProcessId();
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return 0;
    int ended = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0)
            continue;
        Handle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                        entry.th32ProcessID));
        if (!process)
            continue;
        const std::wstring image = imagePath(process.get());
        if (image.empty() || !samePath(fullLongPath(image), wanted) ||
            !sameUser(tokenUser(process.get()), me))
            continue;
        if (TerminateProcess(process.get(), 0) &&
            WaitForSingleObject(process.get(), 3000) == WAIT_OBJECT_0)
            ++ended;
    }
    return ended;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workdir)
{
    if (program.empty())
        return false;
    std::wstring commandLine = quoted(win::widen(program));
    for (const std::string& arg : args)
        commandLine += L' ' + quoted(win::widen(arg));
    // A bare name is looked up on the search path, a path is used as it stands.
    const bool isPath = program.find_first_of("\\/") != std::string::npos;
    const std::wstring application = isPath ? win::widen(program) : std::wstring();
    const std::wstring directory = win::widen(workdir);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(isPath ? application.c_str() : nullptr, commandLine.data(), nullptr,
                        nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

} // namespace platform
