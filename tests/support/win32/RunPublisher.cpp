/*
 * Runs zorvath-publish.exe from this test program's folder without a shell. The argument text is
 * split into words as the POSIX shell splits single-quoted text, and each word is requoted for the
 * Windows command-line parser. The child's standard output goes to NUL, its standard error to the
 * named file or NUL, and it gets no standard input. Waits for the child and returns its exit code,
 * or -1 when it cannot be started or waited on.
 */
#include "support/RunPublisher.h"

#include <filesystem>
#include <vector>

#include <windows.h>

// Windows has no such shell: the words are split here as the POSIX shell
// splits them, then quoted for CreateProcessW as the C runtime reads a
// command line. The program is the one beside this test program.
namespace {

// Only single quotes and spaces are special. Inside quotes every character is literal, and a quote
// pair marks a word even when it is empty. So "a 'b c' d" gives a, "b c", d, and "''" alone gives
// one empty word. Tabs, double quotes and backslashes are ordinary characters.
std::vector<std::string> ShellWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = true;
            inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring CommandLineWord(const std::wstring& word)
{
    // A word with no space, tab or double quote goes out as it is. An empty word falls through and
    // becomes a pair of quotes, so it still counts as an argument.
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos)
        return word;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote or at the end. Before a quote they are doubled
        // and one more escapes the quote: one backslash then a quote becomes three backslashes and
        // a quote. Elsewhere they are kept as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled so the closing quote stays a quote.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring Wide(const std::string& text)
{
    return std::filesystem::u8path(text).wstring();
}

HANDLE InheritedFile(const std::wstring& path)
{
    // The handle is inheritable so the child can use it as a standard stream, and CREATE_ALWAYS
    // empties an existing errors file first.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::filesystem::path ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

} // namespace

int RunPublisher(const std::string& arguments, const std::string& errorsFile)
{
    const std::wstring program = (ProgramFolder() / L"zorvath-publish.exe").wstring();
    std::wstring commandLine = CommandLineWord(program);
    for (const std::string& word : ShellWords(arguments))
        commandLine += L" " + CommandLineWord(Wide(word));
    const HANDLE output = InheritedFile(L"NUL");
    const HANDLE errors = InheritedFile(errorsFile.empty() ? L"NUL" : Wide(errorsFile));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(output);
    ::CloseHandle(errors);
    // The parent has already closed its copies of the stream handles, whether or not the start
    // worked.
    if (!started)
        return -1;
    ::CloseHandle(process.hThread);
    DWORD status = 0;
    const bool waited = ::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return waited ? static_cast<int>(status) : -1;
}
