#include "browser/browser_process.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace browser {
namespace {

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Quotes one argument so that CommandLineToArgvW (and the C runtime) read it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& arg)
{
    if (!line.empty())
        line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        line += *it;
    }
    line += L'"';
}

std::string lastError()
{
    return "error " + std::to_string(GetLastError());
}

class WinBrowserProcess final : public BrowserProcess
{
public:
    WinBrowserProcess(HANDLE process, HANDLE job, DWORD pid, HANDLE read, HANDLE write)
        : m_process(process), m_job(job), m_pid(pid), m_read(read), m_write(write)
    {
    }

    ~WinBrowserProcess() override
    {
        if (!waitForExit(0))
            kill();
        CloseHandle(m_read);
        CloseHandle(m_write);
        CloseHandle(m_process);
        CloseHandle(m_job); // ends whatever of the tree is left
    }

    std::ptrdiff_t read(char* buffer, std::size_t size) override
    {
        DWORD n = 0;
        if (!ReadFile(m_read, buffer, static_cast<DWORD>(size), &n, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<std::ptrdiff_t>(n);
    }

    bool write(const char* data, std::size_t size) override
    {
        while (size > 0) {
            DWORD n = 0;
            if (!WriteFile(m_write, data, static_cast<DWORD>(size), &n, nullptr))
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    bool waitForExit(int timeoutMs) override
    {
        return WaitForSingleObject(m_process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
    }

    void kill() override
    {
        TerminateJobObject(m_job, 0);
        WaitForSingleObject(m_process, 5000);
    }

    long long pid() const override { return m_pid; }

private:
    HANDLE m_process;
    HANDLE m_job;
    DWORD m_pid;
    HANDLE m_read;
    HANDLE m_write;
};

} // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::string& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::string& error)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childRead = nullptr;
    HANDLE toBrowser = nullptr;
    HANDLE fromBrowser = nullptr;
    HANDLE childWrite = nullptr;
    if (!CreatePipe(&childRead, &toBrowser, &inherit, 0) ||
        !CreatePipe(&fromBrowser, &childWrite, &inherit, 0)) {
        error = lastError();
        return nullptr;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(toBrowser, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromBrowser, HANDLE_FLAG_INHERIT, 0);

    // The browser reads its DevTools pipe from C runtime descriptors 3 and 4 on Windows too;
    // the runtime takes inherited descriptors from this block of STARTUPINFO: a count, one
    // flag byte per descriptor, then one handle per descriptor, unaligned.
    constexpr int count = 5;
    constexpr unsigned char fOpen = 0x01;
    constexpr unsigned char fPipe = 0x08;
    std::vector<unsigned char> block(sizeof(int) + count + count * sizeof(HANDLE), 0);
    std::memcpy(block.data(), &count, sizeof(int));
    unsigned char* flags = block.data() + sizeof(int);
    unsigned char* handles = flags + count;
    HANDLE table[count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                           childRead, childWrite};
    flags[3] = fOpen | fPipe;
    flags[4] = fOpen | fPipe;
    std::memcpy(handles, table, sizeof(table));

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = INVALID_HANDLE_VALUE;
    si.hStdError = INVALID_HANDLE_VALUE;
    si.cbReserved2 = static_cast<WORD>(block.size());
    si.lpReserved2 = block.data();

    std::wstring line;
    appendQuoted(line, wide(executable));
    for (const auto& arg : arguments)
        appendQuoted(line, wide(arg));

    // A job holds the browser and its helpers, so that ending it ends them all.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    PROCESS_INFORMATION pi{};
    const std::wstring program = wide(executable);
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(childRead);
    CloseHandle(childWrite);
    if (!ok) {
        error = lastError();
        CloseHandle(toBrowser);
        CloseHandle(fromBrowser);
        CloseHandle(job);
        return nullptr;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return std::make_unique<WinBrowserProcess>(pi.hProcess, job, pi.dwProcessId, fromBrowser,
                                               toBrowser);
}

} // namespace browser
